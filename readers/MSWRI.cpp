#include "readers/MSWRI.h"

#include <algorithm>
#include <cstring>

#include "framework/Markup.h"

namespace docsift {

namespace {

const char* const kNotWrite = "File stream is not valid Write document.";
const char* const kFcFirstWrong = "fcFirst wrong";

constexpr uint32_t kPage = 128;
constexpr uint32_t kTextStart = 128;
constexpr size_t kMaxFods = (kPage - 1 - 4) / 6;  // FODs that fit between fcFirst and cfod

uint16_t U16(std::string_view D, size_t At) {
  return static_cast<uint16_t>(static_cast<uint8_t>(D[At]) | (static_cast<uint8_t>(D[At + 1]) << 8));
}
uint32_t U32(std::string_view D, size_t At) { return U16(D, At) | (static_cast<uint32_t>(U16(D, At + 2)) << 16); }

// One property page (128 bytes, entirely inside the file).
struct TPage {
  std::string_view Bytes;
  uint32_t fcFirst() const { return U32(Bytes, 0); }
  size_t Count() const { return std::min<size_t>(static_cast<uint8_t>(Bytes[127]), kMaxFods); }
  uint32_t fcLim(size_t I) const { return U32(Bytes, 4 + 6 * I); }
  // The property block of entry I: its bytes from the length byte on, cut
  // to the page; empty for the defaults.
  std::string_view Prop(size_t I) const {
    uint16_t bfprop = U16(Bytes, 8 + 6 * I);
    if (bfprop == 0xFFFF || 4u + bfprop >= 127u) return {};
    size_t Start = 4u + bfprop;
    size_t Len = static_cast<uint8_t>(Bytes[Start]);
    return Bytes.substr(Start, std::min<size_t>(Len + 1, 127 - Start));
  }
};

// Byte K of a property block counted from its length byte, when the block
// is long enough to hold it.
bool PropByte(std::string_view Prop, size_t K, uint8_t& Value) {
  if (Prop.empty() || static_cast<uint8_t>(Prop[0]) < K || K >= Prop.size()) return false;
  Value = static_cast<uint8_t>(Prop[K]);
  return true;
}

WideString Number(long long V) { return AsciiToWide(std::to_string(V)); }

}  // namespace

void TWRIFile::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  FontTable.clear();
  FRuns.clear();
  FHeaderText.Clear();
  FFooterText.Clear();
  LastJustify.clear();
}

std::vector<TNamedTextList> TWRIFile::SecondaryTexts() const {
  return {{"headers", &FHeaderText}, {"footers", &FFooterText}};
}

void TWRIFile::LoadFromFile(const std::string& AFileName) {
  TMSWBaseDocument::LoadFromFile(AFileName);
  TFileStream Stream(AFileName);
  LoadFromStream(Stream);
}

int TWRIFile::DetectSignature(TDetectProbe& Probe) {
  std::string_view Data = Probe.Data();
  if (Data.size() < kPage) return 0;
  uint16_t Ident = U16(Data, 0);
  return (Ident == 0xBE31 || Ident == 0xBE32) && U16(Data, 2) == 0 && U16(Data, 4) == 0xAB00 ? 2 : 0;
}

bool TWRIFile::IsWordForDOS() const { return Header.pnMac == 0 && Header.szSsht[0] != 0; }

void TWRIFile::LoadFromStream(TStream& Stream) {
  TMSWBaseDocument::LoadFromStream(Stream);
  Header = TWRIHeader();
  std::string Holder;
  const std::string_view File = StreamBytes(Stream, Holder);
  if (DetectSignature(File) == 0) throw Exception(kNotWrite);
  Header.wIdent = U16(File, 0);
  Header.dty = U16(File, 2);
  Header.wTool = U16(File, 4);
  Header.Reserved1 = U16(File, 6);
  Header.Reserved2 = U16(File, 8);
  Header.Reserved3 = U16(File, 10);
  Header.Reserved4 = U16(File, 12);
  Header.fcMac = U32(File, 14);
  Header.pnPara = U16(File, 18);
  Header.pnFntb = U16(File, 20);
  Header.pnSep = U16(File, 22);
  Header.pnSetb = U16(File, 24);
  Header.pnPgtb = U16(File, 26);
  Header.pnFfntb = U16(File, 28);
  std::memcpy(Header.szSsht, File.data() + 30, sizeof Header.szSsht);
  Header.pnMac = U16(File, 96);
  if (!FParseItems.Contains(wpiText)) return;

  FCodePage = IsWordForDOS() ? 437 : 0;
  ReadFontTable(File);
  ReadCharRuns(File);
  WideString Out = GetTextStart();
  Out += ReadPAP(File);
  Out += GetTextFinish();
  AddText(Out, FText.get());
}

