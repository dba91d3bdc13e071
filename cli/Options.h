// The main command's settings and their parsing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "extract/Extract.h"

namespace docsift::cli {

struct TCliOptions {
  TExtractOptions Extract;
  bool Meta = false, Json = false;
  std::string Output;                  // -o: "" = standard output, "-" too
  std::vector<std::string> Inputs;     // files, folders, "-"
  std::vector<std::string> FilesFrom;  // lists of inputs ("-" = standard input)
  bool NulSeparated = false;           // -0: lists are separated by NUL bytes
  std::vector<std::string> Include, Exclude;  // globs for files found in folders
  int Jobs = 0;                        // 0 = the number of processors
  bool JobsGiven = false;
  bool InProcess = false;              // no worker processes
  double Timeout = 60;                 // seconds per document in a worker, 0 = none
  uint64_t MaxMemory = 2ull << 30;     // bytes per worker, 0 = none
  std::string Jsonl;                   // records: a file or "-"
  bool NoText = false;                 // records carry text sizes only
  std::string OutDir;
  std::string PasswordFile;
  bool Quiet = false;
  std::string Db;                      // catalog file
  bool Checksum = false, Prune = false;
  bool ListReaders = false, Help = false, ShowVersion = false;
  // Documents inside documents: none, their text after the document's
  // (default), or one record each.
  enum TEmbeddedOutput { eoNone, eoText, eoRecords } Embedded = eoText;
  std::string Unpack;                  // --unpack: folder for the embedded files
};

struct TUsageError {
  std::string Message;
};

// Throws TUsageError.
TCliOptions ParseArguments(int argc, char** argv);
extern const char* const kUsage;

// Prints "docsift: MESSAGE" and the hint to standard error; returns 2.
int UsageFailure(const std::string& Message);

// Messages and file names on one line.
std::string OneLine(std::string S);

}  // namespace docsift::cli
