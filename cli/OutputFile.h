// Files written whole or not at all: the bytes go to a temporary file in
// the same folder, which is renamed over the target once complete, so a
// reader never sees a half-written file and a failed run leaves the old one.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace docsift::cli {

class TOutputFile {
public:
  TOutputFile() = default;
  ~TOutputFile();  // discards an uncommitted file
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  // Opens Path for writing. "-" is standard output; a target that exists and
  // is not a regular file (a device, a FIFO) is written directly, and so is
  // every target with Streamed (records that are read while they grow).
  bool Open(const std::string& Path, std::string& Error, bool Streamed = false);
  bool Write(std::string_view Bytes);  // false after a write error
  bool Flush();
  // Renames the temporary file over the target; false with Error on a
  // write error (the target is left as it was).
  bool Commit(std::string& Error);
  void Discard();
  std::FILE* Stream() const { return FFile; }
  bool IsStdout() const { return FFile == stdout; }

private:
  std::FILE* FFile = nullptr;
  std::string FPath, FTemp;
};

// Writes Bytes to Path through a temporary file; creates missing folders.
bool WriteFileAtomically(const std::string& Path, std::string_view Bytes, std::string& Error);

// Creates Dir and its missing parents.
bool MakeFolders(const std::string& Dir, std::string& Error);

}  // namespace docsift::cli