void TWRIFile::ReadFontTable(std::string_view File) {
  const size_t Pages = (File.size() + kPage - 1) / kPage;
  const size_t pnMac = Header.pnMac ? std::min<size_t>(Header.pnMac, Pages) : Pages;
  if (Header.pnFfntb == 0 || Header.pnFfntb >= pnMac) return;
  size_t Pos = static_cast<size_t>(Header.pnFfntb) * kPage;
  if (Pos + 2 > File.size()) return;
  const uint16_t Count = U16(File, Pos);
  Pos += 2;
  while (FontTable.size() < Count && Pos + 2 <= File.size()) {
    const uint16_t L = U16(File, Pos);
    if (L == 0xFFFF) {  // the table goes on at the start of the next page
      Pos = (Pos / kPage + 1) * kPage;
      continue;
    }
    Pos += 2;
    if (L == 0 || Pos + L >= File.size()) break;
    TWRIFont F;
    F.ID = static_cast<uint8_t>(File[Pos]);
    std::string_view Name = File.substr(Pos + 1, L - 1);
    F.Name = ByteString(Name.substr(0, std::min(Name.size(), Name.find('\0'))));
    FontTable.push_back(std::move(F));
    Pos += L;
  }
}

void TWRIFile::ReadCharRuns(std::string_view File) {
  // Character pages follow the text directly and end where the paragraph
  // pages begin.
  const uint32_t fcMac = Header.fcMac;
  size_t Page = (fcMac + kPage - 1) / kPage;
  uint32_t Expected = kTextStart;
  while (Expected < fcMac && Page < Header.pnPara && (Page + 1) * kPage <= File.size()) {
    TPage P{File.substr(Page * kPage, kPage)};
    if (P.fcFirst() != Expected) throw Exception(kFcFirstWrong);
    uint32_t First = Expected;
    for (size_t I = 0; I < P.Count(); ++I) {
      const uint32_t Lim = std::max(P.fcLim(I), First);
      std::string_view Prop = P.Prop(I);
      TWRICharProps C;
      uint8_t B;
      if (PropByte(Prop, 2, B)) {
        C.Font = B >> 2;
        C.Bold = B & 1;
        C.Italic = (B & 2) != 0;
      }
      if (PropByte(Prop, 3, B)) C.Size = B;
      if (PropByte(Prop, 4, B)) C.Underline = B & 1;
      if (PropByte(Prop, 5, B)) C.Font += (B & 7) << 6;
      if (PropByte(Prop, 6, B)) C.Position = B;
      if (!FontTable.empty()) C.Font = std::min<int>(C.Font, static_cast<int>(FontTable.size()) - 1);
      if (Lim > First) FRuns.push_back({First, Lim, C});
      First = Lim;
      if (Lim >= fcMac) break;
    }
    if (First == Expected) break;  // a page that covers nothing: stop rather than loop
    Expected = First;
    ++Page;
  }
}

char16_t TWRIFile::ProcessSysCharacter(char16_t Ch) {
  switch (Ch) {
    case 0x0C:  // page break
    case 0x0B:  // new line inside a paragraph (Word for DOS)
      return u'\n';
    case 0x00:
    case 0x01:  // page number placeholder
    case 0x1F:  // optional hyphen
      return 0;
    default:
      return Ch;
  }
}

WideString TWRIFile::DecodeText(std::string_view Bytes) const {
  WideString W = CodePageToWide(Bytes, FCodePage);
  size_t N = 0;
  for (char16_t C : W)
    if (char16_t Out = ProcessSysCharacter(C)) W[N++] = Out;
  W.resize(N);
  return W;
}

