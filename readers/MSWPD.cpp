#include "readers/MSWPD.h"
#include "archive/DetectProbe.h"

#include <algorithm>
#include <cstring>

#include "framework/ByteOrder.h"
#include "framework/Markup.h"
#include "framework/MSWordCnst.h"
#include "archive/OleStorage.h"
#include "readers/WPCharSets.h"

namespace docsift {

namespace {

const char* const kNotWordPerfect = "File stream is not valid WordPerfect 6/7/8/9 document.";
const char* const kBadNumPIDs = "Incorrect value for numPIDs";
const char* const kBadExtendedChar = "Incorrect character instead WP_TOP_EXTENDED_CHARACTER";

constexpr uint8_t kIdent[4] = {0xFF, 0x57, 0x50, 0x43};
constexpr char16_t kMainStream[] = u"PerfectOffice_MAIN";
constexpr size_t kHeaderSize = 24;
constexpr size_t kIndexItemSize = 14;

// Sizes of the WordPerfect 6 fixed-length functions 0xF0..0xFE, code
// bytes included.
constexpr uint8_t kWP6FixedSize[15] = {4, 5, 3, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 8, 8};
// Sizes of the WordPerfect 5 fixed-length functions 0xC0..0xCF.
constexpr uint8_t kWP5FixedSize[16] = {4, 9, 11, 3, 3, 5, 6, 7, 4, 5, 6, 6, 8, 10, 10, 12};
// Sizes of the WordPerfect 4.2 function groups 0xC0..0xFE; 0 means the
// group runs to the next occurrence of its code byte.
constexpr uint8_t kWP42GroupSize[63] = {
    6, 4, 3,  5,   5, 6,  4,  6, 8, 42, 3,  6, 4,  3,  4, 3,   // 0xC0
    6, 0, 0,  4,   4, 4,  6,  0, 4, 4,  4,  4, 0,  24, 4, 0,   // 0xD0
    4, 3, 0,  150, 6, 23, 11, 3, 3, 0,  0,  0, 4,  0,  44, 18, // 0xE0
    6, 106, 0, 100, 4, 0, 5,  0, 0, 0,  0,  0, 0,  0,  0};     // 0xF0

// WordPerfect attribute numbers (the same in versions 5 and 6) with their
// RTF and HTML forms; attributes without markup are absent.
struct TAttributeMarkup {
  uint8_t Attribute;
  const char16_t* RtfOn;
  const char16_t* RtfOff;
  const char* HtmlTag;
};
constexpr TAttributeMarkup kAttributes[] = {
    {5, u"", u"", "sup"},          {6, u"", u"", "sub"},          {8, u"\\i ", u"\\i0 ", "i"},
    {12, u"\\b ", u"\\b0 ", "b"}, {13, u"\\strike ", u"\\strike0 ", "s"}, {14, u"\\ul ", u"\\ul0 ", "u"},
};

const TAttributeMarkup* FindAttribute(uint8_t A) {
  for (const TAttributeMarkup& M : kAttributes)
    if (M.Attribute == A) return &M;
  return nullptr;
}

WideString Number(long long V) { return AsciiToWide(std::to_string(V)); }

void Skip(TStream& S, int64_t Count) {
  if (Count <= 0) return;
  if (S.Remaining() < Count) throw EReadError("Stream read error");
  S.Seek(Count, TSeekOrigin::soCurrent);
}

}  // namespace

// ---- lifecycle ----

void TWordPerfectFile::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  HeaderPacketList.clear();
  FontDescriptorList.clear();
  ParagraphChanged = false;
  UndoOn = false;
  FontChanged = false;
  LastJustify.clear();
  FInlineTags.clear();
  FInlineOpen.clear();
  FSummary.Clear();
  FFootnotes.Clear();
  FEndnotes.Clear();
  FHeaders.Clear();
  FFooters.Clear();
  FFile = {};
  FIndex.clear();
  FPacketRead.clear();
  FInNoteMark = false;
  FNotePID = 0;
  FNoteIsEndnote = false;
  FSubDepth = 0;
}

std::vector<TNamedTextList> TWordPerfectFile::SecondaryTexts() const {
  return {{"footnotes", &FFootnotes}, {"endnotes", &FEndnotes}, {"headers", &FHeaders}, {"footers", &FFooters}};
}

void TWordPerfectFile::AddPartText(WideString Text, TWideStrings& List) {
  const size_t First = Text.find_first_not_of(u" \t\r\n");
  if (First == WideString::npos) return;
  Text.erase(Text.find_last_not_of(u" \t\r\n") + 1);
  Text.erase(0, First);
  AddText(Text, &List);
}

bool TWordPerfectFile::IsPasswordProtected() { return Header.EncryptionPosition != 0; }

void TWordPerfectFile::LoadFromFile(const std::string& AFileName) {
  TMSWBaseDocument::LoadFromFile(AFileName);
  TFileStream Stream(AFileName);
  LoadFromStream(Stream);
}

void TWordPerfectFile::LoadFromStream(TStream& Stream) {
  TMSWBaseDocument::LoadFromStream(Stream);
  // The document starts at the stream's position.
  std::string Holder;
  const std::string_view Bytes = StreamRest(Stream, Holder);
  if (TOleStorage::IsStorageData(Bytes)) {
    // A damaged compound file raises EOleStorageError.
    std::unique_ptr<TOleStorage> Own;
    const TOleStorage& Storage = StorageOver(DetectProbe(), Bytes, Own);
    LoadIStorage(Storage);
    for (const std::string& W : Storage.Warnings()) AddWarning(W);
    return;
  }
  if (Stream.Position() == 0) {
    ReadDocFromStream(Stream);
    return;
  }
  // The offsets of a document stream count from the document's start.
  auto Document = TMemoryStream::View(Bytes);
  ReadDocFromStream(*Document);
}

