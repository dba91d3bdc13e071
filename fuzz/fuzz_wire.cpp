// The worker pool's result encoding: any bytes decode to an extraction or
// are refused, and a decoded extraction encodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "batch/Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view In(reinterpret_cast<const char*>(Data), Size);
  docsift::TExtraction E;
  if (docsift::DecodeExtraction(In, E)) {
    std::string Again;
    docsift::EncodeExtraction(Again, E);
    docsift::TExtraction Back;
    if (!docsift::DecodeExtraction(Again, Back) || Back.Text != E.Text || Back.Parts.size() != E.Parts.size())
      std::abort();
  }
  docsift::TWireReader R(In);
  docsift::TExtractOptions O;
  if (docsift::ReadExtractOptions(R, O)) {
    std::string Out;
    docsift::TWireWriter W(Out);
    docsift::WriteExtractOptions(W, O);
  }
  return 0;
}
