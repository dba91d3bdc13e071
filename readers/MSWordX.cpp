#include "readers/MSWordX.h"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "archive/DetectProbe.h"
#include "archive/Embeddings.h"
#include "archive/QDWZipFile.h"
#include "output/ReaderOutput.h"
#include "framework/MSWordCnst.h"
#include "framework/QDWUtils.h"
#include "readers/OfficeCrypto.h"
#include "readers/OfficePackage.h"
#include "xml/QDWXML.h"

#include "archive/OleStorage.h"

namespace docsift {

namespace {

// What an element means to the text. Elements not in the table are skipped
// with their content (properties, field instructions, bookmarks, drawings
// without text...).
enum TTag : uint8_t {
  tgSkip,
  tgContainer,  // wanted only for the runs inside it
  tgP,
  tgT,
  tgR,
  tgRPr,
  tgVanish,
  tgDel,
  tgIns,
  tgTbl,
  tgTr,
  tgTc,
  tgHeaderRef,
  tgFooterRef,
  tgTab,
  tgBr,
  tgPPr,
  tgPStyle,
  tgSectPr,
  tgSym,
  tgNoBreakHyphen,
  tgSoftHyphen,
  tgNote,
  tgTextBox,
  tgFramePr,
  tgFldSimple,
  tgFldChar,
  tgInstrText,
  tgBold,
  tgItalic,
  tgUnderline,
  tgVertAlign,
  tgNumPr,
  tgILvl,
  tgNumId,
  tgOutline,
  tgTcPr,
  tgGridSpan,
  tgNoteRef,
  tgHyperlink,
};

const std::unordered_map<std::u16string_view, TTag>& TagMap() {
  static const std::unordered_map<std::u16string_view, TTag> Map = {
      {u"w:p", tgP},
      {u"w:t", tgT},
      {u"m:t", tgT},
      {u"w:delText", tgT},
      {u"w:r", tgR},
      {u"m:r", tgR},
      {u"w:rPr", tgRPr},
      {u"w:vanish", tgVanish},
      {u"w:del", tgDel},
      {u"w:moveFrom", tgDel},
      {u"w:ins", tgIns},
      {u"w:moveTo", tgIns},
      {u"w:tbl", tgTbl},
      {u"w:tr", tgTr},
      {u"w:tc", tgTc},
      {u"w:headerReference", tgHeaderRef},
      {u"w:footerReference", tgFooterRef},
      {u"w:tab", tgTab},
      {u"w:ptab", tgTab},
      {u"w:br", tgBr},
      {u"w:cr", tgBr},
      {u"w:pPr", tgPPr},
      {u"w:pStyle", tgPStyle},
      {u"w:sectPr", tgSectPr},
      {u"w:sym", tgSym},
      {u"w:noBreakHyphen", tgNoBreakHyphen},
      {u"w:softHyphen", tgSoftHyphen},
      {u"w:footnote", tgNote},
      {u"w:endnote", tgNote},
      {u"w:txbxContent", tgTextBox},
      {u"w:framePr", tgFramePr},
      {u"w:fldSimple", tgFldSimple},
      {u"w:fldChar", tgFldChar},
      {u"w:instrText", tgInstrText},
      {u"w:b", tgBold},
      {u"w:i", tgItalic},
      {u"w:u", tgUnderline},
      {u"w:vertAlign", tgVertAlign},
      {u"w:numPr", tgNumPr},
      {u"w:ilvl", tgILvl},
      {u"w:numId", tgNumId},
      {u"w:outlineLvl", tgOutline},
      {u"w:tcPr", tgTcPr},
      {u"w:gridSpan", tgGridSpan},
      {u"w:footnoteReference", tgNoteRef},
      {u"w:endnoteReference", tgNoteRef},
      {u"w:hyperlink", tgHyperlink},
      // Containers whose runs are wanted.
      {u"w:document", tgContainer},
      {u"w:body", tgContainer},
      {u"w:hdr", tgContainer},
      {u"w:ftr", tgContainer},
      {u"w:footnotes", tgContainer},
      {u"w:endnotes", tgContainer},
      {u"w:comments", tgContainer},
      {u"w:comment", tgContainer},
      {u"w:smartTag", tgContainer},
      {u"w:customXml", tgContainer},
      {u"w:sdt", tgContainer},
      {u"w:sdtContent", tgContainer},
      {u"w:dir", tgContainer},
      {u"w:bdo", tgContainer},
      {u"w:ruby", tgContainer},
      {u"w:rubyBase", tgContainer},
      {u"mc:AlternateContent", tgContainer},
      {u"mc:Choice", tgContainer},
      {u"w:drawing", tgContainer},
      {u"wp:anchor", tgContainer},
      {u"wp:inline", tgContainer},
      {u"a:graphic", tgContainer},
      {u"a:graphicData", tgContainer},
      {u"wps:wsp", tgContainer},
      {u"wps:txbx", tgContainer},
      {u"wpg:wgp", tgContainer},
      {u"wpg:grpSp", tgContainer},
      {u"wpc:wpc", tgContainer},
      {u"w:pict", tgContainer},
      {u"v:shape", tgContainer},
      {u"v:rect", tgContainer},
      {u"v:roundrect", tgContainer},
      {u"v:oval", tgContainer},
      {u"v:group", tgContainer},
      {u"v:textbox", tgContainer},
      {u"m:oMathPara", tgContainer},
      {u"m:oMath", tgContainer},
  };
  return Map;
}

bool IsFalse(std::u16string_view V) { return V == u"0" || V == u"false" || V == u"off"; }

// The first word of a field instruction, upper-cased ("FILENAME").
std::string FieldKeyword(std::u16string_view Instr) {
  size_t B = 0;
  while (B < Instr.size() && Instr[B] <= u' ') ++B;
  std::string K;
  for (size_t I = B; I < Instr.size() && Instr[I] > u' ' && K.size() < 32; ++I)
    K.push_back(static_cast<char>(Instr[I] >= u'a' && Instr[I] <= u'z' ? Instr[I] - 32 : Instr[I] & 0x7F));
  return K;
}

}  // namespace

// Paragraph styles and list definitions of the package (styles.xml,
// numbering.xml): what makes a paragraph a heading or a list item.
struct TMSWordXDocument::TLayout {
  struct TStyle {
    WideString BasedOn;
    int Heading = 0;  // 1..9 from the outline level or a heading name
    int NumId = -1, ILvl = -1;
    int NameLevel = 0;  // "List Bullet 2" -> 1: the nesting its name says
  };
  struct TLevel {
    WideString Format = u"decimal", Text;
    int Start = 1;
  };
  std::unordered_map<WideString, TStyle> Styles;
  std::unordered_map<WideString, std::vector<TLevel>> Abstract;  // abstractNumId -> 9 levels
  std::unordered_map<int, WideString> Nums;                       // numId -> abstractNumId
  std::unordered_map<int, std::array<int, 9>> Counters;          // numId -> last number per level (0 = none)
  // The parts, read when first needed (while the package is loaded).
  std::function<std::string()> StylesXml, NumberingXml;
  bool StylesRead = false, NumberingRead = false;