void TWordPerfectFile::LoadIStorage(const TOleStorage& Storage) {
  for (const TStorageElement& E : Storage.Elements()) {
    if (E.Type != setStream || WideCompareText(E.Name, kMainStream) != 0) continue;
    std::unique_ptr<TMemoryStream> Stream = Storage.OpenStream(std::u16string_view(E.Name));
    if (Stream) ReadDocFromStream(*Stream);
  }
}

// ---- detection ----

bool TWordPerfectFile::IsWP42Document(std::string_view Data) {
  const auto* P = reinterpret_cast<const uint8_t*>(Data.data());
  const size_t N = Data.size();
  size_t Groups = 0;
  for (size_t I = 0; I < N; ++I) {
    // Bytes below 0x80 (most of a text file) are passed eight at a time.
    uint64_t Eight;
    while (I + 8 <= N && (std::memcpy(&Eight, P + I, 8), (Eight & 0x8080808080808080ull) == 0)) I += 8;
    if (I >= N) break;
    uint8_t B = P[I];
    if (B < 0xC0) continue;
    if (B == 0xFF) return false;
    uint8_t Size = kWP42GroupSize[B - 0xC0];
    if (Size == 0) {
      const void* Close = I + 1 < N ? std::memchr(P + I + 1, B, N - I - 1) : nullptr;
      if (!Close) return false;
      I = static_cast<size_t>(static_cast<const uint8_t*>(Close) - P);
    } else {
      if (I + Size - 1 >= N || P[I + Size - 1] != B) return false;
      I += Size - 1;
    }
    ++Groups;
  }
  return Groups > 0;
}

int TWordPerfectFile::DetectSignature(TDetectProbe& Probe) {
  std::string_view Data = Probe.Data();
  if (Data.size() >= 16 && std::memcmp(Data.data(), kIdent, 4) == 0) return 3;
  if (Probe.IsStorage()) {
    if (TOleStorage* Storage = Probe.Storage()) {
      try {
        for (const TStorageElement& E : Storage->Elements())
          if (E.Type == setStream && WideCompareText(E.Name, kMainStream) == 0) return 3;
      } catch (const Exception&) {
      }
    }
    return 0;
  }
  return IsWP42Document(Data) ? 1 : 0;
}

// ---- the document ----

void TWordPerfectFile::ReadDocFromStream(TStream& Stream) {
  ClearInternalLists();
  Header = TWPDFileHeader();
  Stream.SetPosition(0);
  uint8_t H[kHeaderSize] = {};
  size_t Got = Stream.Read(H, sizeof H);
  const std::string_view HeaderBytes(reinterpret_cast<const char*>(H), sizeof H);
  auto U16 = [&](size_t At) { return le::Get16(HeaderBytes, At); };
  auto U32 = [&](size_t At) { return le::Get32(HeaderBytes, At); };
  std::memcpy(Header.Ident, H, 4);
  Header.DocumentPointerPosition = U32(4);
  Header.ProductID = H[8];
  Header.FileType = H[9];
  Header.MajorVersion = H[10];
  Header.MinorVersion = H[11];
  Header.EncryptionPosition = U16(12);
  Header.IndexHeaderPosition = U16(14);
  Header.Reserved = U32(16);
  Header.DocumentEnd = U32(20);
  const bool HasIdent = Got >= 16 && std::memcmp(H, kIdent, 4) == 0;

  if (!HasIdent) {
    // No WordPerfect 5/6 header: WordPerfect 4.2 files start right away
    // with text and function groups.
    std::string Holder;
    if (IsWP42Document(StreamBytes(Stream, Holder))) {
      Header = TWPDFileHeader();
      ReadWP42Document(Stream);
      return;
    }
  }
  if (IsPasswordProtected()) throw EPasswordError(strEFileIsPasswordProtected);
  if (!HasIdent) throw Exception(kNotWordPerfect);
  if (Header.MajorVersion == 2 && Got == kHeaderSize) {
    ReadWP6Document(Stream);
  } else if (Header.MajorVersion <= 1 && Header.FileType == 10) {
    // WordPerfect 5.0 and 5.1 share the identification with a shorter
    // header (16 bytes) and other function codes.
    Header.Reserved = 0;
    Header.DocumentEnd = 0;
    Header.IndexHeaderPosition = 0;
    ReadWP5Document(Stream);
  } else {
    throw Exception(kNotWordPerfect);
  }
}

void TWordPerfectFile::ReadIndex(TStream& Stream) {
  if (Header.IndexHeaderPosition == 0) return;
  Stream.SetPosition(Header.IndexHeaderPosition + 2);
  if (Stream.Remaining() < 2) return;
  uint16_t Count = Stream.ReadU16LE();
  Stream.SetPosition(Header.IndexHeaderPosition + 14);
  for (uint32_t Item = 1; Item < Count; ++Item) {
    if (Stream.Remaining() < static_cast<int64_t>(kIndexItemSize)) break;  // index cut short
    TWPDIndexItem I;
    I.Flags = Stream.ReadU8();
    I.PacketType = Stream.ReadU8();
    I.UseCount = Stream.ReadU16LE();
    I.HiddenCount = Stream.ReadU16LE();
    I.DataPacketSize = Stream.ReadU32LE();
    I.DataPointer = Stream.ReadU32LE();
    if (I.PacketType == 32 || I.PacketType == 85)
      ParseFontDescriptor(Stream, static_cast<uint16_t>(Item), I.DataPointer, I.DataPacketSize);
    FIndex.push_back(I);
    TWPDHeaderPacket P;
    P.PID = static_cast<uint16_t>(Item);
    P.PacketType = I.PacketType;
    P.PacketPosition = static_cast<int32_t>(I.DataPointer);
    P.HasChildren = (I.Flags & 1) != 0;
    HeaderPacketList.push_back(P);
  }
}

