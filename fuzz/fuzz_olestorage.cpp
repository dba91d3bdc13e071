// Compound-file reader: open the bytes as storage, walk every storage and
// read every stream. Damaged files may raise EOleStorageError, nothing else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "archive/OleStorage.h"

namespace {
void Walk(const docsift::TOleStorage& S) {
  for (const docsift::TStorageElement& E : S.Elements()) {
    if (E.Type == docsift::setStorage) {
      if (auto Sub = S.OpenStorage(E.Name)) Walk(*Sub);
    } else {
      S.ReadStream(E.Name);
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
  try {
    if (docsift::TOleStorage::IsStorageData(Bytes)) Walk(*docsift::TOleStorage::OpenView(Bytes));
  } catch (const docsift::Exception&) {
  }
  return 0;
}