  // The heading level of a style along its basedOn chain (0: none).
  int HeadingOf(const WideString& Id) const {
    const WideString* Cur = &Id;
    for (int Guard = 0; Guard < 16 && !Cur->empty(); ++Guard) {
      auto It = Styles.find(*Cur);
      if (It == Styles.end()) return 0;
      if (It->second.Heading) return It->second.Heading;
      Cur = &It->second.BasedOn;
    }
    return 0;
  }
  // The list numbering a style carries, along its basedOn chain.
  bool NumberingOf(const WideString& Id, int& NumId, int& ILvl) const {
    const WideString* Cur = &Id;
    for (int Guard = 0; Guard < 16 && !Cur->empty(); ++Guard) {
      auto It = Styles.find(*Cur);
      if (It == Styles.end()) return false;
      if (It->second.NumId >= 0) {
        NumId = It->second.NumId;
        // Styles of one list per level ("List Bullet 2") nest by name.
        ILvl = It->second.ILvl >= 0 ? It->second.ILvl : Styles.at(Id).NameLevel;
        return true;
      }
      Cur = &It->second.BasedOn;
    }
    return false;
  }
  const TLevel* LevelOf(int NumId, int ILvl) const {
    auto N = Nums.find(NumId);
    if (N == Nums.end()) return nullptr;
    auto A = Abstract.find(N->second);
    if (A == Abstract.end() || ILvl < 0 || ILvl >= 9) return nullptr;
    return &A->second[static_cast<size_t>(ILvl)];
  }
};

namespace {

int ToLevel(const WideString& V, int Max) {
  if (V.empty() || V.size() > 2) return -1;
  int N = 0;
  for (char16_t C : V) {
    if (C < u'0' || C > u'9') return -1;
    N = N * 10 + (C - u'0');
  }
  return N <= Max ? N : -1;
}

int ToNumber(const WideString& V) {
  if (V.empty() || V.size() > 9) return -1;
  int N = 0;
  for (char16_t C : V) {
    if (C < u'0' || C > u'9') return -1;
    N = N * 10 + (C - u'0');
  }
  return N;
}

// A list number in a numbering format ("lowerRoman" 4 -> "iv").
WideString FormatNumber(int N, std::u16string_view Format) {
  auto Roman = [](int V, bool Upper) {
    static const int Values[] = {1000, 900, 500, 400, 100, 90, 50, 40, 10, 9, 5, 4, 1};
    static const char* const Lower[] = {"m", "cm", "d", "cd", "c", "xc", "l", "xl", "x", "ix", "v", "iv", "i"};
    std::string R;
    V = std::clamp(V, 1, 3999);
    for (int I = 0; I < 13; ++I)
      while (V >= Values[I]) {
        R += Lower[I];
        V -= Values[I];
      }
    if (Upper)
      for (char& C : R) C = static_cast<char>(C - 32);
    return AsciiToWide(R);
  };
  auto Letters = [](int V, bool Upper) {
    // a..z, then aa..zz, as word processors count.
    V = std::clamp(V, 1, 780);
    char16_t C = static_cast<char16_t>((Upper ? u'A' : u'a') + (V - 1) % 26);
    return WideString(static_cast<size_t>((V - 1) / 26 + 1), C);
  };
  if (Format == u"lowerRoman") return Roman(N, false);
  if (Format == u"upperRoman") return Roman(N, true);
  if (Format == u"lowerLetter") return Letters(N, false);
  if (Format == u"upperLetter") return Letters(N, true);
  WideString D = AsciiToWide(std::to_string(N));
  if (Format == u"decimalZero" && N < 10) D.insert(0, 1, u'0');
  return D;
}

bool IsHeadingName(std::u16string_view Name, int& Level) {
  // "heading 1" (any case), "Title".
  if (Name == u"Title" || Name == u"title") {
    Level = 1;
    return true;
  }
  if (Name.size() != 9 && Name.size() != 10) return false;
  static const char16_t Prefix[] = u"heading ";
  for (size_t I = 0; I < 8; ++I) {
    char16_t C = Name[I];
    if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C + 32);
    if (C != Prefix[I]) return false;
  }
  int N = ToLevel(WideString(Name.substr(8)), 9);
  if (N < 1) return false;
  Level = N;
  return true;
}

}  // namespace