void TWordPerfectFile::ParseFontDescriptor(TStream& Stream, uint16_t PacketID, uint32_t DataPointer,
                                           uint32_t DataPacketSize) {
  const int64_t Saved = Stream.Position();
  try {
    Stream.SetPosition(DataPointer);
    if (Stream.Position() != static_cast<int64_t>(DataPointer)) throw EReadError("Stream read error");
    TWPDFontDescriptor F;
    F.PacketID = PacketID;
    F.CharacterWidth = Stream.ReadU16LE();
    F.AscenderHeight = Stream.ReadU16LE();
    F.xHeight = Stream.ReadU16LE();
    F.DescenderHeight = Stream.ReadU16LE();
    F.ItalicsAdjust = Stream.ReadU16LE();
    F.PrimaryFamilyId = Stream.ReadU8();
    F.PrimaryFamilyMemberId = Stream.ReadU8();
    F.ScriptingSystem = Stream.ReadU8();
    F.PrimaryCharacterSet = Stream.ReadU8();
    F.Width = Stream.ReadU8();
    F.Weight = Stream.ReadU8();
    F.Attributes = Stream.ReadU8();
    F.GeneralCharacteristics = Stream.ReadU8();
    F.Classification = Stream.ReadU8();
    F.FillByte = Stream.ReadU8();
    F.FontType = Stream.ReadU8();
    F.FontSourceFileType = Stream.ReadU8();
    uint16_t NameLength = Stream.ReadU16LE();
    if (NameLength > 0) {
      if (Stream.Remaining() < NameLength) throw EReadError("Stream read error");
      std::string Name = Stream.ReadBytes(NameLength);
      while (!Name.empty() && Name.back() == '\0') Name.pop_back();
      F.FontName = CodePageToWide(Name);
    }
    FontDescriptorList.push_back(std::move(F));
  } catch (const EReadError&) {
    // A descriptor running past the end of the file is left out; the
    // document text does not depend on it.
  }
  Stream.SetPosition(Saved);
}

// ---- output pieces ----

WideString TWordPerfectFile::ParagraphEnd() {
  switch (FTextFormating) {
    case tfRTF: return u"\r\n\\par ";
    // The paragraph element may not sit inside inline elements: they are
    // closed before it and opened again after it.
    case tfHTML: return FInlineTags.empty() ? WideString(u"<p></p>\r\n") : CloseInline(0) + u"<p></p>\r\n" + ReopenInline(0);
    default: return u"\r\n";
  }
}

WideString TWordPerfectFile::LineBreak() const {
  switch (FTextFormating) {
    case tfRTF: return u"\r\n\\line ";
    case tfHTML: return u"<br>\r\n";
    default: return u"\r\n";
  }
}

WideString TWordPerfectFile::PageBreak() const {
  switch (FTextFormating) {
    case tfRTF: return u"\r\n\\page ";
    case tfHTML: return u"<br>\r\n";
    default: return u"\r\n";
  }
}

void TWordPerfectFile::AppendEscaped(WideString& Out, std::u16string_view S) const {
  if (FTextFormating == tfHTML) AppendEscapedHTML(Out, S);
  else if (FTextFormating == tfRTF) AppendEscapedRTF(Out, S);
  else Out.append(S);
}

WideString TWordPerfectFile::TabChar() const { return FTextFormating == tfRTF ? u"\\tab " : u"\t"; }

// HTML inline elements are kept on a stack so that the output stays well
// nested: closing one element that is not the innermost closes and reopens
// the ones inside it.
WideString TWordPerfectFile::CloseInline(size_t Keep) {
  WideString R;
  for (size_t I = FInlineTags.size(); I > Keep; --I) R += u"</" + AsciiToWide(FInlineTags[I - 1]) + u">";
  return R;
}

WideString TWordPerfectFile::ReopenInline(size_t From) {
  WideString R;
  for (size_t I = From; I < FInlineOpen.size(); ++I) R += FInlineOpen[I];
  return R;
}

WideString TWordPerfectFile::AttributeOn(uint8_t Attribute) {
  const TAttributeMarkup* M = FindAttribute(Attribute);
  if (!M) return {};
  if (FTextFormating == tfRTF) return M->RtfOn;
  if (FTextFormating != tfHTML) return {};
  if (std::find(FInlineTags.begin(), FInlineTags.end(), M->HtmlTag) != FInlineTags.end()) return {};
  WideString Open = u"<" + AsciiToWide(M->HtmlTag) + u">";
  FInlineTags.push_back(M->HtmlTag);
  FInlineOpen.push_back(Open);
  return Open;
}

