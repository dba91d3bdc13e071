// Archives (ZIP, and what libarchive reads) through the one call, with the
// members read as documents under small tree limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extract/Extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace docsift;
  std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
  TExtractOptions O;
  O.Reader = "zip";
  O.FileName = "fuzz.tar.gz";
  O.EmbeddedLimits.MaxDocuments = 64;
  O.EmbeddedLimits.MaxBytes = 16u << 20;
  O.EmbeddedLimits.MaxDepth = 4;
  ExtractBytes(Bytes, O);
  return 0;
}
