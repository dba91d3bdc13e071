#include "readers/MSWFB2.h"
#include "archive/DetectProbe.h"

#include <algorithm>
#include <unordered_map>


#include "archive/QDWZipFile.h"
#include "output/ReaderOutput.h"
#include "readers/XMLTextLine.h"
#include "xml/QDWXML.h"
#include "xml/XMLEventReader.h"

namespace docsift {

namespace {

enum TFBElement : uint8_t {
  feOther,     // inline elements and everything unknown: text flows through
  feBlock,     // containers: epigraph, cite, poem, stanza, annotation...
  feParagraph, // p, v, subtitle, text-author
  feEmptyLine,
  feSection,
  feTitle,
  feBody,
  feDescription,
  feTitleInfo,
  feTable, feRow, feCell,
  feEmphasis, feStrong, feSup, feSub, feLink, feNoteMark,
};

std::u16string_view LocalName(std::u16string_view Name) {
  size_t Colon = Name.find(u':');
  return Colon == std::u16string_view::npos ? Name : Name.substr(Colon + 1);
}

const std::unordered_map<std::u16string_view, TFBElement>& ElementMap() {
  static const std::unordered_map<std::u16string_view, TFBElement> Map = {
      {u"p", feParagraph},        {u"v", feParagraph},       {u"subtitle", feParagraph},
      {u"text-author", feParagraph}, {u"td", feCell},        {u"th", feCell},
      {u"empty-line", feEmptyLine}, {u"section", feSection}, {u"body", feBody},
      {u"description", feDescription}, {u"title-info", feTitleInfo},
      {u"title", feTitle},        {u"epigraph", feBlock},    {u"cite", feBlock},
      {u"poem", feBlock},         {u"stanza", feBlock},      {u"table", feTable},
      {u"tr", feRow},             {u"annotation", feBlock},  {u"date", feBlock},
      {u"image", feBlock},        {u"emphasis", feEmphasis}, {u"strong", feStrong},
      {u"sup", feSup},            {u"sub", feSub},           {u"a", feLink},
  };
  return Map;
}

TFBElement Classify(std::u16string_view Name) {
  const auto& Map = ElementMap();
  auto It = Map.find(LocalName(Name));
  return It == Map.end() ? feOther : It->second;
}

// A note's label as its mark and its title show it ("[1]", "{2}" -> "1").
WideString NoteLabel(std::u16string_view Text) {
  WideString R;
  for (char16_t C : Text)
    if (C != u'[' && C != u']' && C != u'{' && C != u'}' && C != u' ' && C != u'\t' && C != u'\n' && C != u'\r' &&
        R.size() < 32)
      R.push_back(C);
  return R;
}

}  // namespace

// Walks the book's XML events and reports the structure: titles as
// headings (the body's and a top section's at level 1, deeper sections
// deeper), paragraphs and verses as paragraphs, tables, inline styles and
// links. The notes bodies are notes under the labels of their titles,
// reported after the body; their marks stand in the text.
class TFictionBook::TBookParser : public TXMLEventReader {
public:
  TBookParser(TFictionBook& B, TDocumentSink* Out) : FBook(B), FOut(Out) { FLine.SetEvents(&FEvents); }

  void Parse(std::string_view Xml) {
    ParseEvents(Xml, &FBook);
    Flush();
    if (FNoteOpen) FNotes.EndNote();
    if (FOut && !FNotes.Empty() && !FBook.IsCancelExtract) {
      FOut->BeginPart(dpFootnotes);
      FNotes.ReplayTo(*FOut);
    }
  }

private:
  TDocumentSink* Target() { return !FOut ? nullptr : FBodyKind == 1 ? FOut : FBodyKind == 2 ? &FNotes : nullptr; }