WideString TWordPerfectFile::AttributeOff(uint8_t Attribute) {
  const TAttributeMarkup* M = FindAttribute(Attribute);
  if (!M) return {};
  if (FTextFormating == tfRTF) return M->RtfOff;
  if (FTextFormating != tfHTML) return {};
  auto It = std::find(FInlineTags.begin(), FInlineTags.end(), M->HtmlTag);
  if (It == FInlineTags.end()) return {};  // never opened: nothing to close
  size_t Index = static_cast<size_t>(It - FInlineTags.begin());
  WideString R = CloseInline(Index);
  FInlineTags.erase(FInlineTags.begin() + static_cast<std::ptrdiff_t>(Index));
  FInlineOpen.erase(FInlineOpen.begin() + static_cast<std::ptrdiff_t>(Index));
  R += ReopenInline(Index);
  return R;
}

WideString TWordPerfectFile::SetFont(uint16_t FontNumber, uint16_t Size) {
  FontChanged = true;
  if (FTextFormating == tfRTF)
    return u"\\pard\\f" + Number(FontNumber) + u"\\fs" + Number(Size * 2 / 50) + u" ";
  if (FTextFormating != tfHTML) return {};
  WideString Open = u"<font size=\"" + AsciiToWide(GetHTMLFontSize(Size / 50)) + u"\">";
  auto It = std::find(FInlineTags.begin(), FInlineTags.end(), "font");
  WideString R;
  if (It != FInlineTags.end()) {
    size_t Index = static_cast<size_t>(It - FInlineTags.begin());
    R = CloseInline(Index);
    FInlineOpen[Index] = Open;
    R += ReopenInline(Index);
  } else {
    // The font goes below the attribute elements already open.
    R = CloseInline(0);
    FInlineTags.insert(FInlineTags.begin(), "font");
    FInlineOpen.insert(FInlineOpen.begin(), Open);
    R += ReopenInline(0);
  }
  return R;
}

WideString TWordPerfectFile::SetJustification(uint8_t J) {
  static const char16_t* const kRtf[] = {u"\\pard\\ql ", u"\\pard\\qj ", u"\\pard\\qc ", u"\\pard\\qr ", u"\\pard\\qj "};
  static const char* const kHtml[] = {"left", "justify", "center", "right", "justify"};
  if (J > 4) return {};
  ParagraphChanged = true;
  if (FTextFormating == tfRTF) return kRtf[J];
  if (FTextFormating != tfHTML) return {};
  WideString R = CloseInline(0);
  if (!LastJustify.empty()) R += u"</div>";
  LastJustify = kHtml[J];
  R += u"<div style=\"text-align:" + AsciiToWide(LastJustify) + u"\">";
  R += ReopenInline(0);
  return R;
}

WideString TWordPerfectFile::CloseOpenElements() {
  WideString R = CloseInline(0);
  FInlineTags.clear();
  FInlineOpen.clear();
  if (!LastJustify.empty()) R += u"</div>";
  LastJustify.clear();
  return R;
}

void TWordPerfectFile::Finish(WideString& Out) {
  if (FTextFormating == tfHTML) Out += CloseOpenElements();
  Out += GetTextFinish();
  AddText(Out, FText.get());
}

// ---- WordPerfect 6 and later ----

namespace {

// The part of a variable-length group header after its code, subgroup and
// size: the flags byte, the prefix-ID list when flag bit 7 is set, and the
// size of the non-deletable data.
void SkipGroupPrefix(TStream& S) {
  uint8_t Flags = S.ReadU8();
  if (Flags & 0x80) {
    uint8_t Count = S.ReadU8();
    Skip(S, 2 * static_cast<int64_t>(Count));
  }
  Skip(S, 2);
}

}  // namespace

