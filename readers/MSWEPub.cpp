#include "readers/MSWEPub.h"
#include "archive/DetectProbe.h"

#include <unordered_map>
#include <unordered_set>

#include "archive/QDWZipFile.h"
#include "readers/XMLTextLine.h"
#include "xml/QDWXML.h"
#include "xml/XMLEventReader.h"

namespace docsift {

namespace {

// Element name without prefix, ASCII lower case.
WideString LocalLower(std::u16string_view Name) {
  size_t Colon = Name.find(u':');
  if (Colon != std::u16string_view::npos) Name = Name.substr(Colon + 1);
  WideString R(Name);
  for (char16_t& C : R)
    if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C + 32);
  return R;
}

enum THtmlElement : uint8_t { heInline, heBlock, hePre, heBreak };

THtmlElement Classify(const WideString& Local) {
  static const std::unordered_map<std::u16string_view, THtmlElement> Map = {
      {u"p", heBlock},          {u"h1", heBlock},      {u"h2", heBlock},      {u"h3", heBlock},
      {u"h4", heBlock},         {u"h5", heBlock},      {u"h6", heBlock},      {u"li", heBlock},
      {u"dt", heBlock},         {u"dd", heBlock},      {u"td", heBlock},      {u"th", heBlock},
      {u"blockquote", heBlock}, {u"pre", hePre},       {u"figcaption", heBlock}, {u"div", heBlock},
      {u"caption", heBlock},    {u"address", heBlock}, {u"section", heBlock}, {u"article", heBlock},
      {u"aside", heBlock},      {u"header", heBlock},  {u"footer", heBlock},  {u"nav", heBlock},
      {u"ul", heBlock},         {u"ol", heBlock},      {u"dl", heBlock},      {u"table", heBlock},
      {u"tr", heBlock},         {u"thead", heBlock},   {u"tbody", heBlock},   {u"tfoot", heBlock},
      {u"hr", heBlock},         {u"body", heBlock},    {u"figure", heBlock},  {u"main", heBlock},
      {u"center", heBlock},     {u"form", heBlock},    {u"fieldset", heBlock}, {u"legend", heBlock},
      {u"details", heBlock},    {u"summary", heBlock}, {u"hgroup", heBlock},  {u"br", heBreak},
  };
  auto It = Map.find(Local);
  return It == Map.end() ? heInline : It->second;
}

bool HasToken(std::u16string_view List, std::u16string_view Token) {
  size_t P = 0;
  while (P < List.size()) {
    while (P < List.size() && (List[P] == u' ' || List[P] == u'\t' || List[P] == u'\n' || List[P] == u'\r')) ++P;
    size_t S = P;
    while (P < List.size() && !(List[P] == u' ' || List[P] == u'\t' || List[P] == u'\n' || List[P] == u'\r')) ++P;
    if (List.substr(S, P - S) == Token) return true;
  }
  return false;
}

// The epub:type of a start tag (whatever prefix the book binds).
WideString EpubType(std::u16string_view Attrs) {
  bool Found = false;
  WideString T = GetXMLAttribute(Attrs, u"epub:type", &Found);
  if (Found || Attrs.find(u":type") == std::u16string_view::npos) return T;
  for (std::u16string_view Name : {u"ops:type", u"opf:type"}) {
    T = GetXMLAttribute(Attrs, Name, &Found);
    if (Found) return T;
  }
  return {};
}

bool IsNote(std::u16string_view Attrs) {
  if (Attrs.find(u"note") == std::u16string_view::npos) return false;
  // Converters mark notes with classes too.
  WideString Class = GetXMLAttribute(Attrs, u"class");
  for (std::u16string_view K : {u"footnote", u"endnote", u"footnotes", u"endnotes"})
    if (HasToken(Class, K)) return true;
  WideString T = EpubType(Attrs);
  for (std::u16string_view K : {u"footnote", u"endnote", u"rearnote", u"footnotes", u"endnotes", u"rearnotes", u"note"})
    if (HasToken(T, K)) return true;
  WideString Role = GetXMLAttribute(Attrs, u"role");
  return HasToken(Role, u"doc-footnote") || HasToken(Role, u"doc-endnote") || HasToken(Role, u"doc-endnotes");
}

bool IsNoteRef(std::u16string_view Attrs) {
  if (Attrs.find(u"noteref") == std::u16string_view::npos && Attrs.find(u"footnote-ref") == std::u16string_view::npos)
    return false;
  WideString Class = GetXMLAttribute(Attrs, u"class");
  if (HasToken(Class, u"noteref") || HasToken(Class, u"footnote-ref")) return true;
  return HasToken(EpubType(Attrs), u"noteref") || HasToken(GetXMLAttribute(Attrs, u"role"), u"doc-noteref");
}

std::string PercentDecode(std::string_view S) {
  std::string R;
  R.reserve(S.size());
  auto Hex = [](char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
  };
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '%' && I + 2 < S.size() && Hex(S[I + 1]) >= 0 && Hex(S[I + 2]) >= 0) {
      R.push_back(static_cast<char>(Hex(S[I + 1]) * 16 + Hex(S[I + 2])));
      I += 2;
    } else {
      R.push_back(S[I]);
    }
  }
  return R;
}