  // Ends the line being built: a paragraph always gives its block, text
  // outside paragraphs only when there is some.
  void EndLine(bool Paragraph) {
    if (!Paragraph && !FLine.HasText()) {
      FLine.Clear();
      return;
    }
    FLine.Close();
    TDocumentSink* To = Target();
    if (FBodyKind == 2 && FTitleDepth > 0) {
      // A note's title is its label.
      if (FNoteLabel.empty()) FNoteLabel = NoteLabel(FLine.Take());
      FLine.Clear();
      return;
    }
    if (To && FBodyKind == 2 && FNoteSection && !FNoteOpen) {
      To->BeginNote(FNoteLabel.empty() ? WideString(u"*") : FNoteLabel);
      FNoteOpen = true;
    }
    if (To) {
      if (FCellOpen) {
        // Text of a cell: one block per cell.
      } else if (FTitleDepth > 0) {
        To->BeginHeading(std::clamp(FSectionDepth, 1, 6));
      } else {
        To->BeginParagraph();
      }
      FEvents.ReplayTo(*To);
      if (!FCellOpen) To->EndParagraph();
    }
    FLine.Clear();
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

  void SetStyle() {
    uint8_t S = 0;
    for (TFBElement K : FElems)
      S |= K == feEmphasis ? isItalic : K == feStrong ? isBold : K == feSup ? isSuperscript : K == feSub ? isSubscript : 0;
    FLine.SetStyle(S);
  }

  void OnTag(std::u16string_view Name, std::u16string_view Attrs, bool& Accept) override {
    std::u16string_view Local = LocalName(Name);
    if (FBook.IsCancelExtract || Local == u"binary" || Local == u"stylesheet" || Name.substr(0, 3) == u"!--") {
      Accept = false;
      return;
    }
    TFBElement Kind = Classify(Name);
    // Note marks: their text is the note's label; the note itself is in
    // the notes body.
    if (Kind == feLink && GetXMLAttribute(Attrs, u"type") == u"note") {
      Kind = feNoteMark;
      FMark.clear();
    }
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
        FSectionDepth = 0;
        break;
      case feSection:
        Flush();
        ++FSectionDepth;
        if (FBodyKind == 2) {
          if (FNoteOpen) FNotes.EndNote();
          FNoteOpen = false;
          FNoteSection = true;
          FNoteLabel.clear();
        }
        break;
      case feTitle:
        Flush();
        // A note's title is read as text: it is the note's label.
        if (++FTitleDepth == 1 && FBodyKind == 2) FLine.SetEvents(nullptr);
        break;
      case feParagraph:
      case feEmptyLine: Flush(); break;
      case feTable:
        Flush();
        if (TDocumentSink* To = Target()) To->BeginTable();
        break;
      case feRow:
        Flush();
        if (TDocumentSink* To = Target()) To->BeginRow();
        break;
      case feCell:
        Flush();
        if (TDocumentSink* To = Target()) {
          int ColSpan = 0, RowSpan = 0;
          for (char16_t C : GetXMLAttribute(Attrs, u"colspan")) ColSpan = C >= u'0' && C <= u'9' ? std::min(ColSpan * 10 + (C - u'0'), 1000) : ColSpan;
          for (char16_t C : GetXMLAttribute(Attrs, u"rowspan")) RowSpan = C >= u'0' && C <= u'9' ? std::min(RowSpan * 10 + (C - u'0'), 1000) : RowSpan;
          To->BeginCell(std::max(1, ColSpan), std::max(1, RowSpan));
          To->BeginParagraph();
          FCellOpen = true;
        }
        break;
      case feLink:
        FLine.SetLink(GetXMLAttribute(Attrs, u"l:href").empty() ? GetXMLAttribute(Attrs, u"xlink:href")
                                                                : GetXMLAttribute(Attrs, u"l:href"));
        break;
      default: break;
    }
    FElems.push_back(Kind);
    if (Kind == feEmphasis || Kind == feStrong || Kind == feSup || Kind == feSub) SetStyle();
  }