void TWRIFile::ReadCharInfo(WideString& Out, std::string_view File, uint32_t From, uint32_t To,
                               size_t& RunIndex) {
  auto Raw = [&](uint32_t A, uint32_t B) { Out += Escape(DecodeText(File.substr(A, B - A))); };
  while (RunIndex < FRuns.size() && FRuns[RunIndex].Lim <= From) ++RunIndex;
  uint32_t Pos = From;
  for (size_t K = RunIndex; K < FRuns.size() && FRuns[K].First < To; ++K) {
    const TRun& R = FRuns[K];
    const uint32_t A = std::max(R.First, Pos), B = std::min(R.Lim, To);
    if (A >= B) continue;
    if (A > Pos) Raw(Pos, A);
    const TWRICharProps& C = R.Props;
    if (FTextFormating == tfRTF) {
      Out += u"\\pard\\f" + Number(C.Font) + u"\\fs" + Number(C.Size) + u" ";
      if (C.Size > 0) Out += u"\\fs" + Number(C.Size) + u" ";
      if (C.Bold) Out += u"\\b ";
      if (C.Italic) Out += u"\\i ";
      if (C.Underline) Out += u"\\ul ";
    } else if (FTextFormating == tfHTML) {
      Out += u"<font";
      if (C.Font >= 0 && static_cast<size_t>(C.Font) < FontTable.size())
        Out += u" face=\"" + EscapeHTML(CodePageToWide(FontTable[static_cast<size_t>(C.Font)].Name, FCodePage)) + u"\"";
      if (C.Size > 0) Out += u" size=\"" + AsciiToWide(GetHTMLFontSize(C.Size / 2)) + u"\"";
      Out += u">";
      if (C.Bold) Out += u"<b>";
      if (C.Italic) Out += u"<i>";
      if (C.Underline) Out += u"<u>";
      // The position is a signed offset: positive raises the text.
      if (C.Position > 0) Out += C.Position < 128 ? u"<sup>" : u"<sub>";
    }
    Raw(A, B);
    if (FTextFormating == tfRTF) {
      if (C.Bold) Out += u"\\b0 ";
      if (C.Italic) Out += u"\\i0 ";
      if (C.Underline) Out += u"\\ul0 ";
    } else if (FTextFormating == tfHTML) {
      if (C.Position > 0) Out += C.Position < 128 ? u"</sup>" : u"</sub>";
      if (C.Underline) Out += u"</u>";
      if (C.Italic) Out += u"</i>";
      if (C.Bold) Out += u"</b>";
      Out += u"</font>";
    }
    Pos = B;
  }
  if (Pos < To) Raw(Pos, To);
}

WideString TWRIFile::ReadPAP(std::string_view File) {
  const uint32_t fcMac = static_cast<uint32_t>(std::min<uint64_t>(Header.fcMac, File.size()));
  const bool WordDOS = IsWordForDOS();
  WideString Out;
  size_t RunIndex = 0;
  bool First = true;
  auto Paragraph = [&](uint32_t From, uint32_t Lim, std::string_view Prop) {
    uint8_t Rhc = 0;
    if (!WordDOS) PropByte(Prop, 17, Rhc);
    const bool HeaderFooter = (Rhc & 6) != 0, Picture = (Rhc & 16) != 0;
    // The paragraph's own mark (CR LF) is not part of its text.
    uint32_t To = std::min(Lim, fcMac);
    while (To > From && (File[To - 1] == '\r' || File[To - 1] == '\n')) --To;
    if (FTextFormating == tfRTF) Out += u"\\par ";
    else if (FTextFormating == tfHTML) Out += u"<p>";
    else if (!HeaderFooter && !Picture && !First) Out += u"\r\n";
    // Running heads give only their wrappers in the text; their words go to
    // the header or footer list (bit 0 tells a footer from a header).
    if (HeaderFooter && To > From)
      AddText(DecodeText(File.substr(From, To - From)), (Rhc & 1) ? &FFooterText : &FHeaderText);
    if (Picture && !HeaderFooter) ReadPicture(File, From, To - From);
    if (!HeaderFooter && !Picture) {
      ReadCharInfo(Out, File, From, To, RunIndex);
      First = false;
    }
    if (FTextFormating == tfRTF) Out += u"\r\n";
    else if (FTextFormating == tfHTML) Out += u"</p>";
  };

  uint32_t P = kTextStart;
  size_t Page = Header.pnPara;
  const size_t Pages = File.size() / kPage;
  while (!IsCancelExtract && P < fcMac && Page < Pages) {
    TPage Pg{File.substr(Page * kPage, kPage)};
    if (Pg.fcFirst() != P) throw Exception(kFcFirstWrong);
    const uint32_t PageStart = P;
    for (size_t I = 0; I < Pg.Count() && !IsCancelExtract && P < fcMac; ++I) {
      const uint32_t Lim = Pg.fcLim(I);
      if (Lim <= P) continue;
      Paragraph(P, Lim, Pg.Prop(I));
      P = Lim;
    }
    if (P == PageStart) break;  // nothing described: the paragraph pages end here
    ++Page;
  }
  // Text that no paragraph page describes (a file cut short) is kept as one
  // last paragraph.
  if (P < fcMac && !IsCancelExtract) Paragraph(P, fcMac, {});
  return Out;
}

}  // namespace docsift