void TMSWordXDocument::ReadStyles() {
  TLayout& L = *FLayout;
  std::string StylesBytes, NumberingBytes;
  if (!L.StylesRead && L.StylesXml) StylesBytes = L.StylesXml();
  if (!L.NumberingRead && L.NumberingXml) NumberingBytes = L.NumberingXml();
  std::string_view Styles = StylesBytes, Numbering = NumberingBytes;
  if (!Styles.empty()) {
    TLayout::TStyle* Cur = nullptr;
    TQDXMLEngine E;
    E.OnTag = [&](TQDXMLEngine*, TQDXMLItem* Parent, std::u16string_view Name, std::u16string_view,
                  std::u16string_view Attrs, bool& Accept) {
      // Only what says heading or list is looked at; run properties, table
      // styles and the long latent-style list are skipped whole.
      if (Name != u"w:style" && Name != u"w:name" && Name != u"w:basedOn" && Name != u"w:pPr" &&
          Name != u"w:outlineLvl" && Name != u"w:numPr" && Name != u"w:numId" && Name != u"w:ilvl" &&
          !(Parent && Parent->TagName() == u"?xml")) {
        Accept = false;
        return;
      }
      if (Name == u"w:style") {
        Cur = nullptr;
        if (GetXMLAttribute(Attrs, u"w:type") == u"paragraph" && L.Styles.size() < 100000)
          Cur = &L.Styles[GetXMLAttribute(Attrs, u"w:styleId")];
        return;
      }
      if (!Cur) return;
      if (Name == u"w:name") {
        int Level = 0;
        WideString StyleName = GetXMLAttribute(Attrs, u"w:val");
        if (!Cur->Heading && IsHeadingName(StyleName, Level)) Cur->Heading = Level;
        if (StyleName.size() > 6 && StyleName.rfind(u"List ", 0) == 0 && StyleName[StyleName.size() - 2] == u' ' &&
            StyleName.back() >= u'2' && StyleName.back() <= u'9')
          Cur->NameLevel = StyleName.back() - u'1';
      } else if (Name == u"w:basedOn") {
        Cur->BasedOn = GetXMLAttribute(Attrs, u"w:val");
      } else if (Name == u"w:outlineLvl") {
        int V = ToLevel(GetXMLAttribute(Attrs, u"w:val"), 9);
        if (V >= 0 && V < 9) Cur->Heading = V + 1;
      } else if (Name == u"w:numId") {
        Cur->NumId = ToNumber(GetXMLAttribute(Attrs, u"w:val"));
      } else if (Name == u"w:ilvl") {
        Cur->ILvl = std::max(0, ToLevel(GetXMLAttribute(Attrs, u"w:val"), 8));
      }
    };
    E.OnAfterTag = [](TQDXMLEngine*, TQDXMLItem*& Node, bool&) { TQDXMLItem::Free(Node); };
    try {
      E.LoadFromBytes(Styles);
    } catch (const Exception&) {
    }
  }
  if (!Numbering.empty()) {
    std::vector<TLayout::TLevel>* Abs = nullptr;
    TLayout::TLevel* Lvl = nullptr;
    int Num = -1;
    TQDXMLEngine E;
    E.OnTag = [&](TQDXMLEngine*, TQDXMLItem* Parent, std::u16string_view Name, std::u16string_view,
                  std::u16string_view Attrs, bool& Accept) {
      // Only the numbers' formats and starts are looked at; picture
      // bullets and paragraph and run properties are skipped whole.
      if (Name != u"w:abstractNum" && Name != u"w:num" && Name != u"w:abstractNumId" && Name != u"w:lvl" &&
          Name != u"w:start" && Name != u"w:numFmt" && Name != u"w:lvlText" &&
          !(Parent && Parent->TagName() == u"?xml")) {
        Accept = false;
        return;
      }
      if (Name == u"w:abstractNum") {
        Num = -1;
        Lvl = nullptr;
        Abs = L.Abstract.size() < 10000 ? &L.Abstract[GetXMLAttribute(Attrs, u"w:abstractNumId")] : nullptr;
        if (Abs) Abs->resize(9);
      } else if (Name == u"w:num") {
        Abs = nullptr;
        Lvl = nullptr;
        Num = ToNumber(GetXMLAttribute(Attrs, u"w:numId"));
      } else if (Name == u"w:abstractNumId" && Num >= 0 && L.Nums.size() < 10000) {
        L.Nums[Num] = GetXMLAttribute(Attrs, u"w:val");
      } else if (Name == u"w:lvl" && Abs) {
        int I = ToLevel(GetXMLAttribute(Attrs, u"w:ilvl"), 8);
        Lvl = I >= 0 ? &(*Abs)[static_cast<size_t>(I)] : nullptr;
      } else if (Lvl && Name == u"w:start") {
        Lvl->Start = std::max(0, ToNumber(GetXMLAttribute(Attrs, u"w:val")));
      } else if (Lvl && Name == u"w:numFmt") {
        Lvl->Format = GetXMLAttribute(Attrs, u"w:val");
      } else if (Lvl && Name == u"w:lvlText") {
        Lvl->Text = GetXMLAttribute(Attrs, u"w:val").substr(0, 64);
      }
    };
    E.OnAfterTag = [](TQDXMLEngine*, TQDXMLItem*& Node, bool&) { TQDXMLItem::Free(Node); };
    try {
      E.LoadFromBytes(Numbering);
    } catch (const Exception&) {
    }
  }
  L.StylesRead = L.NumberingRead = true;
}

// The marker a list paragraph shows: the level's text with each %N
// replaced by the current number of level N, after counting this one.
bool TMSWordXDocument::ListMarker(int NumId, int ILvl, bool& Ordered, WideString& Marker) {
  TLayout& L = *FLayout;
  if (!L.NumberingRead) ReadStyles();
  const TLayout::TLevel* Level = L.LevelOf(NumId, ILvl);
  if (!Level || Level->Format == u"none") return false;
  Ordered = Level->Format != u"bullet";
  if (!Ordered) {
    // Bullets of symbol fonts sit in the private use area.
    Marker = Level->Text.empty() || (Level->Text[0] >= 0xE000 && Level->Text[0] <= 0xF8FF) ? WideString(u"\u2022")
                                                                                           : Level->Text;
    return true;
  }
  if (L.Counters.size() > 10000 && !L.Counters.count(NumId)) return false;
  std::array<int, 9>& C = L.Counters.try_emplace(NumId, std::array<int, 9>{}).first->second;
  C[static_cast<size_t>(ILvl)] = C[static_cast<size_t>(ILvl)] ? C[static_cast<size_t>(ILvl)] + 1 : Level->Start;
  for (size_t D = static_cast<size_t>(ILvl) + 1; D < 9; ++D) C[D] = 0;
  Marker.clear();
  const WideString& T = Level->Text;
  for (size_t I = 0; I < T.size(); ++I) {
    if (T[I] == u'%' && I + 1 < T.size() && T[I + 1] >= u'1' && T[I + 1] <= u'9') {
      size_t K = static_cast<size_t>(T[I + 1] - u'1');
      const TLayout::TLevel* Of = L.LevelOf(NumId, static_cast<int>(K));
      int N = C[K] ? C[K] : (Of ? Of->Start : 1);
      Marker += FormatNumber(N, Of ? std::u16string_view(Of->Format) : u"decimal");
      ++I;
    } else {
      Marker.push_back(T[I]);
    }
  }
  return true;
}