  void OnText(std::u16string_view Text) override {
    if (FBodyKind == 0 || (FDescriptionDepth > 0 && FAnnotationDepth == 0)) return;
    if (!FElems.empty() && FElems.back() == feNoteMark) {
      if (FMark.size() < 64) AppendHTMLDecoded(FMark, Text);
      return;
    }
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
      case feTitle:
        Flush();
        if (FTitleDepth > 0 && --FTitleDepth == 0) FLine.SetEvents(&FEvents);
        break;
      case feSection: {
        Flush();
        if (FSectionDepth > 0) --FSectionDepth;
        if (FBodyKind == 2) {
          if (FNoteOpen) FNotes.EndNote();
          FNoteOpen = FNoteSection = false;
        }
        WideString Line;
        if (FBook.OnConvertSysChar) FBook.OnConvertSysChar(&FBook, scParagraphEnd, WideString(), Line);
        if (TDocumentSink* To = Target(); To && !Line.empty()) {
          To->BeginParagraph();
          To->Text(Line);
          To->EndParagraph();
        }
        break;
      }
      case feCell:
        if (FCellOpen) {
          EndLine(false);
          if (TDocumentSink* To = Target()) {
            To->EndParagraph();
            To->EndCell();
          }
          FCellOpen = false;
        }
        break;
      case feRow:
        Flush();
        if (TDocumentSink* To = Target()) To->EndRow();
        break;
      case feTable:
        Flush();
        if (TDocumentSink* To = Target()) To->EndTable();
        break;
      case feLink: FLine.SetLink({}); break;
      case feNoteMark: FLine.AppendNoteReference(NoteLabel(FMark)); break;
      case feEmphasis:
      case feStrong:
      case feSup:
      case feSub: SetStyle(); break;
      case feBody:
        Flush();
        FBodyKind = 0;
        break;
      default: break;
    }
  }

  TFictionBook& FBook;
  TDocumentSink* FOut;
  TSinkRecorder FEvents;  // the line being built
  TXMLTextLine FLine;
  TSinkRecorder FNotes;   // the notes bodies, reported after the body
  std::vector<TFBElement> FElems;
  int FDescriptionDepth = 0;
  TFBElement FEnded = feOther;  // the kind of the element OnEnd closed last
  size_t FAnnotationDepth = 0;  // depth of the title-info annotation being read
  int FBodyCount = 0;
  int FBodyKind = 0;  // 0 outside bodies, 1 main text, 2 notes
  int FSectionDepth = 0, FTitleDepth = 0;
  bool FCellOpen = false;
  bool FNoteSection = false, FNoteOpen = false;
  WideString FNoteLabel, FMark;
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
  TReaderOutput Output(*this, [this](TDocumentPart Part) -> TWideStrings* {
    return Part == dpBody ? FText.get() : Part == dpFootnotes ? &FFootnotes : nullptr;
  });
  FOutput = &Output;
  struct TReset {
    TFictionBook& Book;
    ~TReset() { Book.FOutput = nullptr; }
  } Reset{*this};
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
  Output.Finish();
}

void TFictionBook::LoadXMLFilePart(std::string_view Xml, TWideStrings* Strings) {
  if (Xml.empty() || !Strings) return;
  // A book read on its own (not through a load) has an output of its own.
  std::unique_ptr<TReaderOutput> Own;
  if (!FOutput) {
    Own = std::make_unique<TReaderOutput>(*this, [&](TDocumentPart Part) -> TWideStrings* {
      return Part == dpFootnotes ? &FFootnotes : Strings;
    });
    FOutput = Own.get();
  }
  {
    TBookParser Parser(*this, FParseItems.Contains(wpiText) ? FOutput : nullptr);
    Parser.Parse(Xml);
  }
  if (Own) {
    Own->Finish();
    FOutput = nullptr;
  }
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
    // "unrecognised" is what converters write when they know no genre.
    S.Category = All(T, u"genre", [&](TQDXMLItem* I) {
      WideString G = Text(I);
      return G == u"unrecognised" || G == u"unrecognized" ? WideString() : G;
    });
    S.Language = Value(T, u"lang");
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
