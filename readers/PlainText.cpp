#include "readers/PlainText.h"

#include <algorithm>

#include "framework/Exception.h"
#include "framework/Unicode.h"
#include "output/ReaderOutput.h"
#include "readers/TextBlocks.h"

namespace docsift {

namespace {

enum TBom { bomNone, bomUtf8, bomUtf16LE, bomUtf16BE };

TBom BomOf(std::string_view D) {
  auto U = [&](size_t I) { return I < D.size() ? static_cast<unsigned char>(D[I]) : 0x100u; };
  if (U(0) == 0xEF && U(1) == 0xBB && U(2) == 0xBF) return bomUtf8;
  if (U(0) == 0xFF && U(1) == 0xFE) return bomUtf16LE;
  if (U(0) == 0xFE && U(1) == 0xFF) return bomUtf16BE;
  return bomNone;
}

// UTF-16 without a mark: ASCII-range text has a zero byte at every other
// position.
TBom Utf16ByZeros(std::string_view D) {
  size_t N = std::min<size_t>(D.size(), 4096) & ~size_t(1);
  if (N < 4) return bomNone;
  size_t Even = 0, Odd = 0;
  for (size_t I = 0; I < N; I += 2) {
    Even += D[I] == 0;
    Odd += D[I + 1] == 0;
  }
  size_t Pairs = N / 2;
  if (Odd * 10 >= Pairs * 7 && Even == 0) return bomUtf16LE;
  if (Even * 10 >= Pairs * 7 && Odd == 0) return bomUtf16BE;
  return bomNone;
}

}  // namespace

bool LooksLikeText(std::string_view Data) {
  if (Data.empty()) return false;
  if (BomOf(Data) != bomNone || Utf16ByZeros(Data) != bomNone) return true;
  std::string_view Sample = Data.substr(0, 65536);
  size_t Controls = 0;
  for (unsigned char C : Sample) {
    if (C == 0) return false;
    if ((C < 0x20 && C != '\t' && C != '\n' && C != '\r' && C != '\f' && C != '\v' && C != 0x1B) || C == 0x7F)
      ++Controls;
  }
  return Controls * 100 <= Sample.size();
}

WideString DecodePlainText(std::string_view Data) {
  if (!Data.empty() && !LooksLikeText(Data)) throw Exception("the file holds binary data, not text");
  TBom Bom = BomOf(Data);
  if (Bom == bomNone) Bom = Utf16ByZeros(Data);
  switch (Bom) {
    case bomUtf8: return Utf8ToWide(Data.substr(3));
    case bomUtf16LE:
    case bomUtf16BE: {
      std::string_view Body = BomOf(Data) == bomNone ? Data : Data.substr(2);
      return CodePageToWide(Body, Bom == bomUtf16LE ? 1200 : 1201);
    }
    default: break;
  }
  if (IsWellFormedUtf8(Data)) return Utf8ToWide(Data);
  return CodePageToWide(Data, GuessCodePage(Data));
}

void WriteTextLines(std::u16string_view Text, TDocumentSink& Sink, const bool* Cancel) {
  // CR LF, CR and LF end lines; a last line end makes no empty paragraph.
  size_t From = 0;
  for (size_t I = 0; I <= Text.size() && !(Cancel && *Cancel); ++I) {
    if (I < Text.size() && Text[I] != u'\n' && Text[I] != u'\r') continue;
    if (I == Text.size() && From == I) break;
    std::u16string_view Line(Text.data() + From, I - From);
    Sink.BeginParagraph();
    size_t Tab;
    TInlineBuffer Inline;
    while ((Tab = Line.find(u'\t')) != std::u16string_view::npos) {
      Inline.Text(Line.substr(0, Tab));
      Inline.Tab();
      Line.remove_prefix(Tab + 1);
    }
    Inline.Text(Line);
    Inline.FlushTo(Sink);
    Sink.EndParagraph();
    if (I + 1 < Text.size() && Text[I] == u'\r' && Text[I + 1] == u'\n') ++I;
    From = I + 1;
  }
}

int TPlainTextDocument::DetectSignature(TDetectProbe& Probe) { return LooksLikeText(Probe.Data()) ? 1 : 0; }

void TPlainTextDocument::LoadFromFile(const std::string& AFileName) {
  TMSWBaseDocument::LoadFromFile(AFileName);
  TFileStream Stream(AFileName);
  LoadFromStream(Stream);
}

void TPlainTextDocument::LoadFromStream(TStream& Stream) {
  TMSWBaseDocument::LoadFromStream(Stream);
  std::string Owned;
  std::string_view Data = StreamBytes(Stream, Owned);
  WideString Text = DecodePlainText(Data);
  if (!FParseItems.Contains(wpiText)) return;
  TReaderOutput Output(*this, [this](TDocumentPart P) -> TWideStrings* { return P == dpBody ? FText.get() : nullptr; });
  WriteTextLines(Text, Output, &IsCancelExtract);
  Output.Finish();
}

}  // namespace docsift