// Working state while one part is parsed.
struct TMSWordXDocument::TState {
  struct TParagraph {
    void Reset() {
      Content.Clear();
      StyleId.clear();
      Outline = -1;
      NumId = -1;
      ILvl = 0;
      Frame = 0;
      Style = 0;
      Last = 0;
      Implicit = false;
    }
    TSinkRecorder Content;  // inline events until the properties are known
    WideString StyleId;
    int Outline = -1;       // direct outline level
    int NumId = -1, ILvl = 0;
    uint8_t Frame = 0;      // 1 framed (a text box), 2 drop capital
    uint8_t Style = 0;      // inline style last set
    char16_t Last = 0;      // last character
    bool Implicit = false;  // text met outside any paragraph
  };
  // The open paragraphs (nested ones: text boxes inside a run); their
  // buffers are kept for the paragraphs that follow.
  struct TParagraphs {
    std::vector<TParagraph> Items;
    size_t Count = 0;
    bool empty() const { return Count == 0; }
    TParagraph& back() { return Items[Count - 1]; }
    TParagraph& push() {
      if (Count == Items.size()) Items.emplace_back();
      TParagraph& P = Items[Count++];
      P.Reset();
      return P;
    }
    void pop() { --Count; }
  };
  TDocumentSink* Out = nullptr;
  TParagraphs Paras;
  TSinkRecorder DropCap;  // a drop capital waiting for its paragraph
  std::vector<TTag> Open;  // the accepted elements now open
  struct TField {
    WideString Instr;
    bool Separated = false, Replaced = false;
  };
  std::vector<TField> Fields;  // complex fields now open
  int Suppress = 0;            // > 0 while a replaced field result is skipped
  int TextBoxDepth = 0;
  bool Hidden = false;
  uint8_t RunStyle = 0;
  bool CellPending = false;
  int CellSpan = 1;
  bool NotesAreEndnotes = false;
  WideString Scratch;
};

TMSWordXDocument::TMSWordXDocument(TComponent* AOwner)
    : TMSCustomWordDocument(AOwner), FState(std::make_unique<TState>()), FLayout(std::make_unique<TLayout>()) {}

TMSWordXDocument::~TMSWordXDocument() = default;

void TMSWordXDocument::ClearInternalLists() {
  TMSCustomWordDocument::ClearInternalLists();
  FHeaderFileNamesToParse.Clear();
  FFooterFileNamesToParse.Clear();
  if (FLayout) *FLayout = TLayout();
  FTextBoxes.Clear();
  FFootnoteLabels.clear();
  FEndnoteLabels.clear();
  FLinkTargets.clear();
}

int TMSWordXDocument::DetectSignature(TDetectProbe& Probe) {
  std::string_view Data = Probe.Data();
  if (Probe.IsStorage()) {
    TOleStorage* Storage = Probe.Storage();
    if (!Storage) return 0;
    if (Storage->StreamExists("EncryptedPackage")) return 3;  // even beside a stub WordDocument stream
    return Storage->StreamExists("Package") ? 2 : 0;
  }
  if (!Probe.IsZip()) return 0;
  bool Word = false, Types = false, OtherOffice = false;
  if (const TZipArchive* Zip = Probe.Zip()) {
    for (int I = 0; I < Zip->Count(); ++I) {
      std::string_view Name = Zip->Files().Items(I).FileName();
      Word = Word || Name.rfind("word/", 0) == 0;
      Types = Types || Name == "[Content_Types].xml";
      OtherOffice = OtherOffice || Name.rfind("xl/", 0) == 0 || Name.rfind("ppt/", 0) == 0;
    }
  } else {
    // No readable directory: member names are stored uncompressed in the
    // local headers.
    Word = Data.find("word/") != std::string_view::npos;
    Types = Data.find("[Content_Types].xml") != std::string_view::npos;
    OtherOffice = Data.find("xl/") != std::string_view::npos || Data.find("ppt/") != std::string_view::npos;
  }
  if (Word) return 3;
  // A package whose parts are lost (a truncated file): possibly a document,
  // unless its parts say it is a workbook or a presentation.
  return Types && !OtherOffice ? 1 : 0;
}

void TMSWordXDocument::LoadFromFile(const std::string& AFileName) {
  TMSCustomWordDocument::LoadFromFile(AFileName);
  SetFileName(AFileName);
  TFileStream Stream(AFileName);
  LoadFromStream(Stream);
}

void TMSWordXDocument::InternalLoadFromOLEStream(TStream& Stream) { LoadFromStream(Stream); }

void TMSWordXDocument::LoadFromStream(TStream& Stream) {
  TMSCustomWordDocument::LoadFromStream(Stream);
  std::string Holder;
  const std::string_view Bytes = StreamRest(Stream, Holder);
  if (TOleStorage::IsStorageData(Bytes)) {
    LoadCompound(Bytes);
    return;
  }
  LoadPackage(Bytes);
}

void TMSWordXDocument::LoadCompound(std::string_view Bytes) {
  std::unique_ptr<TOleStorage> Own;
  const TOleStorage& Storage = StorageOver(DetectProbe(), Bytes, Own);
  for (const std::string& W : Storage.Warnings()) AddWarning(W);
  if (Storage.StreamExists("EncryptedPackage")) {
    std::string Package;
    std::string Password = FHasPassword && !FPassword.empty() ? FPassword : "VelvetSweatshop";
    if (DecryptOfficePackage(Storage, Password, Package) != TOfficeDecryptResult::odOk)
      throw EPasswordError(strEFileIsPasswordProtected);
    LoadPackage(Package);
    if (TQDWordSummaryInformation* S = SummaryInfo()) S->Encrypted = true;
    return;
  }
  if (std::optional<std::string> Package = Storage.ReadStream("Package")) {
    LoadPackage(*Package);
    return;
  }
  throw Exception(FormatMessage(strFileIsNotWord, FFileName));
}