WideString TWordPerfectFile::ProcessSysCharacter(TStream& Stream, uint8_t Code) {
  if (FInNoteMark && (Code == 0x87 || Code == 0xCC || (Code >= 0xB4 && Code <= 0xC7) || Code == 0xD0))
    FInNoteMark = false;  // a note without its closing group ends with its paragraph
  const bool Show = !UndoOn && !FInNoteMark;
  if (Code < 0x80) return {};  // 0, space, DEL and text inside undo data
  if (Code <= 0xCF) {
    switch (Code) {
      case 0x80:  // soft space
      case 0x81:  // hard space
        return Show ? u" " : u"";
      case 0x84:  // hard hyphen
        return Show ? u"-" : u"";
      case 0x87:  // dormant hard return
      case 0xCC:  // hard end of line
        return ParagraphEnd();
      case 0xB4:  // deletable hard end of page
      case 0xC7:  // hard end of page
        return Show ? PageBreak() : u"";
      case 0xB5: case 0xB6: case 0xB7: case 0xB8: case 0xB9:  // deletable hard returns
      case 0xBD: case 0xBE: case 0xBF:                        // table off
      case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC4: case 0xC5:  // table rows
      case 0xC8: case 0xC9: case 0xCA: case 0xCB:             // hard end of column / line at column
        return Show ? ParagraphEnd() : u"";
      case 0xBA: case 0xBB: case 0xBC:  // deletable soft returns
        return Show ? u" " : u"";
      case 0xC6:  // table cell
        return Show ? TabChar() : u"";
      case 0xCD: case 0xCE: case 0xCF:  // soft end of line
        return Show ? LineBreak() : u"";
      default:
        return {};
    }
  }
  if (Code >= 0xF0) {
    if (Code == 0xFF) return {};
    const int64_t Start = Stream.Position() - 1;
    WideString R;
    switch (Code) {
      case 0xF0: {
        uint8_t N = Stream.ReadU8();
        uint8_t Set = Stream.ReadU8();
        if (Stream.ReadU8() != 0xF0) throw Exception(kBadExtendedChar);
        if (Show) AppendEscaped(R, WP6CharToUnicode(Set, N));
        return R;
      }
      case 0xF1: {
        uint8_t Type = Stream.ReadU8();
        if (Type == 0) UndoOn = true;
        else if (Type == 1) UndoOn = false;
        break;
      }
      case 0xF2:
        if (Show) R = AttributeOn(Stream.ReadU8());
        break;
      case 0xF3:
        if (Show) R = AttributeOff(Stream.ReadU8());
        break;
      default:
        break;
    }
    Stream.SetPosition(Start);
    Skip(Stream, kWP6FixedSize[Code - 0xF0]);
    return R;
  }

  // Variable-length groups 0xD0..0xEF: code, subgroup, a size counting the
  // whole group, then the group's data.
  const int64_t Start = Stream.Position() - 1;
  const uint8_t Sub = Stream.ReadU8();
  const uint16_t Size = Stream.ReadU16LE();
  const int64_t End = Start + std::max<int64_t>(Size, 4);
  WideString R;
  switch (Code) {
    case 0xD0:  // end of line / page / table cell
      if (!Show) break;
      if ((Sub >= 1 && Sub <= 3) || (Sub >= 20 && Sub <= 22)) R = LineBreak();
      else if ((Sub >= 4 && Sub <= 6) || (Sub >= 23 && Sub <= 25)) R = ParagraphEnd();
      else if (Sub == 7) R = u" ";
      else if (Sub == 9 || Sub == 28) R = PageBreak();
      else if (Sub == 10) R = TabChar();                     // table cell
      else if (Sub >= 11 && Sub <= 19) R = ParagraphEnd();  // table row, table off
      break;
    case 0xD2:  // column group: left and right margins
      if (Sub <= 1) {
        SkipGroupPrefix(Stream);
        uint16_t V = Stream.ReadU16LE();
        ParagraphChanged = true;
        if (Show && FTextFormating == tfRTF) R = (Sub == 0 ? u"\\pard\\fi" : u"\\pard\\ri") + Number(V / 1200) + u" ";
      } else if (Sub == 2) {
        ParagraphChanged = true;
      }
      break;
    case 0xD3:  // paragraph group
      SkipGroupPrefix(Stream);
      if (Sub == 5 && Show) R = SetJustification(Stream.ReadU8());
      R += FTextFormating == tfHTML ? u"<br>\r\n" : u"\r\n";
      break;
    case 0xD4:  // character group: font face and size
      if (Sub == 26 || Sub == 27) {
        Skip(Stream, 1 + 2 + 2 + 2 + 2);
        uint16_t Font = Stream.ReadU16LE();
        uint16_t PointSize = Stream.ReadU16LE();
        R = SetFont(Font, PointSize);
      }
      break;
    case 0xD6:    // header/footer group: its text is the packet it names
    case 0xD7: {  // footnote/endnote group: on (the packet), the mark, off
      const uint8_t Flags = Stream.ReadU8();
      uint16_t PID = 0;
      if (Flags & 0x80) {
        const uint8_t Count = Stream.ReadU8();
        if (Count > 0) PID = Stream.ReadU16LE();
      }
      if (UndoOn) break;
      if (Code == 0xD6) {
        if (Sub <= 3 && PID != 0) {
          WideString Text = ReadWP6SubDocument(PID, Sub <= 1 ? "header" : "footer");
          AddPartText(std::move(Text), Sub <= 1 ? FHeaders : FFooters);
        }
      } else if ((Sub == 0 || Sub == 2) && !FInNoteMark) {
        FInNoteMark = true;
        FNotePID = PID;
        FNoteIsEndnote = Sub == 2;
      } else if ((Sub == 1 || Sub == 3) && FInNoteMark) {
        FInNoteMark = false;
        if (FNotePID != 0) {
          WideString Text = ReadWP6SubDocument(FNotePID, FNoteIsEndnote ? "endnote" : "footnote");
          AddPartText(std::move(Text), FNoteIsEndnote ? FEndnotes : FFootnotes);
        }
      }
      break;
    }
    case 0xDB:  // increment / decrement number
    case 0xDC:
      R = FTextFormating == tfHTML ? u"<br>\r\n" : u"\r\n";
      break;
    case 0xDF: {  // box group: always carries prefix IDs
      Stream.ReadU8();  // flags
      if (Stream.ReadU8() == 0) throw Exception(kBadNumPIDs);
      break;
    }
    case 0xE0:  // tab group
      if (!Show || Sub >= 216) break;
      switch (Sub & 248) {
        case 0: case 8: case 16: case 32: case 48: case 56: case 72: case 80: case 144: case 208:
          R = FTextFormating == tfRTF ? u"\\pard\\tab " : u"\t";
          break;
        case 64:
          R = FTextFormating == tfRTF ? u"\\pard\\qc " : u"\t";
          break;
        case 128:
          R = FTextFormating == tfRTF ? u"\\pard\\qr " : u"\t";
          break;
        default:
          break;
      }
      break;
    default:  // every other group carries no text of the main document
      break;
  }
  Stream.SetPosition(std::min(End, Stream.Size()));
  return R;
}

