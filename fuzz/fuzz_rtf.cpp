#include "fuzz/FuzzReader.h"
#include "readers/RTFReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return docsift::fuzz::LoadAllForms<docsift::TRTFDocument>(Data, Size);
}