void TMSWordXDocument::LoadXMLFilePart(std::string_view Bytes, TWideStrings* List) {
  LoadPart([Bytes](TQDXMLEngine& Engine) { Engine.LoadFromBytes(Bytes); }, List);
}

void TMSWordXDocument::LoadXMLFilePart(TByteSource& Part, TWideStrings* List) {
  LoadPart([&Part](TQDXMLEngine& Engine) { Engine.LoadFromSource(Part); }, List);
}

void TMSWordXDocument::LoadPart(const std::function<void(TQDXMLEngine&)>& Parse, TWideStrings* List) {
  if (!List) return;
  // A part read on its own (not through a package load) has an output of
  // its own.
  std::unique_ptr<TReaderOutput> Own;
  if (!FOutput) {
    Own = std::make_unique<TReaderOutput>(*this, [&](TDocumentPart) { return List; });
    FOutput = Own.get();
  }
  TDocumentPart Part = List == FFootNoteText.get()    ? dpFootnotes
                       : List == FEndNoteText.get()   ? dpEndnotes
                       : List == FHeaderText.get()    ? dpHeaders
                       : List == FFooterText.get()    ? dpFooters
                       : List == FAnnotationText.get() ? dpComments
                                                       : dpBody;
  FOutput->BeginPart(Part);
  LoadPartContent(Parse, Part == dpEndnotes);
  if (Own) {
    Own->Finish();
    FOutput = nullptr;
  }
}

