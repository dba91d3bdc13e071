#include "fuzz/FuzzReader.h"
#include "readers/MSPowerPointX.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return docsift::fuzz::LoadAllForms<docsift::TMSPowerPointXDocument>(Data, Size);
}
