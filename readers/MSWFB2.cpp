#include "readers/MSWFB2.h"
#include "archive/DetectProbe.h"

#include <unordered_map>

#include "archive/QDWZipFile.h"
#include "readers/XMLTextLine.h"
#include "xml/QDWXML.h"
#include "xml/XMLEventReader.h"

namespace docsift {

namespace {

enum TFBElement : uint8_t {
  feOther,     // inline elements and everything unknown: text flows through
  feBlock,     // containers: section, title, epigraph, cite, poem, stanza, table...
  feParagraph, // p, v, subtitle, text-author, td, th
  feEmptyLine,
  feSection,
  feBody,
  feDescription,
  feTitleInfo,
};

std::u16string_view LocalName(std::u16string_view Name) {
  size_t Colon = Name.find(u':');
  return Colon == std::u16string_view::npos ? Name : Name.substr(Colon + 1);
}

const std::unordered_map<std::u16string_view, TFBElement>& ElementMap() {
  static const std::unordered_map<std::u16string_view, TFBElement> Map = {
      {u"p", feParagraph},        {u"v", feParagraph},       {u"subtitle", feParagraph},
      {u"text-author", feParagraph}, {u"td", feParagraph},   {u"th", feParagraph},
      {u"empty-line", feEmptyLine}, {u"section", feSection}, {u"body", feBody},
      {u"description", feDescription}, {u"title-info", feTitleInfo},
      {u"title", feBlock},        {u"epigraph", feBlock},    {u"cite", feBlock},
      {u"poem", feBlock},         {u"stanza", feBlock},      {u"table", feBlock},
      {u"tr", feBlock},           {u"annotation", feBlock},  {u"date", feBlock},
      {u"image", feBlock},
  };
  return Map;
}

TFBElement Classify(std::u16string_view Name) {
  const auto& Map = ElementMap();
  auto It = Map.find(LocalName(Name));
  return It == Map.end() ? feOther : It->second;
}

}  // namespace

// Walks the book's XML events. Text of the bodies collects in one line
// builder; paragraph-like elements and block boundaries end lines.
class TFictionBook::TBookParser : public TXMLEventReader {
public:
  TBookParser(TFictionBook& B, TWideStrings* Strings) : FBook(B), FStrings(Strings), FLine(B.TextFormating()) {}

  void Parse(std::string_view Xml) {
    ParseEvents(Xml, &FBook);
    Flush();
  }

private:
  TWideStrings* Target() const { return FBodyKind == 1 ? FStrings : FBodyKind == 2 ? &FBook.FFootnotes : nullptr; }

  void Emit(WideString Line) {
    if (TWideStrings* T = Target()) FBook.AddText(Line, T);
  }

