// E-mail and mailboxes through the one call, with the embedded documents
// read under small tree limits; and the message pieces on their own.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extract/Extract.h"
#include "readers/MailBody.h"
#include "readers/Mime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace docsift;
  std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
  for (const char* Reader : {"eml", "mbox"}) {
    TExtractOptions O;
    O.Reader = Reader;
    O.FileName = "fuzz.eml";
    O.EmbeddedLimits.MaxDocuments = 64;
    O.EmbeddedLimits.MaxBytes = 8u << 20;
    O.EmbeddedLimits.MaxDepth = 4;
    ExtractBytes(Bytes, O);
  }
  std::string_view Head = Bytes.substr(0, 4096);
  mime::DecodeHeader(Head);
  mime::ParseFieldValue(Head);
  int64_t Seconds;
  mime::ParseDate(Head, Seconds);
  std::string Html;
  HtmlFromRtf(Bytes, Html);
  return 0;
}
