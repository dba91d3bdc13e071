// Word binary reader: load the bytes (compound file, plain Word file or
// Word XML) in every output form, with macros and hidden text selected,
// and the password of the encrypted seeds ("pw").
#include "fuzz/FuzzReader.h"
#include "word/MSWord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
  for (docsift::TMSTextFormating Form : {docsift::tfPlainText, docsift::tfRTF, docsift::tfHTML}) {
    docsift::TMSWordDocument Doc;
    Doc.SetTextFormating(Form);
    Doc.SetParseItems({docsift::wpiText, docsift::wpiVBA, docsift::wpiSummaryInformation, docsift::wpiHiddenText});
    Doc.SetDocumentPassword("pw");
    auto S = docsift::TMemoryStream::View(Bytes);
    try {
      Doc.LoadFromStream(*S);
    } catch (const docsift::Exception&) {
    }
  }
  return 0;
}
