// Writes compound files: used to hand a storage inside a compound file (an
// embedded object, an attached message) to a reader as a file of its own.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/CodePage.h"

namespace docsift {

class TOleStorage;

class TCompoundFileWriter {
public:
  // Index 0 is the root storage. Names longer than 31 characters are cut.
  size_t AddStorage(size_t Parent, const WideString& Name);
  size_t AddStream(size_t Parent, const WideString& Name, std::string Data);
  // A version 4 file (4096-byte sectors; streams below 4096 bytes in the
  // mini stream); at most 109 FAT sectors (about 450 MB of data).
  std::optional<std::string> Build() const;

private:
  struct TNode {
    WideString Name;
    bool IsStorage = false;
    std::string Data;
    std::vector<size_t> Children;
  };
  std::vector<TNode> FNodes{TNode{u"Root Entry", true, {}, {}}};
};

// The storage and everything below it as a compound file of its own;
// nullopt when its streams hold more than MaxBytes or the file would be too
// large. Damaged streams come out as far as they can be read.
std::optional<std::string> StorageToCompoundFile(const TOleStorage& Storage, uint64_t MaxBytes);

}  // namespace docsift
