// Compound files (structured storage): a FAT file system inside one file,
// holding a tree of named storages (folders) and streams. Word binary
// documents, encrypted DOCX packages and WordPerfect office documents are
// stored this way.
//
// Versions 3 (512-byte sectors) and 4 (4096-byte sectors) are read, with the
// DIFAT (FAT sector list beyond the header's 109 slots) and the mini stream
// (small streams kept in 64-byte mini sectors). Every sector chain, directory
// id and size is checked against the file: a damaged file raises
// EOleStorageError, never reads outside its bytes and never loops (a chain
// or directory loop is cut where it comes back, with a warning).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Classes.h"
#include "framework/CodePage.h"
#include "framework/Exception.h"

namespace docsift {

// A compound file that cannot be read: bad header, broken sector chain,
// directory id out of range, cycle in the directory tree, impossible size.
class EOleStorageError : public Exception {
public:
  using Exception::Exception;
};

enum TStorageElementType : int { setStorage = 1, setStream = 2 };

// One direct child of a storage, as the enumeration delivers it.
struct TStorageElement {
  WideString Name;  // as stored (may begin with a control character, e.g. "\x05SummaryInformation")
  TStorageElementType Type = setStream;
  uint64_t Size = 0;  // stream size in bytes (0 for storages)
  std::string NameUtf8() const { return WideToUtf8(Name); }
};

class TOleStorageFile;  // the parsed file, shared by a root storage and its sub-storages

class TOleStorage {
public:
  // The compound-file signature D0 CF 11 E0 A1 B1 1A E1 and room for a header.
  static bool IsStorageData(std::string_view Data);
  static bool IsStorageFile(const std::string& FileName);

  // Open a file or a block of bytes as the root storage. The bytes are kept
  // (owned, or viewed: the viewed bytes must outlive every storage and
  // stream opened from them). Raise EOleStorageError for a damaged file.
  static std::unique_ptr<TOleStorage> OpenFile(const std::string& FileName);
  static std::unique_ptr<TOleStorage> OpenMemory(std::string Data);
  static std::unique_ptr<TOleStorage> OpenView(std::string_view Data);
  // nullptr when the data is not a compound file (no signature); a damaged
  // compound file still raises.
  static std::unique_ptr<TOleStorage> TryOpenMemory(std::string Data);
  // Compound files opened on the calling thread so far (each parse of a
  // file's header and directory counts, failed ones too).
  static uint64_t OpensOnThisThread();

  // The direct children in the directory's order (names sorted by length,
  // then case-insensitively).
  std::vector<TStorageElement> Elements() const;
  // The named child stream's bytes (nullptr when there is no such stream).
  // Names compare as the compound file does: case-insensitively.
  std::unique_ptr<TMemoryStream> OpenStream(std::u16string_view Name) const;
  std::unique_ptr<TMemoryStream> OpenStream(std::string_view NameUtf8) const;
  std::optional<std::string> ReadStream(std::u16string_view Name) const;
  std::optional<std::string> ReadStream(std::string_view NameUtf8) const;
  // The same stream as a view of the file's bytes when its sectors follow
  // one another in the file (as writers lay out most streams), else a
  // copy. A view is valid while this storage lives.
  std::unique_ptr<TMemoryStream> OpenStreamView(std::u16string_view Name) const;
  std::unique_ptr<TMemoryStream> OpenStreamView(std::string_view NameUtf8) const;
  // The named child storage (nullptr when there is none).
  std::unique_ptr<TOleStorage> OpenStorage(std::u16string_view Name) const;
  std::unique_ptr<TOleStorage> OpenStorage(std::string_view NameUtf8) const;
  bool StreamExists(std::string_view NameUtf8) const;
  // Damage that was worked around (a sector chain that loops is cut at the
  // first repeated sector, a directory link back to an entry already
  // reached is dropped): one line each, for the file and all its storages.
  const std::vector<std::string>& Warnings() const;
  // The storage's own name ("Root Entry" for the root).
  WideString Name() const;
  // Nesting depth below the root (0 for the root).
  int Depth() const { return static_cast<int>(FAncestors.size()); }

  // Sector size of the file (512 or 4096) and its major version (3 or 4).
  uint32_t SectorSize() const;
  uint16_t MajorVersion() const;

  // Deepest storage nesting that OpenStorage allows.
  static constexpr int kMaxDepth = 64;

private:
  TOleStorage(std::shared_ptr<TOleStorageFile> File, uint32_t Entry, std::vector<uint32_t> Ancestors);
  std::optional<uint32_t> FindChild(std::u16string_view Name, int Type) const;

  std::shared_ptr<TOleStorageFile> FFile;
  uint32_t FEntry;
  std::vector<uint32_t> FAncestors;  // entry ids from the root down to the parent
};

}  // namespace docsift