void TMSWordXDocument::LoadPartContent(const std::function<void(TQDXMLEngine&)>& Parse, bool Endnotes) {
  TState& S = *FState;
  S = TState();
  S.Out = FOutput;
  S.NotesAreEndnotes = Endnotes;
  TLayout& L = *FLayout;

  const bool KeepHidden = FParseItems.Contains(wpiHiddenText);
  const bool WantStructure = FSink || FTextFormating != tfPlainText;
  // Where block-level events go: the text-box part's recorder inside a
  // text box, else the output.
  auto Target = [&]() -> TDocumentSink& { return S.TextBoxDepth > 0 ? FTextBoxes : *S.Out; };
  auto EnsureCell = [&] {
    if (!S.CellPending) return;
    S.CellPending = false;
    Target().BeginCell(S.CellSpan, 1);
  };
  // Ends the paragraph on top: its properties decide the block.
  auto FlushParagraph = [&] {
    TState::TParagraph& P = S.Paras.back();
    struct TPop {
      TState::TParagraphs& Paras;
      ~TPop() { Paras.pop(); }
    } Pop{S.Paras};
    if (P.Frame == 2) {  // the drop capital joins the paragraph that follows
      S.DropCap.Clear();
      P.Content.ReplayTo(S.DropCap);
      return;
    }
    TDocumentSink& To = P.Frame == 1 ? FTextBoxes : Target();
    if (&To != &FTextBoxes) EnsureCell();
    // Styles (headings, numbering carried by a style) matter to structure
    // only: plain text reads them not.
    const bool Styled = !P.StyleId.empty() && WantStructure;
    if (Styled && !L.StylesRead) ReadStyles();
    int Heading = P.Outline >= 0 && P.Outline < 9 ? P.Outline + 1 : Styled ? L.HeadingOf(P.StyleId) : 0;
    int NumId = P.NumId, ILvl = P.ILvl;
    if (NumId < 0 && Styled) L.NumberingOf(P.StyleId, NumId, ILvl);
    bool Ordered = false;
    WideString Marker;
    if (Heading) To.BeginHeading(std::min(Heading, 6));
    else if (NumId > 0 && ListMarker(NumId, ILvl, Ordered, Marker)) To.BeginListItem(ILvl + 1, Ordered, Marker);
    else To.BeginParagraph();
    P.Content.ReplayTo(To);
    To.EndParagraph();
  };
  auto FlushImplicit = [&] {
    if (!S.Paras.empty() && S.Paras.back().Implicit) FlushParagraph();
  };
  auto Para = [&]() -> TState::TParagraph& {
    if (S.Paras.empty()) S.Paras.push().Implicit = true;
    return S.Paras.back();
  };
  auto Put = [&](std::u16string_view Text) {
    if (Text.empty()) return;
    TState::TParagraph& P = Para();
    if (P.Style != S.RunStyle) {
      P.Content.SetStyle(S.RunStyle);
      P.Style = S.RunStyle;
    }
    P.Content.Text(Text);
    P.Last = Text.back();
  };
  auto AppendText = [&](std::u16string_view Raw) {
    if (Raw.empty()) return;
    S.Scratch.clear();
    AppendHTMLDecoded(S.Scratch, Raw);
    Put(S.Scratch);
  };
  auto Visible = [&] { return (!S.Hidden || KeepHidden) && S.Suppress == 0; };
  // The FILENAME field shows the document's own file name, as a field
  // update would; the result stored in the file may be stale.
  auto FieldReplacement = [&](std::u16string_view Instr, WideString& Result) {
    if (FieldKeyword(Instr) != "FILENAME" || FFileName.empty()) return false;
    bool Path = Instr.find(u"\\p") != std::u16string_view::npos;
    std::string Name = FFileName;
    if (!Path && Name.rfind('/') != std::string::npos) Name = Name.substr(Name.rfind('/') + 1);
    Result = Utf8ToWide(Name);
    return true;
  };
  // Notes are labelled by the order of their first reference.
  auto NoteLabel = [&](bool Endnote, const WideString& Id) -> WideString {
    auto& Map = Endnote ? FEndnoteLabels : FFootnoteLabels;
    auto It = Map.find(Id);
    if (It != Map.end()) return It->second;
    if (Map.size() >= 100000) return Id;
    int N = static_cast<int>(Map.size()) + 1;
    WideString Label = Endnote ? FormatNumber(N, u"lowerRoman") : FormatNumber(N, u"decimal");
    Map.emplace(Id, Label);
    return Label;
  };

  TQDXMLEngine Engine(this);
  Engine.OnTag = [&](TQDXMLEngine*, TQDXMLItem* Parent, std::u16string_view Name, std::u16string_view Value,
                     std::u16string_view Attrs, bool& Accept) {
    auto It = TagMap().find(Name);
    TTag Tag = It == TagMap().end() ? tgSkip : It->second;
    const TTag ParentTag = S.Open.empty() ? tgContainer : S.Open.back();
    switch (Tag) {
      case tgSkip:
        // The document element of any part, and elements of math zones
        // other than their property sets.
        if (Parent && Parent->TagName() == u"?xml") {
          Tag = tgContainer;
        } else if (Name.substr(0, 2) == u"m:" && Name.size() > 2 && Name.substr(Name.size() - 2) != u"Pr") {
          // Arguments of a formula (numerator, denominator, index...) are
          // separate terms in a line of text.
          Tag = tgContainer;
          if ((Name == u"m:e" || Name == u"m:num" || Name == u"m:den" || Name == u"m:sub" || Name == u"m:sup" ||
               Name == u"m:deg" || Name == u"m:lim" || Name == u"m:fName") &&
              !S.Paras.empty() && S.Paras.back().Last != 0 && S.Paras.back().Last != u' ')
            Put(u" ");
        } else {
          Accept = false;
          return;
        }
        break;
      case tgP:
        FlushImplicit();
        S.Paras.push();
        if (!S.DropCap.Empty()) {
          S.DropCap.ReplayTo(S.Paras.back().Content);
          S.DropCap.Clear();
        }
        break;
      case tgT:
        Accept = false;
        if (Visible()) AppendText(Value);
        return;
      case tgR:
        S.Hidden = false;
        S.RunStyle = 0;
        break;
      case tgRPr:
        // Run properties: hidden text and the inline styles; paragraph-mark
        // properties never matter.
        if (ParentTag == tgPPr) {
          Accept = false;
          return;
        }
        break;
      case tgVanish:
        Accept = false;
        if (ParentTag == tgRPr && !IsFalse(GetXMLAttribute(Attrs, u"w:val")) && !KeepHidden) S.Hidden = true;
        return;
      case tgBold:
      case tgItalic:
      case tgUnderline:
      case tgVertAlign: {
        Accept = false;
        if (ParentTag != tgRPr) return;
        WideString V = GetXMLAttribute(Attrs, u"w:val");
        uint8_t Bit = Tag == tgBold ? isBold : Tag == tgItalic ? isItalic : isUnderline;
        bool On = !IsFalse(V) && V != u"none";
        if (Tag == tgVertAlign) {
          Bit = V == u"superscript" ? isSuperscript : V == u"subscript" ? isSubscript : 0;
          On = Bit != 0;
        }
        if (On) S.RunStyle |= Bit;
        else S.RunStyle &= static_cast<uint8_t>(~Bit);
        return;
      }
      case tgDel:
      case tgIns:
        break;  // tracked changes: both the deleted and the inserted text
      case tgTbl:
        FlushImplicit();
        EnsureCell();
        Target().BeginTable();
        break;
      case tgTr:
        FlushImplicit();
        Target().BeginRow();
        break;
      case tgTc:
        FlushImplicit();
        S.CellPending = true;
        S.CellSpan = 1;
        break;
      case tgTcPr:
        if (ParentTag != tgTc) {
          Accept = false;
          return;
        }
        S.Open.push_back(Tag);
        return;
      case tgGridSpan:
        Accept = false;
        if (ParentTag == tgTcPr && S.CellPending) S.CellSpan = std::clamp(ToNumber(GetXMLAttribute(Attrs, u"w:val")), 1, 64);
        return;
      case tgHeaderRef:
      case tgFooterRef: {
        Accept = false;
        WideString Id = GetXMLAttribute(Attrs, u"r:id");
        if (!Id.empty()) (Tag == tgHeaderRef ? FHeaderFileNamesToParse : FFooterFileNamesToParse).Add(Id);
        return;
      }
      case tgTab:
        Accept = false;
        if (Visible()) {
          Para().Content.Tab();
          Para().Last = u'\t';
        }
        return;
      case tgBr:
        Accept = false;
        if (Visible()) {
          Para().Content.LineBreak();
          Para().Last = u' ';
        }
        return;
      case tgPPr:
        break;
      case tgPStyle:
        Accept = false;
        if (ParentTag == tgPPr && !S.Paras.empty()) S.Paras.back().StyleId = GetXMLAttribute(Attrs, u"w:val");
        return;
      case tgOutline:
        Accept = false;
        if (ParentTag == tgPPr && !S.Paras.empty()) S.Paras.back().Outline = ToLevel(GetXMLAttribute(Attrs, u"w:val"), 9);
        return;
      case tgNumPr:
        if (ParentTag != tgPPr || S.Paras.empty()) {
          Accept = false;
          return;
        }
        S.Paras.back().NumId = 0;  // "no list" unless a numId follows
        S.Open.push_back(Tag);
        return;
      case tgILvl:
      case tgNumId: {
        Accept = false;
        if (ParentTag != tgNumPr || S.Paras.empty()) return;
        WideString V = GetXMLAttribute(Attrs, u"w:val");
        if (Tag == tgILvl) S.Paras.back().ILvl = std::max(0, ToLevel(V, 8));
        else S.Paras.back().NumId = std::max(0, ToNumber(V));
        return;
      }
      case tgSectPr:
        break;  // only its header and footer references are accepted inside
      case tgSym: {
        Accept = false;
        if (!Visible()) return;
        WideString Hex = GetXMLAttribute(Attrs, u"w:char");
        uint32_t Code = 0;
        bool Ok = !Hex.empty() && Hex.size() <= 4;
        for (char16_t C : Hex) {
          int D = C >= u'0' && C <= u'9' ? C - u'0' : C >= u'a' && C <= u'f' ? C - u'a' + 10
                : C >= u'A' && C <= u'F' ? C - u'A' + 10 : -1;
          if (D < 0) Ok = false;
          else Code = Code * 16 + static_cast<uint32_t>(D);
        }
        // Symbol fonts address their glyphs at F020..F0FF; the low byte is
        // the character of the font's own 8-bit encoding.
        if (Ok && Code >= 0xF020 && Code <= 0xF0FF) Code -= 0xF000;
        if (Ok && Code >= 0x20) {
          char16_t C = static_cast<char16_t>(Code);
          Put(std::u16string_view(&C, 1));
        }
        return;
      }
      case tgNoBreakHyphen:
        Accept = false;
        if (Visible()) Put(u"\u2011");
        return;
      case tgSoftHyphen:
        Accept = false;
        return;
      case tgNote: {
        // The separator entries of the notes parts are not notes.
        WideString Type = GetXMLAttribute(Attrs, u"w:type");
        if (Type == u"separator" || Type == u"continuationSeparator" || Type == u"continuationNotice") {
          Accept = false;
          return;
        }
        FlushImplicit();
        Target().BeginNote(NoteLabel(Name == u"w:endnote", GetXMLAttribute(Attrs, u"w:id")));
        break;
      }
      case tgNoteRef: {
        Accept = false;
        if (!Visible()) return;
        bool Endnote = Name == u"w:endnoteReference";
        if (GetXMLAttribute(Attrs, u"w:customMarkFollows") == u"1") return;
        Para().Content.NoteReference(NoteLabel(Endnote, GetXMLAttribute(Attrs, u"w:id")));
        return;
      }
      case tgHyperlink: {
        WideString Target;
        WideString Id = GetXMLAttribute(Attrs, u"r:id");
        if (!Id.empty() && FLoadLinks) {
          FLoadLinks();
          FLoadLinks = nullptr;
        }
        if (!Id.empty()) {
          auto L = FLinkTargets.find(WideToUtf8(Id));
          if (L != FLinkTargets.end()) Target = Utf8ToWide(L->second);
        }
        WideString Anchor = GetXMLAttribute(Attrs, u"w:anchor");
        if (Target.empty() && !Anchor.empty()) Target = u"#" + Anchor;
        if (!Target.empty()) Para().Content.BeginLink(Target);
        break;
      }
      case tgTextBox:
        ++S.TextBoxDepth;
        break;
      case tgFramePr: {
        // A framed paragraph is a text box of older documents; a drop
        // capital is a frame holding the first letter of the next paragraph.
        Accept = false;
        if (ParentTag == tgPPr && !S.Paras.empty()) {
          WideString Drop = GetXMLAttribute(Attrs, u"w:dropCap");
          S.Paras.back().Frame = !Drop.empty() && Drop != u"none" ? 2 : 1;
        }
        return;
      }
      case tgFldSimple: {
        WideString Result;
        if (FieldReplacement(GetXMLAttribute(Attrs, u"w:instr"), Result)) {
          Accept = false;
          if (Visible()) Put(Result);
          return;
        }
        break;
      }
      case tgFldChar: {
        Accept = false;
        WideString Type = GetXMLAttribute(Attrs, u"w:fldCharType");
        if (Type == u"begin") {
          if (S.Fields.size() < 64) S.Fields.emplace_back();
        } else if (Type == u"separate" && !S.Fields.empty()) {
          TState::TField& F = S.Fields.back();
          WideString Result;
          if (!F.Separated && FieldReplacement(F.Instr, Result)) {
            if (Visible()) Put(Result);
            F.Replaced = true;
            ++S.Suppress;
          }
          F.Separated = true;
        } else if (Type == u"end" && !S.Fields.empty()) {
          if (S.Fields.back().Replaced && S.Suppress > 0) --S.Suppress;
          S.Fields.pop_back();
        }
        return;
      }
      case tgInstrText:
        Accept = false;
        if (!S.Fields.empty() && !S.Fields.back().Separated && S.Fields.back().Instr.size() < 1024)
          S.Fields.back().Instr += Value;
        return;
      case tgContainer:
        break;
    }
    // Inside paragraph properties only the style, numbering, outline level,
    // frame and the section's header and footer references count; inside a
    // section only the references.
    if ((ParentTag == tgPPr && Tag != tgSectPr) || ParentTag == tgSectPr) {
      Accept = false;
      return;
    }
    S.Open.push_back(Tag);
  };

  Engine.OnAfterTag = [&](TQDXMLEngine*, TQDXMLItem*& Node, bool& Cancel) {
    if (!S.Open.empty()) {
      TTag Tag = S.Open.back();
      S.Open.pop_back();
      switch (Tag) {
        case tgP:
          // A paragraph whose text began outside it is ended first.
          FlushImplicit();
          if (!S.Paras.empty()) FlushParagraph();
          break;
        case tgTbl:
          FlushImplicit();
          Target().EndTable();
          break;
        case tgTr:
          FlushImplicit();
          Target().EndRow();
          break;
        case tgTc:
          FlushImplicit();
          EnsureCell();  // an empty cell still counts
          Target().EndCell();
          break;
        case tgNote:
          FlushImplicit();
          Target().EndNote();
          break;
        case tgHyperlink:
          if (!S.Paras.empty()) S.Paras.back().Content.EndLink();
          break;
        case tgTextBox:
          FlushImplicit();
          if (S.TextBoxDepth > 0) --S.TextBoxDepth;
          break;
        default:
          break;
      }
    }
    TQDXMLItem::Free(Node);  // the tree is not needed: keep it empty
    if (IsCancelExtract) Cancel = true;
  };

  auto FlushOpen = [&] {
    // Text of paragraphs left open by a truncated part.
    while (!S.Paras.empty()) FlushParagraph();
  };
  try {
    Parse(Engine);
    FPartHeldNoMarkup = Engine.HeldNoMarkup();
  } catch (...) {
    FlushOpen();
    throw;
  }
  if (!IsCancelExtract) FlushOpen();
}

