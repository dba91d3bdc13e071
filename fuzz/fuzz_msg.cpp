// Outlook messages through the one call, with their attachments and
// attached messages read as documents under small tree limits; and the
// compressed RTF body decoder on its own.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extract/Extract.h"
#include "framework/Exception.h"
#include "readers/OutlookMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace docsift;
  std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
  TExtractOptions O;
  O.Reader = "msg";
  O.FileName = "fuzz.msg";
  O.EmbeddedLimits.MaxDocuments = 64;
  O.EmbeddedLimits.MaxBytes = 8u << 20;
  O.EmbeddedLimits.MaxDepth = 4;
  ExtractBytes(Bytes, O);
  try {
    TOutlookMessage::DecompressRtf(Bytes, 1u << 20);
  } catch (const Exception&) {
  }
  return 0;
}
