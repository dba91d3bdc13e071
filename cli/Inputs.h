// The inputs of a run: files, folders walked below (with globs), standard
// input and lists of names, resolved into one list before reading starts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "extract/Extract.h"

namespace docsift::cli {

enum TInputKind {
  ikFile,     // a regular file (or a name that does not exist: its record says so)
  ikStream,   // standard input, a pipe, a FIFO or a device named on the command line: read to its end
  ikSkipped   // found in a folder and not read (a special file, a link loop, an unreadable folder)
};

struct TInput {
  std::string Path;      // as given or found; "-" for standard input
  std::string Mirror;    // relative path of its output below --out-dir
  TInputKind Kind = ikFile;
  TExtractStatus Status = esError;  // of a skipped input
  std::string Message;              // why it was skipped
  // A regular file's size and modification time when it was found.
  bool HasStat = false;
  uint64_t Size = 0;
  int64_t MTimeNs = 0;
};

struct TInputOptions {
  std::vector<std::string> Include, Exclude;  // globs
  std::vector<std::string> SkipFolders;       // never walked (the output folder)
};

// Resolves one argument into Out. Folders are walked depth first in name
// order; symbolic links are followed, each folder read once.
void CollectInput(const std::string& Arg, const TInputOptions& O, std::vector<TInput>& Out);

// The names of a --files-from list ("-" reads standard input); false with
// Error when the list cannot be read.
bool ReadNameList(const std::string& Source, bool NulSeparated, std::vector<std::string>& Names, std::string& Error);

// The relative output name of a path as given: "." parts and leading "/"
// dropped, ".." parts become "__".
std::string MirrorOf(const std::string& Path);

// Every byte of a descriptor, until its end.
bool ReadDescriptor(int Fd, std::string& Bytes);

// The bytes of a regular file of Size bytes, read whole into private memory
// whose pages are all made present in one step: a large file then costs one
// system call and one copy instead of a page fault per page on first touch.
// Unlike a mapping of the file itself, the bytes stay valid when the file
// shrinks or changes while it is read.
class TFileBytes {
public:
  TFileBytes() = default;
  TFileBytes(const TFileBytes&) = delete;
  TFileBytes& operator=(const TFileBytes&) = delete;
  ~TFileBytes();
  // False when the memory cannot be had or the file does not hold exactly
  // Size bytes now (it grew or shrank): the caller reads it as a stream.
  bool Read(int Fd, size_t Size);
  std::string_view View() const { return {static_cast<const char*>(FAddress), FLength}; }

private:
  void* FAddress = nullptr;
  size_t FMapped = 0;
  size_t FLength = 0;
};

}  // namespace docsift::cli