void TMSWordXDocument::LoadPackage(std::string_view Bytes) {
  TZipArchive Own;
  TZipArchive* Package = nullptr;
  try {
    Package = &ZipOver(DetectProbe(), Bytes, Own);
  } catch (const EZipFileError&) {
    throw Exception(FormatMessage(strFileIsNotWord, FFileName));
  }
  TZipArchive& Zip = *Package;
  Zip.SetBudget(&Budget());
  if (Zip.Recovered()) AddWarning(TZipArchive::RecoveredWarning());

  // Secondary parts are read on a best-effort basis: a damaged header
  // must not cost the main text.
  auto Member = [&](const std::string& Name) -> std::string {
    try {
      return Zip.DecompressFileName(Name);
    } catch (const Exception&) {
      return {};
    }
  };

  // The lists of the parts; macro text is added to its list directly.
  TReaderOutput Output(*this, [this](TDocumentPart Part) -> TWideStrings* {
    switch (Part) {
      case dpBody: return FText.get();
      case dpFootnotes: return FFootNoteText.get();
      case dpEndnotes: return FEndNoteText.get();
      case dpHeaders: return FHeaderText.get();
      case dpFooters: return FFooterText.get();
      case dpComments: return FAnnotationText.get();
      case dpTextBoxes: return FTextBoxText.get();
      default: return nullptr;
    }
  });
  FOutput = &Output;
  // Nothing that refers to this load's archive outlives it.
  struct TReset {
    TMSWordXDocument& Doc;
    ~TReset() {
      Doc.FOutput = nullptr;
      Doc.FLoadLinks = nullptr;
      Doc.FLayout->StylesXml = nullptr;
      Doc.FLayout->NumberingXml = nullptr;
    }
  } Reset{*this};

  if (FParseItems.Contains(wpiText)) {
    // The main part: the package relationship of type officeDocument.
    auto Has = [&](const std::string& Name) { return Zip.HasFile(Name); };
    std::string Main = MainPartOf(Member("_rels/.rels"), Has,
                                  Zip.HasFile("word/document.xml") ? "word/document.xml" : "word/document2.xml");
    if (!Zip.HasFile(Main)) throw Exception(FormatMessage(strFileIsNotWord, FFileName));

    const std::string Folder = FolderOf(Main);
    std::vector<TRelationship> Rels = ParseRelationships(Member(RelsOf(Main)));
    auto PartOfType = [&](std::string_view TypeSuffix, const char* Fallback) {
      for (const TRelationship& R : Rels)
        if (!R.External && RelTypeIs(R.Type, TypeSuffix)) return ResolveTarget(Folder, R.Target);
      return Folder + Fallback;
    };
    // Hyperlink targets of a part: its external relationships, read at
    // the part's first hyperlink.
    auto LinksOf = [&](std::string PartName) {
      FLinkTargets.clear();
      FLoadLinks = [&, PartName] {
        for (const TRelationship& R : ParseRelationships(Member(RelsOf(PartName))))
          if (R.External && RelTypeIs(R.Type, "/hyperlink")) FLinkTargets[R.Id] = R.Target;
      };
    };
    FLayout->StylesXml = [&, Name = PartOfType("/styles", "styles.xml")] { return Member(Name); };
    FLayout->NumberingXml = [&, Name = PartOfType("/numbering", "numbering.xml")] { return Member(Name); };

    LinksOf(Main);
    bool Cut = false;
    if (int Index = Zip.FindFile(Main); Index >= 0) {
      TZipMemberReader Part(Zip, Index, &Cut);
      LoadXMLFilePart(Part, FText.get());
      if (FPartHeldNoMarkup) AddWarning(TZipArchive::NoMarkupWarning(Main));
    }
    if (Cut) AddWarning(TZipArchive::CutWarning(Main));

    auto ParsePart = [&](const std::string& Name, TWideStrings* List) {
      if (IsCancelExtract || !Zip.HasFile(Name)) return;
      try {
        LinksOf(Name);
        LoadXMLFilePart(Member(Name), List);
      } catch (const Exception&) {
      }
    };
    ParsePart(PartOfType("/endnotes", "endnotes.xml"), FEndNoteText.get());
    ParsePart(PartOfType("/footnotes", "footnotes.xml"), FFootNoteText.get());

    // Headers and footers: each part once, in order of first reference.
    std::unordered_set<std::string> Done;
    auto ParseReferenced = [&](const TWideStrings& Ids, TWideStrings* List) {
      for (const WideString& Id : Ids.Items()) {
        std::string Key = WideToUtf8(Id);
        for (const TRelationship& R : Rels)
          if (R.Id == Key && !R.External) {
            std::string Name = ResolveTarget(Folder, R.Target);
            if (Done.insert(Name).second) ParsePart(Name, List);
            break;
          }
      }
    };
    // Copies: parsing a header may add references of its own.
    TWideStrings HeaderIds = FHeaderFileNamesToParse, FooterIds = FFooterFileNamesToParse;
    ParseReferenced(HeaderIds, FHeaderText.get());
    ParseReferenced(FooterIds, FFooterText.get());
    ParsePart(PartOfType("/comments", "comments.xml"), FAnnotationText.get());

    // Text boxes of every part, after the other parts.
    if (!FTextBoxes.Empty() && !IsCancelExtract) {
      Output.BeginPart(dpTextBoxes);
      FTextBoxes.ReplayTo(Output);
    }
    FTextBoxes.Clear();
  }

  if (FParseItems.Contains(wpiVBA)) {
    // Macro-enabled packages keep their VBA project as a compound file
    // member (its root holds the VBA storage and the PROJECT stream).
    std::string Project = Member("word/vbaProject.bin");
    if (!Project.empty()) {
      try {
        if (auto Storage = TOleStorage::TryOpenMemory(std::move(Project))) {
          LoadVBA(*Storage);
          DecompressMacros(*Storage);
          AddMacroText();
        }
      } catch (const Exception&) {
        // A damaged macro project must not cost the document's text.
      }
    }
  }

  if (FParseItems.Contains(wpiSummaryInformation)) {
    ReadSummary(Member("docProps/core.xml"));
    ReadSummary(Member("docProps/app.xml"));
  }
  // Macro source is in its list already: the output gets it as paragraphs.
  if (!FMacroText->Empty() && !IsCancelExtract) {
    Output.BeginPart(dpMacros);
    for (const WideString& Line : FMacroText->Items()) {
      Output.BeginParagraph();
      Output.Text(Line);
      Output.EndParagraph();
    }
  }
  Output.Finish();
  AddPackageEmbeddings(*this, Zip);
}

void TMSWordXDocument::ReadSummary(std::string_view Bytes) { ReadPackageProperties(Bytes, *FSummaryInformation); }

}  // namespace docsift