// Base folder + a relative reference: fragment dropped, "%xx" decoded,
// "." and ".." segments resolved.
std::string ResolvePath(const std::string& Base, std::string_view Href) {
  size_t Hash = Href.find('#');
  if (Hash != std::string_view::npos) Href = Href.substr(0, Hash);
  std::string Rel = PercentDecode(Href);
  std::string Full = !Rel.empty() && Rel[0] == '/' ? Rel.substr(1) : Base + Rel;
  std::vector<std::string> Parts;
  size_t P = 0;
  while (P <= Full.size()) {
    size_t E = Full.find('/', P);
    if (E == std::string::npos) E = Full.size();
    std::string Seg = Full.substr(P, E - P);
    if (Seg == "..") {
      if (!Parts.empty()) Parts.pop_back();
    } else if (!Seg.empty() && Seg != ".") {
      Parts.push_back(std::move(Seg));
    }
    P = E + 1;
  }
  std::string R;
  for (const std::string& S : Parts) {
    if (!R.empty()) R.push_back('/');
    R += S;
  }
  return R;
}

std::string Narrow(const WideString& S) { return WideToUtf8(S); }

void Join(WideString& Field, const WideString& Value) {
  if (Value.empty()) return;
  if (!Field.empty()) Field += u"; ";
  Field += Value;
}

}  // namespace

// ---- chapters ----

class TQDWEPub::TChapterParser : public TXMLEventReader {
public:
  TChapterParser(TQDWEPub& B, TWideStrings* Strings) : FBook(B), FStrings(Strings), FLine(B.TextFormating()) {}

  void Parse(std::string_view Xml) {
    ParseEvents(Xml, &FBook);
    Flush();
  }
  void Parse(TByteSource& Xml) {
    ParseEvents(Xml, &FBook);
    Flush();
  }

private:
  struct TFrame {
    THtmlElement Kind = heInline;
    bool Note = false;
  };

  void Flush() {
    if (!FLine.HasText()) {
      FLine.Clear();
      return;
    }
    WideString Line = FLine.Take();
    if (FBook.OnConvertSysChar) {
      WideString Ignored;
      FBook.OnConvertSysChar(&FBook, scUnknown, Line, Ignored);
    }
    TMSTextFormating Form = FBook.TextFormating();
    if (Form == tfRTF) Line += u"\\par ";
    else if (Form == tfHTML) Line = u"<p>" + Line + u"</p>";
    TWideStrings* T = FNoteDepth > 0 ? &FBook.FFootnotes : FStrings;
    if (T) FBook.AddText(Line, T);
  }