void TWordPerfectFile::ReadWP6Document(TStream& Stream) {
  ReadIndex(Stream);
  // The stream is read once; text bytes are taken from the buffer and the
  // function codes read their data through a view of it.
  std::string Holder;
  const std::string_view Data = StreamBytes(Stream, Holder);
  FFile = Data;
  FPacketRead.assign(FIndex.size(), false);
  if (FParseItems.Contains(wpiSummaryInformation)) ReadWP6Summary();
  if (!FParseItems.Contains(wpiText)) {
    FFile = {};
    return;
  }
  WideString Out = GetTextStart();
  const size_t Limit = FMaxTextLength > 0 ? Out.size() + static_cast<size_t>(FMaxTextLength) : SIZE_MAX;
  const size_t End = std::min<size_t>(Header.DocumentEnd, Data.size());
  Header.DocumentEnd = static_cast<uint32_t>(End);
  Out.reserve(Out.size() + End);
  InterpretWP6(Data, Header.DocumentPointerPosition, End, Out, Limit);
  FFile = {};
  Finish(Out);
}

void TWordPerfectFile::InterpretWP6(std::string_view Data, size_t From, size_t To, WideString& Out, size_t Limit) {
  auto View = TMemoryStream::View(Data.substr(0, To));
  const auto* P = reinterpret_cast<const uint8_t*>(Data.data());
  size_t I = From;
  try {
    while (I < To && !IsCancelExtract && Out.size() < Limit) {
      const uint8_t B = P[I++];
      const bool Show = !UndoOn && !FInNoteMark;
      if (Show && B >= 33 && B <= 126) {
        const char16_t C = B;
        if (FTextFormating == tfPlainText) Out.push_back(C);
        else AppendEscaped(Out, std::u16string_view(&C, 1));
      } else if (Show && B >= 1 && B <= 31) {
        const char16_t C = WP6DefaultExtendedChar(B);
        AppendEscaped(Out, std::u16string_view(&C, 1));
      } else if (B == 0x80 && Show) {
        Out.push_back(u' ');  // soft space, the most frequent code
      } else if (B < 0x80) {
        // text of an undone edit or of a note's mark
      } else {
        View->SetPosition(static_cast<int64_t>(I));
        Out += ProcessSysCharacter(*View, B);
        I = static_cast<size_t>(View->Position());
      }
    }
  } catch (const EReadError&) {
    // A function group cut off by the end of the file ends the text; what
    // was read before it is kept.
  }
}

// The document summary packet: groups of a 2-byte length (the whole
// group), a 2-byte tag, 2 bytes, the field's name and then its value, both
// strings of 2-byte WordPerfect characters (number, then character set)
// ending with 0; date fields hold year (2 bytes), month, day, hour,
// minute, second instead of a string value.
void TWordPerfectFile::ReadWP6Summary() {
  constexpr uint8_t kSummaryPacket = 0x12;
  const TWPDIndexItem* Item = nullptr;
  for (const TWPDIndexItem& I : FIndex)
    if (I.PacketType == kSummaryPacket) {
      Item = &I;
      break;
    }
  if (!Item || Item->DataPacketSize == 0) return;
  const char* const kCut = "the document summary is damaged or cut short; the fields read before it are kept";
  if (Item->DataPointer >= FFile.size()) {
    AddWarning(kCut);
    return;
  }
  std::string_view Packet = FFile.substr(Item->DataPointer, Item->DataPacketSize);
  if (Packet.size() < Item->DataPacketSize) AddWarning(kCut);
  auto ReadString = [&](std::string_view G, size_t& At) {
    WideString S;
    while (At + 2 <= G.size()) {
      const uint8_t N = static_cast<uint8_t>(G[At]), Set = static_cast<uint8_t>(G[At + 1]);
      At += 2;
      if (N == 0 && Set == 0) break;
      S += WP6CharToUnicode(Set, N);
    }
    return S;
  };
  size_t Pos = 0;
  while (Pos + 6 <= Packet.size()) {
    const uint16_t Length = le::Get16(Packet, Pos);
    if (Length == 0) break;  // the end of the groups
    if (Length < 6 || Length > Packet.size() - Pos) {
      AddWarning(kCut);
      break;
    }
    const std::string_view G = Packet.substr(Pos, Length);
    Pos += Length;
    const uint16_t Tag = le::Get16(G, 2);
    size_t At = 6;
    ReadString(G, At);  // the field's name as shown
    if (Tag == 14 || Tag == 39) {  // creation date, revision date
      if (At + 7 > G.size()) continue;
      const int Year = le::Get16(G, At), Month = static_cast<uint8_t>(G[At + 2]), Day = static_cast<uint8_t>(G[At + 3]),
                Hour = static_cast<uint8_t>(G[At + 4]), Minute = static_cast<uint8_t>(G[At + 5]),
                Second = static_cast<uint8_t>(G[At + 6]);
      if (Year < 1900 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > 31 || Hour > 23 || Minute > 59 ||
          Second > 59)
        continue;
      try {
        (Tag == 14 ? FSummary.Created : FSummary.LastSaved) = EncodeDateTime(Year, Month, Day, Hour, Minute, Second);
      } catch (const Exception&) {
        // a day the month does not have
      }
      continue;
    }
    WideString Value = ReadString(G, At);
    if (Value.empty()) continue;
    switch (Tag) {
      case 1: FSummary.Comments = std::move(Value); break;   // abstract
      case 5: FSummary.Author = std::move(Value); break;     // author
      case 10: FSummary.Category = std::move(Value); break;  // category
      case 17: FSummary.Title = std::move(Value); break;     // descriptive name
      case 26: FSummary.Keywords = std::move(Value); break;  // keywords
      case 46: FSummary.Subject = std::move(Value); break;   // subject
      case 48: FSummary.LastAuthor = std::move(Value); break;  // typist
      case 41: FSummary.RevNumber = std::move(Value); break;   // revision number
      default: break;
    }
  }
}

