// Structure events read from the input bytes, fed to every writer: the
// writers must repair any order of events (ends without starts, cells
// outside tables, parts inside notes) without a fault, and the budget must
// cut anywhere. Each byte picks an event; some take the next byte as an
// argument or a short string.
#include <cstddef>
#include <cstdint>
#include <string>

#include "output/TextWriter.h"

using namespace docsift;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0 || Size > 4096) return 0;
  for (TOutputForm Form : {ofPlain, ofRTF, ofHTML, ofMarkdown, ofBlocks}) {
    TWriterOptions O;
    O.Title = u"t<&>";
    O.MaxLength = Data[0] % 4 == 0 ? Data[0] : 0;
    O.BodyOnly = Data[0] % 7 == 0;
    auto W = CreateWriter(Form, O);
    size_t I = 1;
    auto Arg = [&]() -> int { return I < Size ? Data[I++] : 0; };
    auto Str = [&]() {
      std::u16string S;
      size_t N = static_cast<size_t>(Arg() % 8);
      for (size_t K = 0; K < N && I < Size; ++K) S.push_back(static_cast<char16_t>(Data[I++] * 0x101 % 0xFFFF));
      return S;
    };
    while (I < Size) {
      switch (Data[I++] % 24) {
        case 0: W->BeginPart(static_cast<TDocumentPart>(Arg() % 9)); break;
        case 1: W->BeginPage(Arg()); break;
        case 2: W->BeginParagraph(); break;
        case 3: W->BeginHeading(Arg() % 9 - 1); break;
        case 4: W->BeginListItem(Arg() % 12 - 1, Arg() & 1, Str()); break;
        case 5: W->EndParagraph(); break;
        case 6: W->BeginTable(); break;
        case 7: W->EndTable(); break;
        case 8: W->BeginRow(); break;
        case 9: W->EndRow(); break;
        case 10: W->BeginCell(Arg() % 5, Arg() % 5); break;
        case 11: W->EndCell(); break;
        case 12: W->BeginNote(Str()); break;
        case 13: W->EndNote(); break;
        case 14: case 15: case 16: W->Text(Str()); break;
        case 17: W->LineBreak(); break;
        case 18: W->Tab(); break;
        case 19: W->NoteReference(Str()); break;
        case 20: W->SetStyle(static_cast<uint8_t>(Arg())); break;
        case 21: W->BeginLink(Arg() & 1 ? u"https://x/" + Str() : Str()); break;
        case 22: W->EndLink(); break;
        default: W->Text(u"*_[<&>]\\|# 1. -"); break;
      }
    }
    std::string Out = W->Finish();
    if (Form == ofRTF) {
      // One group, braces balanced.
      int Depth = 0;
      for (size_t K = 0; K < Out.size(); ++K) {
        if (Out[K] == '\\') ++K;
        else if (Out[K] == '{') ++Depth;
        else if (Out[K] == '}' && --Depth < 0) __builtin_trap();
      }
      if (Depth != 0) __builtin_trap();
    }
  }
  return 0;
}