  bool Cancelled() const override { return FBook.IsCancelExtract; }
  bool HasOpenElements() const override { return !FFrames.empty(); }

  void OnTag(std::u16string_view Name, std::u16string_view Attrs, bool& Accept) override {
    if (FBook.IsCancelExtract || Name.substr(0, 3) == u"!--" || Name.substr(0, 1) == u"?") {
      Accept = false;
      return;
    }
    WideString Local = LocalLower(Name);
    if (Local == u"head" || Local == u"script" || Local == u"style" || Local == u"title" || Local == u"template" ||
        Local == u"math" ||  // equations: markup, not running text
        (Local == u"a" && (IsNoteRef(Attrs) || HasToken(GetXMLAttribute(Attrs, u"role"), u"doc-backlink")))) {
      Accept = false;
      return;
    }
    TFrame F;
    F.Kind = Classify(Local);
    F.Note = IsNote(Attrs);
    if (F.Kind == heBreak) {
      if (FLine.HasText()) FLine.AppendMarkup(LineBreakMarkup(FBook.TextFormating()));
    } else if (F.Kind != heInline || F.Note) {
      Flush();
    }
    if (F.Note) ++FNoteDepth;
    if (F.Kind == hePre) FLine.PreserveSpace = ++FPreDepth > 0;
    FFrames.push_back(F);
  }

  void OnText(std::u16string_view Text) override {
    if (FFrames.empty()) return;
    FLine.AppendRaw(Text);
  }

  void OnEnd() override {
    if (FFrames.empty()) return;
    TFrame F = FFrames.back();
    FFrames.pop_back();
    if ((F.Kind != heInline && F.Kind != heBreak) || F.Note) Flush();
    if (F.Note && FNoteDepth > 0) --FNoteDepth;
    if (F.Kind == hePre && FPreDepth > 0) FLine.PreserveSpace = --FPreDepth > 0;
  }

  TQDWEPub& FBook;
  TWideStrings* FStrings;
  TXMLTextLine FLine;
  std::vector<TFrame> FFrames;
  int FNoteDepth = 0, FPreDepth = 0;
};

// ---- TQDWEPub ----

TQDWEPub::TQDWEPub(TComponent* AOwner)
    : TMSWBaseDocument(AOwner),
      FSummaryInformation(std::make_unique<TQDWordSummaryInformation>()),
      FCoverImage(std::make_unique<TMemoryStream>()) {}

TQDWEPub::~TQDWEPub() = default;

void TQDWEPub::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  if (FSummaryInformation) FSummaryInformation->Clear();
  if (FCoverImage) FCoverImage = std::make_unique<TMemoryStream>();
  FFootnotes.Clear();
}

void TQDWEPub::LoadFromFile(const std::string& AFileName) {
  TMSWBaseDocument::LoadFromFile(AFileName);
  TFileStream Stream(AFileName);
  LoadFromStream(Stream);
}

void TQDWEPub::LoadFromStream(TStream& Stream) {
  TMSWBaseDocument::LoadFromStream(Stream);
  const bool WantText = FParseItems.Contains(wpiText);
  if (WantText) AddText(GetTextStart(), FText.get());
  std::string Data = Stream.ReadToEnd();
  TZipArchive Own;
  TZipArchive* Package = nullptr;
  try {
    Package = &ZipOver(DetectProbe(), Data, Own);
  } catch (const EZipFileError&) {
    AddWarning("not an EPUB book: not a ZIP archive");
  }
  if (Package) {
    TZipArchive& Zip = *Package;
    Zip.SetBudget(&Budget());
    if (Zip.Recovered()) AddWarning(TZipArchive::RecoveredWarning());
    std::string Package;
    std::string Container = Zip.DecompressFileName("META-INF/container.xml");
    if (!Container.empty()) {
      TQDXMLEngine Engine(this);
      Engine.LoadFromBytes(Container);
      if (TQDXMLItem* Roots = Engine.GetItemByTag(nullptr, u"rootfiles")) {
        for (TQDXMLItem* R : Roots->Items()) {
          WideString Path = R->GetAttribute(u"full-path");
          WideString Type = R->GetAttribute(u"media-type");
          if (Path.empty() || (!Type.empty() && Type != u"application/oebps-package+xml")) continue;
          Package = Narrow(Path);
          break;
        }
      }
    }
    // A book without a usable container: its package document by name.
    if (Package.empty() || !Zip.HasFile(Package)) {
      for (int I = 0; I < Zip.Count(); ++I) {
        const ByteString& Name = Zip.Files().Items(I).FileName();
        if (Name.size() > 4 && SameStrings(false, AsciiToWide(Name.substr(Name.size() - 4)), u".opf")) {
          Package = Name;
          break;
        }
      }
    }
    if (!Package.empty()) ReadPackage(Zip, Package);
    else AddWarning("not an EPUB book: no package document (META-INF/container.xml or an .opf file)");
  }
  if (WantText) AddText(GetTextFinish(), FText.get());
}