// A general-text packet: a 2-byte count of text blocks, 4 bytes, a 4-byte
// size per block, then the blocks one after the other: a document area of
// its own.
WideString TWordPerfectFile::ReadWP6SubDocument(uint16_t PID, const char* What) {
  constexpr uint8_t kTextPacket = 0x08;
  if (FSubDepth > 0 || PID == 0 || PID > FIndex.size() || FPacketRead[PID - 1]) return {};
  FPacketRead[PID - 1] = true;
  const TWPDIndexItem& Item = FIndex[PID - 1];
  if (Item.PacketType != kTextPacket) return {};
  const std::string Cut = std::string("the text of a ") + What + " runs past the end of the file; it is cut there";
  if (Item.DataPointer >= FFile.size()) {
    AddWarning(Cut);
    return {};
  }
  std::string_view Packet = FFile.substr(Item.DataPointer, Item.DataPacketSize);
  bool Short = Packet.size() < Item.DataPacketSize;
  if (Packet.size() < 6) {
    AddWarning(Cut);
    return {};
  }
  const uint16_t Blocks = le::Get16(Packet, 0);
  const size_t TextStart = 6 + 4 * static_cast<size_t>(Blocks);
  if (TextStart > Packet.size()) {
    AddWarning(Cut);
    return {};
  }
  uint64_t Total = 0;
  for (size_t K = 0; K < Blocks; ++K) Total += le::Get32(Packet, 6 + 4 * K);
  std::string_view Text = Packet.substr(TextStart);
  if (Total > Text.size()) Short = true;
  else Text = Text.substr(0, static_cast<size_t>(Total));
  if (Short) AddWarning(Cut);
  if (Text.empty() || !Budget().Charge(wkDecoded, Text.size())) return {};

  // The sub-document is read as plain text with its own state.
  const TMSTextFormating SavedForm = FTextFormating;
  const bool SavedUndo = UndoOn, SavedMark = FInNoteMark;
  auto SavedTags = std::move(FInlineTags);
  auto SavedOpen = std::move(FInlineOpen);
  const std::string SavedJustify = LastJustify;
  FTextFormating = tfPlainText;
  UndoOn = false;
  FInNoteMark = false;
  FInlineTags.clear();
  FInlineOpen.clear();
  LastJustify.clear();
  ++FSubDepth;
  WideString Out;
  try {
    InterpretWP6(Text, 0, Text.size(), Out, SIZE_MAX);
  } catch (const Exception&) {
    AddWarning(std::string("the text of a ") + What + " is damaged; the text before the damage is kept");
  }
  --FSubDepth;
  FTextFormating = SavedForm;
  UndoOn = SavedUndo;
  FInNoteMark = SavedMark;
  FInlineTags = std::move(SavedTags);
  FInlineOpen = std::move(SavedOpen);
  LastJustify = SavedJustify;
  return Out;
}

// ---- WordPerfect 5.x ----

void TWordPerfectFile::ReadWP5Document(TStream& Stream) {
  if (!FParseItems.Contains(wpiText)) return;
  WideString Out = GetTextStart();
  const size_t Limit = FMaxTextLength > 0 ? Out.size() + static_cast<size_t>(FMaxTextLength) : SIZE_MAX;
  std::string Holder;
  const std::string_view Data = StreamBytes(Stream, Holder);
  InterpretWP5(Data, Header.DocumentPointerPosition, Data.size(), Out, Limit);
  Finish(Out);
}

void TWordPerfectFile::InterpretWP5(std::string_view Data, size_t From, size_t N, WideString& Out, size_t Limit) {
  const auto* P = reinterpret_cast<const uint8_t*>(Data.data());
  for (size_t I = From; I < N && Out.size() < Limit && !IsCancelExtract; ++I) {
    const uint8_t B = P[I];
    if (B >= 0x20 && B <= 0x7E) {
      char16_t C = B;
      AppendEscaped(Out, std::u16string_view(&C, 1));
      continue;
    }
    if (B < 0x20) {
      switch (B) {
        case 0x09: Out += TabChar(); break;
        case 0x0A: Out += ParagraphEnd(); break;        // hard return
        case 0x0B: case 0x0D: Out += u" "; break;       // soft page, soft return
        case 0x0C: Out += PageBreak(); break;           // hard page
        default: break;
      }
      continue;
    }
    if (B <= 0xBF) {
      switch (B) {
        case 0x8C: case 0x90: case 0x99: Out += ParagraphEnd(); break;  // hard returns
        case 0x93: case 0x94: case 0x95: case 0xA0: Out += u" "; break;  // invisible returns, hard space
        case 0xA9: case 0xAA: case 0xAB: Out += u"-"; break;             // hard hyphen
        default: break;
      }
      continue;
    }
    if (B <= 0xCF) {
      // Fixed-length function: it ends with its own code byte; a code byte
      // that does not close properly is taken as a lone byte.
      const size_t Size = kWP5FixedSize[B - 0xC0];
      if (I + Size > N || P[I + Size - 1] != B) continue;
      switch (B) {
        case 0xC0: AppendEscaped(Out, WP5CharToUnicode(P[I + 2], P[I + 1])); break;
        case 0xC1: case 0xC2: Out += TabChar(); break;  // tab, indent
        case 0xC3: Out += AttributeOn(P[I + 1]); break;
        case 0xC4: Out += AttributeOff(P[I + 1]); break;
        default: break;
      }
      I += Size - 1;
      continue;
    }
    if (B == 0xFF) continue;
    // Variable-length function: code, subgroup, size of what follows the
    // size word; the group ends with the size, the subgroup and the code
    // once more.
    if (I + 4 > N) continue;
    const uint8_t Sub = P[I + 1];
    const size_t Size = P[I + 2] | (P[I + 3] << 8);
    const size_t Last = I + 4 + Size;
    if (((B == 0xD5 && Sub <= 3) || (B == 0xD6 && Sub <= 1)) && Size >= 4 && Last > N) {
      // A note or running head cut off by the end of the file: its text
      // up to there, and nothing after it.
      ReadWP5SubDocument(Data, I, Last);
      break;
    }
    if (Size < 4 || Last > N || P[Last - 1] != B || P[Last - 2] != Sub ||
        static_cast<size_t>(P[Last - 4] | (P[Last - 3] << 8)) != Size)
      continue;
    if (B == 0xDC || B == 0xDD) Out += ParagraphEnd();  // table row / end of table
    else if (B == 0xD5 || B == 0xD6) ReadWP5SubDocument(Data, I, Last);
    I = Last - 1;
  }
}

