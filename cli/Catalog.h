// The document catalog of --db: an SQLite database with one row per file
// (path, checksum, size, mtime, status, format, properties, text and parts)
// and a full-text index of the text. Built when SQLite is found; otherwise
// Open says so.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "extract/Extract.h"

namespace docsift::cli {

struct TCatalogEntry {
  std::string Path;
  uint64_t Size = 0;
  int64_t MTimeNs = 0;
  std::string Sha256;  // hex
  const TExtraction* Extraction = nullptr;
};

class TCatalog {
public:
  // nullptr with Error when the file cannot be opened as a catalog.
  static std::unique_ptr<TCatalog> Open(const std::string& File, std::string& Error);
  virtual ~TCatalog() = default;

  // The catalog's state of a file, read once when it is opened (safe from
  // several threads): true when Path is there with this size and mtime, or,
  // when Sha256 is given, with this checksum.
  virtual bool Unchanged(const std::string& Path, uint64_t Size, int64_t MTimeNs,
                         const std::string& Sha256) const = 0;
  // Stores a document (replacing an older row of the path). Rows are
  // committed in transactions of bounded size. One caller at a time.
  virtual bool Add(const TCatalogEntry& Entry, std::string& Error) = 0;
  // Updates the mtime of an unchanged file (found by its checksum).
  virtual bool Touch(const std::string& Path, int64_t MTimeNs, std::string& Error) = 0;
  // Commits what is pending; with Prune, removes rows of files that no
  // longer exist and returns their number in Pruned.
  virtual bool Finish(bool Prune, uint64_t& Pruned, std::string& Error) = 0;
};

}  // namespace docsift::cli
