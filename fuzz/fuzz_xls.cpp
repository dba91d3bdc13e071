#include "fuzz/FuzzReader.h"
#include "readers/MSExcel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return docsift::fuzz::LoadAllForms<docsift::TMSExcelDocument>(Data, Size);
}