// Footnote (subgroup 0): flags, 2-byte number, a count C of continuation
// pages, 2 * (C + 1) + 9 bytes, then the note's text. Endnote (subgroup 1):
// flags, 2-byte number, 4 bytes, the text. Header/footer (subgroups 0..3
// of 0xD5): 7 bytes, the pages it occurs on (0: discontinued), 10 bytes,
// the text. The group's last 4 bytes (size, subgroup, code) follow.
void TWordPerfectFile::ReadWP5SubDocument(std::string_view Data, size_t Start, size_t Last) {
  if (FSubDepth > 0) return;
  const auto* P = reinterpret_cast<const uint8_t*>(Data.data());
  const uint8_t Code = P[Start], Sub = P[Start + 1];
  const bool Complete = Last <= Data.size();
  const size_t TextEnd = Complete ? Last - 4 : Data.size();
  size_t TextStart;
  TWideStrings* List;
  const char* What;
  if (Code == 0xD6) {
    if (Sub > 1) return;
    List = Sub == 0 ? &FFootnotes : &FEndnotes;
    What = Sub == 0 ? "footnote" : "endnote";
    if (Sub == 0) {
      if (Start + 8 > TextEnd) return;
      TextStart = Start + 8 + 2 * (static_cast<size_t>(P[Start + 7]) + 1) + 9;
    } else {
      TextStart = Start + 4 + 7;
    }
  } else {
    if (Sub > 3) return;
    List = Sub <= 1 ? &FHeaders : &FFooters;
    What = Sub <= 1 ? "header" : "footer";
    if (Start + 12 > TextEnd || P[Start + 11] == 0) return;
    TextStart = Start + 22;
  }
  if (!Complete) AddWarning(std::string("the text of a ") + What + " runs past the end of the file; it is cut there");
  if (TextStart >= TextEnd || !Budget().Charge(wkDecoded, TextEnd - TextStart)) return;
  const TMSTextFormating SavedForm = FTextFormating;
  auto SavedTags = std::move(FInlineTags);
  auto SavedOpen = std::move(FInlineOpen);
  FTextFormating = tfPlainText;
  FInlineTags.clear();
  FInlineOpen.clear();
  ++FSubDepth;
  WideString Out;
  InterpretWP5(Data, TextStart, TextEnd, Out, SIZE_MAX);
  --FSubDepth;
  FTextFormating = SavedForm;
  FInlineTags = std::move(SavedTags);
  FInlineOpen = std::move(SavedOpen);
  AddPartText(std::move(Out), *List);
}



// ---- WordPerfect 4.2 ----

void TWordPerfectFile::ReadWP42Document(TStream& Stream) {
  if (!FParseItems.Contains(wpiText)) return;
  WideString Out = GetTextStart();
  const size_t Limit = FMaxTextLength > 0 ? Out.size() + static_cast<size_t>(FMaxTextLength) : SIZE_MAX;
  std::string Holder;
  const std::string_view Data = StreamBytes(Stream, Holder);
  const auto* P = reinterpret_cast<const uint8_t*>(Data.data());
  const size_t N = Data.size();
  for (size_t I = 0; I < N && Out.size() < Limit && !IsCancelExtract; ++I) {
    const uint8_t B = P[I];
    if (B >= 0x20 && B <= 0x7E) {
      char16_t C = B;
      AppendEscaped(Out, std::u16string_view(&C, 1));
    } else if (B < 0x20) {
      if (B == 0x09) Out += TabChar();
      else if (B == 0x0A) Out += ParagraphEnd();
      else if (B == 0x0D) Out += u" ";
      else if (B == 0x0C) Out += PageBreak();
    } else if (B <= 0xBF) {
      if (B == 0xA0) Out += u" ";
      else if (B == 0xA9) Out += u"-";
    } else if (B != 0xFF) {
      const uint8_t Size = kWP42GroupSize[B - 0xC0];
      if (Size == 0) {
        const void* Close = I + 1 < N ? std::memchr(P + I + 1, B, N - I - 1) : nullptr;
        if (!Close) break;
        I = static_cast<size_t>(static_cast<const uint8_t*>(Close) - P);
      } else if (I + Size <= N && P[I + Size - 1] == B) {
        I += Size - 1;
      }
    }
  }
  Finish(Out);
}

}  // namespace docsift