  // Ends the line being built: a paragraph always gives its line, text
  // outside paragraphs only when there is some.
  void EndLine(bool Paragraph) {
    if (!Paragraph && !FLine.HasText()) {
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
    Emit(std::move(Line));
  }
  void Flush() { EndLine(false); }

  bool Cancelled() const override { return FBook.IsCancelExtract; }
  bool HasOpenElements() const override { return !FElems.empty(); }
  // The description block is read as a tree once it is closed.
  bool OnClosed(TQDXMLItem* Node) override {
    if (FEnded == feDescription && FDescriptionDepth == 0 && FBook.FParseItems.Contains(wpiSummaryInformation))
      FBook.ReadDescription(Node);
    return FDescriptionDepth == 0;
  }

  void OnTag(std::u16string_view Name, std::u16string_view Attrs, bool& Accept) override {
    std::u16string_view Local = LocalName(Name);
    if (FBook.IsCancelExtract || Local == u"binary" || Local == u"stylesheet" || Name.substr(0, 3) == u"!--") {
      Accept = false;
      return;
    }
    // Note marks: the note itself is in the notes body.
    if (Local == u"a" && GetXMLAttribute(Attrs, u"type") == u"note") {
      Accept = false;
      return;
    }
    TFBElement Kind = Classify(Name);
    switch (Kind) {
      case feDescription: ++FDescriptionDepth; break;
      case feBlock:
        Flush();
        // The book's annotation is shown before the text, as readers do.
        if (FDescriptionDepth > 0 && FBodyKind == 0 && LocalName(Name) == u"annotation" && !FElems.empty() &&
            FElems.back() == feTitleInfo) {
          FBodyKind = 1;
          FAnnotationDepth = FElems.size() + 1;
        }
        break;
      case feBody:
        Flush();
        ++FBodyCount;
        // The first body is the text; a later body with a name holds notes.
        FBodyKind = FBodyCount == 1 || GetXMLAttribute(Attrs, u"name").empty() ? 1 : 2;
        break;
      case feParagraph:
      case feSection: Flush(); break;
      case feEmptyLine: {
        Flush();
        TMSTextFormating Form = FBook.TextFormating();
        Emit(Form == tfRTF ? u"\r\n\\line " : Form == tfHTML ? u"<br>\r\n" : u"\r\n");
        break;
      }
      default: break;
    }
    FElems.push_back(Kind);
  }

  void OnText(std::u16string_view Text) override {
    if (FBodyKind == 0 || (FDescriptionDepth > 0 && FAnnotationDepth == 0)) return;
    FLine.AppendRaw(Text);
  }

  void OnEnd() override {
    FEnded = FElems.empty() ? feOther : FElems.back();
    if (FElems.empty()) return;
    TFBElement Kind = FElems.back();
    FElems.pop_back();
    switch (Kind) {
      case feDescription: --FDescriptionDepth; break;
      case feParagraph: EndLine(true); break;
      case feBlock:
        Flush();
        if (FAnnotationDepth > 0 && FElems.size() + 1 == FAnnotationDepth) {
          FAnnotationDepth = 0;
          FBodyKind = 0;
        }
        break;
      case feSection: {
        Flush();
        WideString Line;
        if (FBook.OnConvertSysChar) FBook.OnConvertSysChar(&FBook, scParagraphEnd, WideString(), Line);
        Emit(std::move(Line));
        break;
      }
      case feBody:
        Flush();
        FBodyKind = 0;
        break;
      default: break;
    }
  }

  TFictionBook& FBook;
  TWideStrings* FStrings;
  TXMLTextLine FLine;
  std::vector<TFBElement> FElems;
  int FDescriptionDepth = 0;
  TFBElement FEnded = feOther;  // the kind of the element OnEnd closed last
  size_t FAnnotationDepth = 0;  // depth of the title-info annotation being read
  int FBodyCount = 0;
  int FBodyKind = 0;  // 0 outside bodies, 1 main text, 2 notes
};

TFictionBook::TFictionBook(TComponent* AOwner)
    : TMSWBaseDocument(AOwner), FSummaryInformation(std::make_unique<TQDWordSummaryInformation>()) {}

TFictionBook::~TFictionBook() = default;

void TFictionBook::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  if (FSummaryInformation) FSummaryInformation->Clear();
  FFootnotes.Clear();
}

void TFictionBook::LoadFromFile(const std::string& AFileName) {
  TMSWBaseDocument::LoadFromFile(AFileName);
  TFileStream Stream(AFileName);
  LoadFromStream(Stream);
}

void TFictionBook::LoadFromStream(TStream& Stream) {
  TMSWBaseDocument::LoadFromStream(Stream);
  AddText(GetTextStart(), FText.get());
  std::string Data = Stream.ReadToEnd();
  if (LooksLikeZip(Data)) {
    // A zipped book: the first member named *.fb2, else the first member.
    const std::string Packed = std::move(Data);
    TZipArchive Own;
    TZipArchive& Zip = ZipOver(DetectProbe(), Packed, Own);
    Zip.SetBudget(&Budget());
    if (Zip.Recovered()) AddWarning(TZipArchive::RecoveredWarning());
    int Index = -1;
    for (int I = 0; I < Zip.Count() && Index < 0; ++I) {
      const ByteString& Name = Zip.Files().Items(I).FileName();
      if (Name.size() > 4 && (Name.substr(Name.size() - 4) == ".fb2" || Name.substr(Name.size() - 4) == ".FB2"))
        Index = I;
    }
    if (Index < 0 && Zip.Count() > 0) Index = 0;
    Data = Index >= 0 ? Zip.GetUncompressed(Index) : std::string();
  }
  // Text that only carries the extension is no book.
  if (Data.find("FictionBook") == std::string::npos) AddWarning("not a FictionBook document: no FictionBook element");
  else LoadXMLFilePart(Data, FText.get());
  AddText(GetTextFinish(), FText.get());
}

void TFictionBook::LoadXMLFilePart(std::string_view Xml, TWideStrings* Strings) {
  if (Xml.empty()) return;
  TBookParser Parser(*this, FParseItems.Contains(wpiText) ? Strings : nullptr);
  Parser.Parse(Xml);
}

namespace {
// True when Value is already one of the "; "-separated entries of List.
bool Listed(std::u16string_view List, std::u16string_view Value) {
  size_t P = 0;
  while (P <= List.size()) {
    size_t E = List.find(u"; ", P);
    if (E == std::u16string_view::npos) E = List.size();
    if (List.substr(P, E - P) == Value) return true;
    P = E + 2;
  }
  return false;
}
}  // namespace

void TFictionBook::ReadDescription(TQDXMLItem* D) {
  TQDWordSummaryInformation& S = *FSummaryInformation;
  auto Value = [](TQDXMLItem* X, std::u16string_view Name) {
    TQDXMLItem* I = X ? X->GetChild(Name) : nullptr;
    return I ? I->GetTagValue() : WideString();
  };
  // Values of every direct child named Name, joined with "; ".
  auto All = [](TQDXMLItem* X, std::u16string_view Name, auto&& Get) {
    WideString R;
    for (TQDXMLItem* I : X->Items()) {
      if (I->TagName() != Name) continue;
      WideString V = Get(I);
      if (V.empty() || Listed(R, V)) continue;  // books often repeat an author
      if (!R.empty()) R += u"; ";
      R += V;
    }
    return R;
  };
  auto AuthorName = [&](TQDXMLItem* A) {
    WideString N;
    for (std::u16string_view Part : {u"first-name", u"middle-name", u"last-name"}) {
      WideString V = Value(A, Part);
      if (V.empty()) continue;
      if (!N.empty()) N += u' ';
      N += V;
    }
    return N.empty() ? Value(A, u"nickname") : N;
  };
  auto Text = [](TQDXMLItem* I) { return I->GetTagValue(); };
  if (TQDXMLItem* T = D->GetChild(u"title-info")) {
    S.Keywords = Value(T, u"keywords");
    S.Category = All(T, u"genre", Text);
    S.Title = Value(T, u"book-title");
    S.Author = All(T, u"author", AuthorName);
    if (TQDXMLItem* A = T->GetChild(u"annotation")) {
      WideString C;
      for (TQDXMLItem* P : A->Items()) {
        WideString V = P->GetTagValue();
        if (V.empty()) continue;
        if (!C.empty()) C += u"\r\n";
        C += V;
      }
      S.Comments = C;
    }
  }
  if (TQDXMLItem* T = D->GetChild(u"document-info")) {
    S.Manager = All(T, u"author", AuthorName);
    S.RevNumber = Value(T, u"version");
    S.AppName = Value(T, u"program-used");
  }
  if (TQDXMLItem* T = D->GetChild(u"publish-info")) {
    S.Subject = Value(T, u"book-name");
    S.Company = Value(T, u"publisher");
  }
}

int TFictionBook::DetectSignature(TDetectProbe& Probe) {
  std::string_view Data = Probe.Data();
  if (Probe.IsZip()) return Probe.ZipFindMemberBySuffix(".fb2").empty() ? 0 : 3;
  // The root element near the start (after a declaration, comments, a BOM).
  std::string_view Head = Data.substr(0, 4096);
  if (Head.find("<FictionBook") != std::string_view::npos) return 3;
  // UTF-16 text: the name with zero bytes between the letters.
  static const char Wide[] = {'<', 0, 'F', 0, 'i', 0, 'c', 0, 't', 0, 'i', 0, 'o', 0, 'n', 0, 'B', 0};
  if (Head.find(std::string_view(Wide, sizeof Wide)) != std::string_view::npos) return 3;
  return 0;
}

}  // namespace docsift