void TQDWEPub::ReadPackage(TZipArchive& Zip, const std::string& Path) {
  size_t Slash = Path.rfind('/');
  const std::string Base = Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
  std::string Opf = Zip.DecompressFileName(Path);
  if (Opf.empty()) {
    AddWarning("not an EPUB book: the package document " + Path + " is empty");
    return;
  }
  TQDXMLEngine Engine(this);
  Engine.LoadFromBytes(Opf);

  WideString CoverId;
  std::string CoverPath;
  if (TQDXMLItem* Meta = Engine.GetItemByTag(nullptr, u"metadata")) {
    TQDWordSummaryInformation& S = *FSummaryInformation;
    const bool WantSummary = FParseItems.Contains(wpiSummaryInformation);
    TDateTime Timestamp = 0;
    // Every descendant: OPF 2.0 files may nest the Dublin Core elements.
    std::vector<TQDXMLItem*> Stack{Meta};
    while (!Stack.empty()) {
      TQDXMLItem* I = Stack.back();
      Stack.pop_back();
      for (int K = I->Items().Count(); K-- > 0;) Stack.push_back(I->Items().Items(K));
      if (I == Meta || I->Kind() != ikProperty) continue;
      WideString Local = LocalLower(I->TagName());
      if (Local == u"meta") {
        WideString Name = I->GetAttribute(u"name"), Property = I->GetAttribute(u"property");
        if (SameStrings(false, Name, u"cover")) CoverId = I->GetAttribute(u"content");
        if (!WantSummary) continue;
        if (SameStrings(false, Name, u"calibre:timestamp")) Timestamp = XMLStringToDateTime(I->GetAttribute(u"content"));
        if (Property == u"dcterms:modified") S.LastSaved = XMLStringToDateTime(I->GetTagValue());
        continue;
      }
      if (!WantSummary) continue;
      WideString V = I->GetTagValue();
      if (Local == u"title") Join(S.Title, V);
      else if (Local == u"creator") Join(S.Author, V);
      else if (Local == u"subject") Join(S.Subject, V);
      else if (Local == u"publisher") Join(S.Company, V);
      else if (Local == u"language" && S.Language.empty()) S.Language = V;
      else if (Local == u"description") Join(S.Comments, V);
      else if (Local == u"date") {
        WideString Event = I->GetAttribute(u"opf:event");
        TDateTime D = XMLStringToDateTime(V);
        if (Event == u"modification") {
          if (S.LastSaved == 0) S.LastSaved = D;
        } else if (S.Created == 0) {
          S.Created = D;
        }
      }
    }
    if (WantSummary && S.Created == 0) S.Created = Timestamp;
    if (TQDXMLItem* Root = Engine.GetItemByTag(nullptr, u"package"); Root && WantSummary)
      S.FormatVersion = Root->GetAttribute(u"version");
  }

  struct TItem {
    std::string Href;
    WideString Type;
  };
  std::vector<TItem> Items;
  std::unordered_map<WideString, size_t> ById;
  std::vector<size_t> Order;
  if (TQDXMLItem* Manifest = Engine.GetItemByTag(nullptr, u"manifest")) {
    for (TQDXMLItem* I : Manifest->Items()) {
      if (!SameStrings(false, LocalLower(I->TagName()), u"item")) continue;
      WideString Id = I->GetAttribute(u"id");
      TItem It{ResolvePath(Base, Narrow(I->GetAttribute(u"href"))), I->GetAttribute(u"media-type")};
      if (HasToken(I->GetAttribute(u"properties"), u"cover-image")) CoverPath = It.Href;
      if (!CoverId.empty() && SameStrings(false, Id, CoverId) && CoverPath.empty()) CoverPath = It.Href;
      // The cover item is the picture, not a chapter.
      bool IsCover = !CoverId.empty() && SameStrings(false, Id, CoverId);
      ById.emplace(Id, IsCover ? SIZE_MAX : Items.size());
      if (!IsCover) Items.push_back(std::move(It));
    }
  }
  auto IsChapter = [](const TItem& It) {
    return SameStrings(false, It.Type, u"application/xhtml+xml") || SameStrings(false, It.Type, u"text/html") ||
           SameStrings(false, It.Type, u"application/xml") || SameStrings(false, It.Type, u"text/xml");
  };
  if (TQDXMLItem* Spine = Engine.GetItemByTag(nullptr, u"spine")) {
    for (TQDXMLItem* R : Spine->Items()) {
      if (!SameStrings(false, LocalLower(R->TagName()), u"itemref")) continue;
      auto It = ById.find(R->GetAttribute(u"idref"));
      if (It != ById.end() && It->second != SIZE_MAX) Order.push_back(It->second);
    }
  }
  if (Order.empty())
    for (size_t K = 0; K < Items.size(); ++K) Order.push_back(K);

  if (FParseItems.Contains(wpiText)) {
    std::unordered_set<std::string> Done;
    for (size_t K : Order) {
      if (IsCancelExtract) break;
      const TItem& It = Items[K];
      if (!IsChapter(It) || !Done.insert(It.Href).second) continue;
      bool Cut = false;
      int Index = Zip.FindFile(It.Href);
      if (Index < 0) continue;
      TZipMemberReader Chapter(Zip, Index, &Cut);
      if (!LoadChapter(Chapter, FText.get())) AddWarning(TZipArchive::NoMarkupWarning(It.Href));
      if (Cut) AddWarning(TZipArchive::CutWarning(It.Href));
    }
  }
  // The cover picture is optional: read only when pictures are asked for,
  // and a damaged one costs a warning, not the book.
  if (!FParseItems.Contains(wpiPictures)) return;
  if (CoverPath.empty()) CoverPath = ResolvePath(Base, "images/cover.jpg");
  try {
    FCoverImage = std::make_unique<TMemoryStream>(Zip.DecompressFileName(CoverPath));
  } catch (const Exception& E) {
    AddWarning(std::string("cover image not read: ") + E.what());
  }
}

bool TQDWEPub::LoadChapter(TByteSource& Xhtml, TWideStrings* Strings) {
  TChapterParser Parser(*this, Strings);
  Parser.Parse(Xhtml);
  return !Parser.HeldNoMarkup();
}

void TQDWEPub::LoadChapter(std::string_view Xhtml, TWideStrings* Strings) {
  if (Xhtml.empty()) return;
  TChapterParser Parser(*this, Strings);
  Parser.Parse(Xhtml);
}

int TQDWEPub::DetectSignature(TDetectProbe& Probe) {
  if (!Probe.IsZip()) return 0;
  std::string Mime = Probe.ZipMimeType();
  if (Mime == "application/epub+zip") return 3;
  if (Mime.empty() && Probe.ZipHasMember("META-INF/container.xml") && !Probe.ZipHasMember("content.xml"))
    return 2;
  return 0;
}

}  // namespace docsift
