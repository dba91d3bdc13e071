#include "readers/MSWOO.h"
#include "archive/DetectProbe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

#include "archive/Embeddings.h"
#include "archive/QDWZipFile.h"
#include "framework/MSWordCnst.h"
#include "framework/QDWUtils.h"
#include "output/ListNumber.h"
#include "output/ReaderOutput.h"
#include "readers/XMLTextLine.h"
#include "xml/QDWXML.h"
#include "xml/XMLEventReader.h"

namespace docsift {

// ---- TOOStyles ----

void TOOStyles::ClearStyles() {
  while (!FList.empty()) FList.pop_back();
}

TOOStyle* TOOStyles::GetStyle(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) return nullptr;
  return FList[static_cast<size_t>(AIndex)].get();
}

TOOStyle* TOOStyles::FindByStyleName(std::u16string_view AStyleName) const {
  for (const auto& S : FList)
    if (S->StyleName() == AStyleName) return S.get();
  return nullptr;
}

namespace {

// The elements the reader acts on. Everything else is walked through:
// its character data belongs to the enclosing paragraph.
enum TOOElement : uint8_t {
  oeOther,
  oeSkip,  // refused with its content
  oeAutomaticStyles, oeStyleProps, oeBodyRoot, oeBody,
  oeP, oeS, oeTab, oeLineBreak,
  oeNote, oeAnnotation, oePresentationNotes, oeHeader, oeFooter,
  oeTable, oeRow, oeCell, oeList, oeListItem, oeDrawPage, oeImage,
  oeTrackedChanges, oeChangedRegion, oeDeletion, oeChange,
  oeNoteCitation, oeNoteBody, oeSpan, oeLink, oeCoveredCell, oeListStyle, oeListLevelStyle, oeTitleFrame,
  oeMasterStyles, oeFooterDecl, oeDateTimeDecl, oeHeaderDecl, oeFrame,
};

const std::unordered_map<std::u16string_view, TOOElement>& ElementMap() {
  static const std::unordered_map<std::u16string_view, TOOElement> Map = {
      {u"office:automatic-styles", oeAutomaticStyles},
      {u"style:text-properties", oeStyleProps},
      {u"style:paragraph-properties", oeStyleProps},
      {u"style:graphic-properties", oeStyleProps},
      {u"text:p", oeP},
      {u"text:h", oeP},
      {u"text:s", oeS},
      {u"text:tab", oeTab},
      {u"text:line-break", oeLineBreak},
      {u"text:note", oeNote},
      {u"text:note-citation", oeNoteCitation},
      {u"text:note-body", oeNoteBody},
      {u"text:span", oeSpan},
      {u"text:a", oeLink},
      {u"text:list-style", oeListStyle},
      {u"text:list-level-style-number", oeListLevelStyle},
      {u"text:list-level-style-bullet", oeListLevelStyle},
      {u"text:list-level-style-image", oeListLevelStyle},
      {u"office:annotation", oeAnnotation},
      {u"presentation:notes", oePresentationNotes},
      {u"style:header", oeHeader},
      {u"style:header-left", oeHeader},
      {u"style:header-first", oeHeader},
      {u"style:footer", oeFooter},
      {u"style:footer-left", oeFooter},
      {u"style:footer-first", oeFooter},
      {u"table:table", oeTable},
      {u"table:table-row", oeRow},
      {u"table:table-cell", oeCell},
      {u"table:covered-table-cell", oeCoveredCell},
      {u"text:list", oeList},
      {u"text:list-item", oeListItem},
      {u"text:list-header", oeListItem},
      {u"draw:page", oeDrawPage},
      {u"draw:image", oeImage},
      {u"draw:frame", oeFrame},
      {u"office:master-styles", oeMasterStyles},
      // Presentations declare the texts of their footer, date and header
      // fields once; slides name the declaration they show.
      {u"presentation:footer-decl", oeFooterDecl},
      {u"presentation:date-time-decl", oeDateTimeDecl},
      {u"presentation:header-decl", oeHeaderDecl},
      // Not part of the visible text: the deleted text of tracked changes,
      // alternative texts of pictures, forms, scripts, index
      // templates and the settings of styles.
      {u"text:tracked-changes", oeTrackedChanges},
      {u"text:changed-region", oeChangedRegion},
      {u"text:deletion", oeDeletion},
      {u"text:change", oeChange},
      {u"office:change-info", oeSkip},
      {u"svg:title", oeSkip},
      {u"svg:desc", oeSkip},
      {u"office:forms", oeSkip},
      {u"office:scripts", oeSkip},
      {u"office:event-listeners", oeSkip},
      {u"office:font-face-decls", oeSkip},
      {u"text:sequence-decls", oeSkip},
      {u"text:variable-decls", oeSkip},
      {u"text:user-field-decls", oeSkip},
      {u"table:named-expressions", oeSkip},
      {u"table:database-ranges", oeSkip},
      {u"table:content-validations", oeSkip},
      {u"draw:page-thumbnail", oeSkip},
      {u"style:header-style", oeSkip},
      {u"style:footer-style", oeSkip},
  };
  return Map;
}

TOOElement Classify(std::u16string_view Name) {
  const auto& Map = ElementMap();
  auto It = Map.find(Name);
  if (It != Map.end()) return It->second;
  // The templates of indexes (table of contents, bibliography...): their
  // text is not shown; the index body holds what is.
  if (Name.size() > 12 && Name.substr(0, 5) == u"text:" && Name.substr(Name.size() - 7) == u"-source") return oeSkip;
  return oeOther;
}

bool ParseHexColor(std::u16string_view V, TColor& Color) {
  if (V.size() != 7 || V[0] != u'#') return false;
  TColor R = 0;
  for (size_t I = 1; I < 7; ++I) {
    char16_t C = V[I];
    unsigned D;
    if (C >= u'0' && C <= u'9') D = C - u'0';
    else if (C >= u'a' && C <= u'f') D = C - u'a' + 10;
    else if (C >= u'A' && C <= u'F') D = C - u'A' + 10;
    else return false;
    R = (R << 4) | D;
  }
  Color = R;
  return true;
}

// Leading decimal digits of a length in points ("12pt", "10.5pt" -> 10);
// false for relative sizes and values without digits.
bool ParseFontSize(std::u16string_view V, int& Size) {
  size_t I = 0;
  int R = 0;
  while (I < V.size() && V[I] >= u'0' && V[I] <= u'9' && I < 6) R = R * 10 + (V[I++] - u'0');
  if (I == 0 || V.find(u'%') != std::u16string_view::npos) return false;
  Size = R;
  return true;
}

// "rect(a, b, c, d)": left a, top b, right a + c, bottom b + d (each value
// the run of digits that opens it).
bool ParseClip(std::u16string_view V, TRect& R) {
  if (V.size() < 6 || V.substr(0, 5) != u"rect(") return false;
  V = V.substr(5, V.size() - 6);
  int Values[4] = {0, 0, 0, 0};
  int Count = 0, Cur = 0;
  bool InRun = false;
  for (size_t I = 0; I < V.size() && Count < 4; ++I) {
    if (V[I] >= u'0' && V[I] <= u'9') {
      if (Cur < 100000000) Cur = Cur * 10 + (V[I] - u'0');
      InRun = true;
    } else if (InRun) {
      Values[Count++] = Cur;
      Cur = 0;
      InRun = false;
    }
  }
  R = TRect{Values[0], Values[1], Values[0] + Values[2], Values[1] + Values[3]};
  return true;
}

bool IsBodyKind(std::u16string_view Name) {
  return Name == u"office:text" || Name == u"office:spreadsheet" || Name == u"office:presentation" ||
         Name == u"office:drawing";
}

constexpr int kMaxRepeat = 1000;           // copies of one repeated cell or row
constexpr int64_t kRepeatBudget = 1 << 19;  // events added by repetition in one document
constexpr int kMaxPending = 1 << 24;         // empty rows or cells held back, at most
constexpr int kMaxSpaces = 1000;           // blanks of one text:s
constexpr size_t kMaxDecls = 10000;        // footer, date and header declarations kept
constexpr size_t kMaxDeclText = 4096;      // characters of one declaration

}  // namespace

// ---- the content parser ----

namespace {

// What waits for the end of the body: each secondary part's events, and
// the list styles of styles.xml that content.xml refers to.
struct TListLevel {
  bool Ordered = false;
  WideString Prefix, Suffix, Format = u"1", Bullet;
  int Start = 1;
  int Display = 1;  // levels shown in the number ("1.2.")
};
constexpr size_t kListLevels = 10;
using TListStyle = std::array<TListLevel, kListLevels>;

}  // namespace

struct TCustomOpenOfficeDocument::TLoad {
  TSinkRecorder Footnotes, Endnotes, Comments, SpeakerNotes, Headers, Footers;
  std::unordered_map<WideString, TListStyle> ListStyles;
  std::unordered_map<WideString, uint8_t> InlineStyles;  // style name -> TInlineStyle bits
  std::unordered_map<WideString, int> HeadingStyles{{u"Title", 1}};  // paragraph style -> heading level
  int64_t RepeatBudget = kRepeatBudget;
  bool RepeatCut = false;  // a repetition beyond the budget was written once

  void ReplayParts(TDocumentSink& Out, const bool& Cancelled) {
    const std::pair<TDocumentPart, TSinkRecorder*> Parts[] = {
        {dpFootnotes, &Footnotes},       {dpEndnotes, &Endnotes}, {dpComments, &Comments},
        {dpSpeakerNotes, &SpeakerNotes}, {dpHeaders, &Headers},   {dpFooters, &Footers},
    };
    for (const auto& [Part, Events] : Parts) {
      if (Events->Empty() || Cancelled) continue;
      Out.BeginPart(Part);
      Events->ReplayTo(Out);
      Events->Clear();
    }
  }
};

// Walks the XML events of content.xml or styles.xml and reports the
// structure: blocks go to the sink of where they stand (the body, or the
// recorder of a secondary part). Some content waits in collectors before
// it is passed on: an open paragraph keeps what it anchors (text boxes)
// until the paragraph itself is out; a table, row or cell keeps its events
// so that a repeated row or cell can be written several times and the
// empty cells and rows that close a sheet are left out.
class TCustomOpenOfficeDocument::TContentParser : public TXMLEventReader {
public:
  enum TStylesRead : uint8_t { srNone, srLists, srAll };
  TContentParser(TCustomOpenOfficeDocument& D, TDocumentSink* Body, TLoad& Load, TStylesRead Styles)
      : FDoc(D), FLoad(Load), FStylesRead(Styles) {
    FDest.push_back({Body, true});
  }

  void Parse(std::string_view Xml) { ParseEvents(Xml, &FDoc); }
  void Parse(TByteSource& Xml) { ParseEvents(Xml, &FDoc); }

private:
  struct TParagraph {
    TParagraph() { Line.SetEvents(&Events); }
    TXMLTextLine Line;
    TSinkRecorder Events;
    std::vector<uint8_t> Styles;  // inline styles of the open spans, the paragraph's own first
    int Heading = 0;
    int ItemLevel = 0;  // > 0: a list item
    bool Ordered = false;
    WideString Marker;
    bool Keep = true;      // where it stands is read
    bool Deleted = false;  // text of a tracked deletion
  };
  struct TCollector {
    TOOElement Kind = oeP;  // oeP: the anchors of a paragraph; oeTable, oeRow, oeCell
    size_t Dest = 0;
    int Repeat = 1, ColSpan = 1, RowSpan = 1;
    bool HasText = false;
    bool Started = false;  // a table: its start is written (rows go straight through)
    int PendingEmpty = 0;  // empty rows or cells not yet written
    TSinkRecorder Events;
    WideString Value;  // a cell's typed value, written when the cell holds no text
    WideString Name;   // a sheet's name
  };
  struct TDest {
    TDocumentSink* Sink;
    bool Main;  // the body (read only inside its element)
  };
  struct TList {
    WideString Style;
  };

  // Where blocks go now: the innermost collector of the current
  // destination, else the destination; null outside what is read.
  TDocumentSink* Out() {
    if (FCollCount > 0 && FColls[FCollCount - 1].Dest == FDest.size()) return &FColls[FCollCount - 1].Events;
    if (FDest.size() == 1 && FBodyDepth == 0) return nullptr;
    return FDest.back().Sink;
  }
  TCollector* TopCollector() {
    return FCollCount > 0 && FColls[FCollCount - 1].Dest == FDest.size() ? &FColls[FCollCount - 1] : nullptr;
  }
  TCollector& PushCollector(TOOElement Kind) {
    if (FCollCount == FColls.size()) FColls.emplace_back();
    TCollector& C = FColls[FCollCount++];
    C.Kind = Kind;
    C.Dest = FDest.size();
    C.Repeat = C.ColSpan = C.RowSpan = 1;
    C.HasText = false;
    C.Started = false;
    C.PendingEmpty = 0;
    C.Events.Clear();
    C.Value.clear();
    C.Name.clear();
    return C;
  }

  WideString Convert(TQDWordSysChar C, const WideString& Value) {
    WideString Result;
    if (FDoc.OnConvertSysChar) FDoc.OnConvertSysChar(&FDoc, C, Value, Result);
    return Result;
  }
  void AddParagraph(TDocumentSink& To, std::u16string_view Text) {
    To.BeginParagraph();
    To.Text(Text);
    To.EndParagraph();
  }

  TParagraph* OpenParagraph() { return FParaCount > 0 ? FParas[FParaCount - 1].get() : nullptr; }

  bool Cancelled() const override { return FDoc.IsCancelExtract; }
  bool HasOpenElements() const override { return !FElems.empty(); }

  void OnTag(std::u16string_view Name, std::u16string_view Attrs, bool& Accept) override {
    FAfterParagraph = false;
    if (FDoc.IsCancelExtract) {
      Accept = false;
      return;
    }
    TOOElement Kind = Classify(Name);
    TOOElement Parent = FElems.empty() ? oeOther : FElems.back();
    // Tracked changes: the text of deletions is kept to be shown where the
    // body marks it (text:change); insertions are already in the body.
    if ((Parent == oeTrackedChanges && Kind != oeChangedRegion) || (Parent == oeChangedRegion && Kind != oeDeletion)) {
      Accept = false;
      return;
    }
    // Master pages show slides' texts through fields and placeholders; the
    // texts they hold themselves ("<number>", prompts) are not the
    // document's. Their notes and handout pages are skipped whole, as are
    // placeholder frames anywhere.
    if (FMasterDepth > 0 && (Name == u"presentation:notes" || Name == u"style:handout-master")) Kind = oeSkip;
    if (Kind == oeFrame && GetXMLAttribute(Attrs, u"presentation:placeholder") == u"true") Kind = oeSkip;
    if (Kind == oeFrame && GetXMLAttribute(Attrs, u"presentation:class") == u"title") {
      Kind = oeTitleFrame;
      ++FTitleDepth;
    }
    if (Kind == oeSkip || (Parent == oeAnnotation && Kind == oeOther) || Name.substr(0, 3) == u"!--") {
      // Annotations: their author and date are not text.
      Accept = false;
      return;
    }
    if (Kind == oeOther) {
      if (Name == FDoc.FXMLTagRoot) {
        Kind = oeBodyRoot;
        ++FRootDepth;
      } else if (FRootDepth > 0 && (FDoc.FXMLTagText.empty() ? IsBodyKind(Name) : Name == FDoc.FXMLTagText)) {
        Kind = oeBody;
        if (FBodyDepth++ == 0) FSheets = Name == u"office:spreadsheet";
      } else if (Parent == oeAutomaticStyles && FStylesRead == srAll) {
        BeginStyle(Name, Attrs);
      }
    }
    FElems.push_back(Kind);
    switch (Kind) {
      case oeStyleProps:
        if (FStylesRead == srAll && FStyle) ReadStyleProperties(Name, Attrs);
        break;
      case oeListStyle:
        if (FStylesRead == srAll && Parent == oeAutomaticStyles) BeginStyle(Name, Attrs);
        if (FStylesRead != srNone) {
          FListStyle = &FLoad.ListStyles[GetXMLAttribute(Attrs, u"style:name")];
          *FListStyle = TListStyle();
        }
        break;
      case oeListLevelStyle:
        if (FListStyle) ReadListLevel(Name, Attrs);
        break;
      case oeP: BeginParagraph(Name, Attrs); break;
      case oeSpan:
        if (TParagraph* P = OpenParagraph()) {
          P->Styles.push_back(P->Styles.back() | InlineStyleOf(GetXMLAttribute(Attrs, u"text:style-name")));
          P->Line.SetStyle(P->Styles.back());
        }
        break;
      case oeLink:
        if (TParagraph* P = OpenParagraph()) P->Line.SetLink(GetXMLAttribute(Attrs, u"xlink:href"));
        break;
      case oeMasterStyles: ++FMasterDepth; break;
      case oeFooterDecl:
      case oeDateTimeDecl:
      case oeHeaderDecl:
        FDeclName = GetXMLAttribute(Attrs, u"presentation:name");
        FDeclText.clear();
        break;
      case oeS:
        if (TParagraph* P = OpenParagraph()) {
          int Count = 1;
          bool Found = false;
          WideString C = GetXMLAttribute(Attrs, u"text:c", &Found);
          if (Found) {
            Count = 0;
            for (char16_t Ch : C) {
              if (Ch < u'0' || Ch > u'9') break;
              Count = std::min(kMaxSpaces, Count * 10 + (Ch - u'0'));
            }
          }
          if (Count > 0) P->Line.AppendLiteral(WideString(static_cast<size_t>(Count), u' '));
        }
        break;
      case oeTab:
        if (TParagraph* P = OpenParagraph()) P->Line.AppendTab();
        break;
      case oeLineBreak:
        if (TParagraph* P = OpenParagraph()) P->Line.AppendBreak();
        break;
      case oeNote: {
        WideString Class = GetXMLAttribute(Attrs, u"text:note-class");
        FNoteParagraph = OpenParagraph();
        FNoteLabel.clear();
        FNoteOpen = false;
        TDocumentSink* Notes = Class == u"endnote" ? &FLoad.Endnotes : &FLoad.Footnotes;
        FDest.push_back({Out() ? Notes : nullptr, false});
        break;
      }
      case oeNoteBody: BeginNoteBody(); break;
      case oeAnnotation: FDest.push_back({Out() ? &FLoad.Comments : nullptr, false}); break;
      case oeChangedRegion:
        FChangeId = GetXMLAttribute(Attrs, u"text:id");
        if (FChangeId.empty()) FChangeId = GetXMLAttribute(Attrs, u"xml:id");
        break;
      case oeDeletion: FDest.push_back({nullptr, false}); ++FDeletionDepth; break;
      case oeChange:
        if (TParagraph* P = OpenParagraph()) {
          auto It = FDeletions.find(GetXMLAttribute(Attrs, u"text:change-id"));
          if (It != FDeletions.end()) P->Line.AppendText(It->second);
        }
        break;
      case oePresentationNotes: FDest.push_back({Out() ? &FLoad.SpeakerNotes : nullptr, false}); break;
      case oeHeader: FDest.push_back({&FLoad.Headers, false}); break;
      case oeFooter: FDest.push_back({&FLoad.Footers, false}); break;
      case oeTable:
        if (Out()) {
          TCollector& C = PushCollector(oeTable);
          if (FSheets && FCollCount == 1) C.Name = GetXMLAttribute(Attrs, u"table:name");
        }
        break;
      case oeRow:
        if (Out()) PushCollector(oeRow).Repeat = RepeatCount(Attrs, u"table:number-rows-repeated");
        break;
      case oeCell:
      case oeCoveredCell:
        if (Out()) {
          TCollector& C = PushCollector(Kind);
          C.Repeat = RepeatCount(Attrs, u"table:number-columns-repeated");
          C.ColSpan = SpanCount(Attrs, u"table:number-columns-spanned");
          C.RowSpan = SpanCount(Attrs, u"table:number-rows-spanned");
          C.Value = CellValueText(Attrs);
        }
        break;
      case oeList: BeginList(Attrs); break;
      case oeListItem: BeginListItem(Name, Attrs); break;
      case oeDrawPage:
        if (TDocumentSink* To = Out()) To->BeginPage(++FPage);
        if (FBodyDepth > 0 && FDest.back().Main) UseDeclarations(Attrs);
        break;
      case oeImage:
        if (TDocumentSink* To = Out()) {
          WideString Href = GetXMLAttribute(Attrs, u"xlink:href");
          // A picture adds a paragraph only where the host asked for a
          // replacement text.
          WideString Line = Href.empty() ? WideString() : Convert(scIncludePicture, Href);
          if (!Line.empty()) AddParagraph(*To, Line);
        }
        break;
      default: break;
    }
  }

  void OnText(std::u16string_view Text) override {
    // Text between paragraphs (after an end tag of one) is layout only.
    if (FDoc.IsCancelExtract || FElems.empty() || FAfterParagraph) return;
    if (FElems.back() == oeSkip) return;
    if (FElems.back() == oeNoteCitation) {
      if (FNoteLabel.size() < 32) AppendHTMLDecoded(FNoteLabel, Text);
      return;
    }
    if (FElems.back() == oeFooterDecl || FElems.back() == oeDateTimeDecl || FElems.back() == oeHeaderDecl) {
      if (FDeclText.size() < kMaxDeclText) FDeclText.append(Text.substr(0, kMaxDeclText - FDeclText.size()));
      return;
    }
    if (TParagraph* P = OpenParagraph()) P->Line.AppendRaw(Text);
  }

  void OnEnd() override {
    if (FElems.empty()) return;
    TOOElement Kind = FElems.back();
    FElems.pop_back();
    FAfterParagraph = Kind == oeP;
    switch (Kind) {
      case oeBodyRoot:
        if (FRootDepth > 0) --FRootDepth;
        break;
      case oeBody:
        if (FBodyDepth > 0) --FBodyDepth;
        break;
      case oeTitleFrame:
        if (FTitleDepth > 0) --FTitleDepth;
        break;
      case oeAutomaticStyles:
        FStyle = nullptr;
        if (FStylesRead == srAll) FStylesRead = srNone;
        break;
      case oeListStyle: FListStyle = nullptr; break;
      case oeP: EndParagraph(); break;
      case oeSpan:
        if (TParagraph* P = OpenParagraph(); P && P->Styles.size() > 1) {
          P->Styles.pop_back();
          P->Line.SetStyle(P->Styles.back());
        }
        break;
      case oeLink:
        if (TParagraph* P = OpenParagraph()) P->Line.SetLink({});
        break;
      case oeNote:
        // The note ends in the sink it began in, whatever the elements
        // between left on top.
        if (FNoteOpen && FNoteSink) FNoteSink->EndNote();
        FNoteOpen = false;
        FNoteSink = nullptr;
        FNoteParagraph = nullptr;
        if (FDest.size() > 1) FDest.pop_back();
        break;
      case oeMasterStyles:
        if (FMasterDepth > 0) --FMasterDepth;
        break;
      case oeFooterDecl:
      case oeDateTimeDecl:
      case oeHeaderDecl:
        if (FDecls.size() < kMaxDecls) {
          TXMLTextLine Line;
          Line.AppendRaw(FDeclText);
          FDecls[{Kind, FDeclName}] = Line.HasText() ? Line.Take() : WideString();
        }
        FDeclText.clear();
        break;
      case oeDeletion:
        if (FDeletionDepth > 0) --FDeletionDepth;
        [[fallthrough]];
      case oeAnnotation:
      case oePresentationNotes:
      case oeHeader:
      case oeFooter:
        if (FDest.size() > 1) FDest.pop_back();
        break;
      case oeTable:
      case oeRow:
      case oeCell:
      case oeCoveredCell:
        if (TCollector* C = TopCollector(); C && C->Kind == Kind) EndCollector();
        break;
      case oeList:
        if (!FLists.empty()) FLists.pop_back();
        FItemPending = false;
        break;
      case oeListItem: FItemPending = false; break;
      case oeDrawPage:
        if (TDocumentSink* To = Out()) {
          WideString Line = Convert(scEndOfPage, WideString());
          if (!Line.empty()) AddParagraph(*To, Line);
        }
        break;
      default: break;
    }
  }

  // The value of a typed cell as plain text, for cells that carry their
  // value without a displayed text (files written by other programs need
  // not store one): numbers as stored, percentages scaled, dates and times
  // from their ISO forms. Empty for text cells.
  static WideString CellValueText(std::u16string_view Attrs) {
    const WideString Type = GetXMLAttribute(Attrs, u"office:value-type");
    if (Type.empty() || Type == u"string") return WideString();
    if (Type == u"boolean") {
      WideString B = GetXMLAttribute(Attrs, u"office:boolean-value");
      return B.empty() ? B : WideString(B == u"true" || B == u"1" ? u"TRUE" : u"FALSE");
    }
    if (Type == u"date") {
      WideString D = GetXMLAttribute(Attrs, u"office:date-value");
      size_t T = D.find(u'T');
      if (T != WideString::npos) {
        if (D.compare(T, WideString::npos, u"T00:00:00") == 0) D.resize(T);
        else D[T] = u' ';
      }
      return D;
    }
    if (Type == u"time") {
      // PnDTnHnMn.nS: hours, minutes and whole seconds.
      WideString D = GetXMLAttribute(Attrs, u"office:time-value");
      long Parts[3] = {0, 0, 0};
      long Days = 0, N = 0;
      bool Any = false, Fraction = false;
      for (char16_t C : D) {
        if (C >= u'0' && C <= u'9') {
          if (!Fraction && N < 100000000) N = N * 10 + (C - u'0');
          Any = true;
        } else if (C == u'.' || C == u',') {
          Fraction = true;
        } else {
          if (C == u'D') Days = N;
          else if (C == u'H') Parts[0] = N;
          else if (C == u'M') Parts[1] = N;
          else if (C == u'S') Parts[2] = N;
          N = 0;
          Fraction = false;
        }
      }
      if (!Any) return WideString();
      char Buf[72];  // three 64-bit numbers and two colons
      std::snprintf(Buf, sizeof Buf, "%02ld:%02ld:%02ld", Days * 24 + Parts[0], Parts[1], Parts[2]);
      return Utf8ToWide(Buf);
    }
    WideString V = GetXMLAttribute(Attrs, u"office:value");
    if (V.empty()) return V;
    if (Type == u"percentage") {
      double P = StrToFloatDef(WideToUtf8(V), NAN) * 100;
      if (!std::isfinite(P)) return V;
      char Buf[48];
      std::snprintf(Buf, sizeof Buf, "%.10g%%", P);
      return Utf8ToWide(Buf);
    }
    if (Type == u"currency") {
      WideString Currency = GetXMLAttribute(Attrs, u"office:currency");
      if (!Currency.empty()) V += u' ' + Currency;
    }
    return V;
  }

  static int Count(std::u16string_view Attrs, std::u16string_view Name, int Max) {
    WideString V = GetXMLAttribute(Attrs, Name);
    int R = 0;
    for (char16_t C : V) {
      if (C < u'0' || C > u'9') break;
      R = std::min(Max, R * 10 + (C - u'0'));
    }
    return std::max(1, R);
  }
  static int RepeatCount(std::u16string_view Attrs, std::u16string_view Name) { return Count(Attrs, Name, kMaxRepeat); }
  static int SpanCount(std::u16string_view Attrs, std::u16string_view Name) { return Count(Attrs, Name, 1000); }

  // Copies of a repeated row or cell of Events events each, within what
  // the document may add by repetition (nested repetitions multiply, so
  // the events count, not the copies).
  int Copies(int Repeat, size_t Events) {
    int64_t Extra = static_cast<int64_t>(Repeat - 1) * static_cast<int64_t>(std::max<size_t>(1, Events));
    if (Extra > FLoad.RepeatBudget) {
      if (!FLoad.RepeatCut) FDoc.AddWarning("repeated rows or cells beyond the document's limit are written once");
      FLoad.RepeatCut = true;
      return 1;
    }
    FLoad.RepeatBudget -= Extra;
    return Repeat;
  }

  // Empty rows or cells held back are written once something with text
  // follows them.
  void FlushEmpty(TCollector& Into, TDocumentSink& To) {
    int N = Copies(Into.PendingEmpty, 2);
    Into.PendingEmpty = 0;
    for (int K = 0; K < N; ++K) {
      if (Into.Kind == oeRow) {
        To.BeginCell();
        To.EndCell();
      } else {
        To.BeginRow();
        To.EndRow();
      }
    }
  }

  // Where the collector at Index writes: the collector below it in the
  // same destination, else the destination.
  TDocumentSink* Below(size_t Index) {
    if (Index > 0 && FColls[Index - 1].Dest == FColls[Index].Dest) return &FColls[Index - 1].Events;
    return FDest[FColls[Index].Dest - 1].Sink;
  }
  // A table's rows go straight to where the table stands: the table (and
  // a sheet's heading) starts with its first row that has text, so an
  // empty table writes nothing.
  TDocumentSink* StartTable(size_t Index) {
    TCollector& T = FColls[Index];
    TDocumentSink* To = Below(Index);
    if (To && !T.Started) {
      T.Started = true;
      if (!T.Name.empty()) {
        To->BeginCaption(2);
        To->Text(T.Name);
        To->EndParagraph();
      }
      To->BeginTable();
    }
    return To;
  }

  // Writes out a finished table, row or cell into where it stands.
  void EndCollector() {
    TCollector& C = FColls[FCollCount - 1];
    if (C.Kind == oeCell && !C.HasText && !C.Value.empty()) {
      AddParagraph(C.Events, C.Value);
      C.HasText = true;
    }
    --FCollCount;
    TCollector* Parent = TopCollector();
    TDocumentSink* To = Out();
    if (!To || FDoc.IsCancelExtract) return;
    if (Parent && C.HasText) Parent->HasText = true;
    switch (C.Kind) {
      case oeTable:
        if (C.Started) To->EndTable();
        return;
      case oeRow:
      case oeCell:
      case oeCoveredCell: {
        // A covered cell is the room of a spanning one: only text of its
        // own makes it a cell.
        if (C.Kind == oeCoveredCell && !C.HasText) return;
        // Empty rows and cells wait: at the end of a sheet's row or table
        // they are left out; elsewhere they are written as they stand.
        const bool Row = C.Kind == oeRow;
        if (Row && !C.HasText) {
          if (Parent && Parent->Kind == oeTable) Parent->PendingEmpty = std::min(Parent->PendingEmpty + C.Repeat, kMaxPending);
          return;
        }
        if (!C.HasText && Parent && Parent->Kind == oeRow) {
          Parent->PendingEmpty = std::min(Parent->PendingEmpty + C.Repeat, kMaxPending);
          return;
        }
        if (Parent && Parent->Kind == oeTable) To = StartTable(FCollCount - 1);
        if (!To) return;
        if (Parent && Parent->PendingEmpty > 0) FlushEmpty(*Parent, *To);
        if (Row && !FSheets && C.PendingEmpty > 0) FlushEmpty(C, C.Events);
        int N = Copies(C.Repeat, C.Events.EventCount() + 2);
        for (int K = 0; K < N && !FDoc.IsCancelExtract; ++K) {
          if (Row) To->BeginRow();
          else To->BeginCell(C.ColSpan, C.RowSpan);
          C.Events.ReplayTo(*To);
          if (Row) To->EndRow();
          else To->EndCell();
        }
        C.Events.Clear();  // copied up: only the level above holds it now
        return;
      }
      default: return;
    }
  }

  // ---- lists ----

  void BeginList(std::u16string_view Attrs) {
    WideString Style = GetXMLAttribute(Attrs, u"text:style-name");
    if (Style.empty() && !FLists.empty()) Style = FLists.back().Style;
    if (FLists.empty()) {
      // A list continues the numbering of an earlier one only when it says so.
      bool Continue = GetXMLAttribute(Attrs, u"text:continue-numbering") == u"true" ||
                      !GetXMLAttribute(Attrs, u"text:continue-list").empty();
      if (!Continue) FCounters[Style].fill(0);
    }
    FLists.push_back({std::move(Style)});
    FItemPending = false;
  }

  void BeginListItem(std::u16string_view Name, std::u16string_view Attrs) {
    FItemPending = false;
    if (FLists.empty() || Name != u"text:list-item") return;  // a list header has no number
    const size_t Level = std::min(FLists.size(), kListLevels);
    const WideString& StyleName = FLists.back().Style;
    std::array<int, kListLevels>& Counter = FCounters[StyleName];
    auto Found = FLoad.ListStyles.find(StyleName);
    static const TListStyle Unknown{};
    const TListStyle& Style = Found == FLoad.ListStyles.end() ? Unknown : Found->second;
    const TListLevel& L = Style[Level - 1];
    bool Start = false;
    GetXMLAttribute(Attrs, u"text:start-value", &Start);
    int& N = Counter[Level - 1];
    if (Start) N = Count(Attrs, u"text:start-value", 1 << 20);
    else N = N == 0 ? L.Start : std::min(N + 1, 1 << 20);
    for (size_t K = Level; K < kListLevels; ++K) Counter[K] = 0;
    FItemLevel = static_cast<int>(Level);
    FItemOrdered = L.Ordered;
    FItemMarker.clear();
    if (Found == FLoad.ListStyles.end()) {
      // The style is not known: nothing is shown for certain.
    } else if (L.Ordered) {
      FItemMarker = L.Prefix;
      size_t First = Level - std::min<size_t>(Level, static_cast<size_t>(std::max(1, L.Display)));
      for (size_t K = First; K < Level; ++K) {
        if (K > First) FItemMarker.push_back(u'.');
        FItemMarker += FormatListNumber(std::max(1, Counter[K] ? Counter[K] : Style[K].Start), Style[K].Format);
      }
      FItemMarker += L.Suffix;
    } else {
      FItemMarker = L.Bullet.empty() ? WideString(u"\u2022") : L.Bullet;
    }
    FItemPending = true;
  }

  void ReadListLevel(std::u16string_view Name, std::u16string_view Attrs) {
    size_t Level = static_cast<size_t>(Count(Attrs, u"text:level", static_cast<int>(kListLevels)));
    TListLevel& L = (*FListStyle)[Level - 1];
    L = TListLevel();
    if (Name == u"text:list-level-style-number") {
      bool Found = false;
      L.Format = GetXMLAttribute(Attrs, u"style:num-format", &Found);
      if (!Found) L.Format = u"1";
      L.Ordered = !L.Format.empty();
      if (L.Format.empty()) L.Format = u"none";
      L.Prefix = GetXMLAttribute(Attrs, u"style:num-prefix");
      L.Suffix = GetXMLAttribute(Attrs, u"style:num-suffix");
      L.Start = Count(Attrs, u"text:start-value", 1 << 20);
      L.Display = Count(Attrs, u"text:display-levels", static_cast<int>(kListLevels));
    } else {
      L.Bullet = GetXMLAttribute(Attrs, u"text:bullet-char").substr(0, 4);
    }
  }

  // ---- paragraphs ----

  uint8_t InlineStyleOf(const WideString& Name) const {
    auto It = FLoad.InlineStyles.find(Name);
    return It == FLoad.InlineStyles.end() ? 0 : It->second;
  }

  void BeginNoteBody() {
    if (FNoteOpen || FDest.size() < 2 || !FDest.back().Sink) return;
    if (FNoteLabel.empty()) FNoteLabel = AsciiToWide(std::to_string(++FNoteCount));
    if (FNoteParagraph) FNoteParagraph->Line.AppendNoteReference(FNoteLabel);
    FNoteSink = FDest.back().Sink;
    FNoteSink->BeginNote(FNoteLabel);
    FNoteOpen = true;
  }

  void BeginParagraph(std::u16string_view Name, std::u16string_view Attrs) {
    if (FParaCount == FParas.size()) FParas.push_back(std::make_unique<TParagraph>());
    TParagraph& P = *FParas[FParaCount++];
    P.Deleted = FDeletionDepth > 0;
    P.Line.SetEvents(P.Deleted ? nullptr : &P.Events);
    P.Line.Clear();
    P.Keep = Out() != nullptr;
    P.Heading = 0;
    P.ItemLevel = 0;
    WideString Style = GetXMLAttribute(Attrs, u"text:style-name");
    if (Name == u"text:h") {
      P.Heading = std::min(6, Count(Attrs, u"text:outline-level", 10));
    } else if (FTitleDepth > 0) {
      P.Heading = 2;  // a slide's title
    } else if (auto It = FLoad.HeadingStyles.find(Style); It != FLoad.HeadingStyles.end()) {
      P.Heading = It->second;
    } else if (FItemPending) {
      P.ItemLevel = FItemLevel;
      P.Ordered = FItemOrdered;
      P.Marker = FItemMarker;
    }
    FItemPending = false;
    P.Styles.assign(1, P.Heading ? 0 : InlineStyleOf(Style));
    P.Line.SetStyle(P.Styles.back());
    // What the paragraph anchors waits for the paragraph's own block.
    PushCollector(oeP);
  }

  void EndParagraph() {
    if (FParaCount == 0) return;
    TParagraph& P = *FParas[--FParaCount];
    TCollector* Anchors = FCollCount > 0 && FColls[FCollCount - 1].Kind == oeP ? &FColls[FCollCount - 1] : nullptr;
    if (Anchors) --FCollCount;
    if (P.Deleted) {
      WideString Line = P.Line.Take();
      WideString& D = FDeletions[FChangeId];
      if (!D.empty() && !Line.empty()) D += u' ';
      if (D.size() < 100000) D += Line;
      return;
    }
    P.Line.Close();
    TDocumentSink* To = Out();
    // Text met between a table's rows (a damaged table) joins the table.
    if (TCollector* T = TopCollector(); To && T && T->Kind == oeTable) To = StartTable(FCollCount - 1);
    if (!P.Keep || !To) return;
    if (P.Heading) To->BeginHeading(P.Heading);
    else if (P.ItemLevel) To->BeginListItem(P.ItemLevel, P.Ordered, P.Marker);
    else To->BeginParagraph();
    P.Events.ReplayTo(*To);
    To->EndParagraph();
    P.Events.Clear();
    if (Anchors) {
      Anchors->Events.ReplayTo(*To);
      Anchors->Events.Clear();
    }
    if (TCollector* C = TopCollector(); C && (P.Line.HasText() || (Anchors && Anchors->HasText))) C->HasText = true;
  }

  // A slide's footer, date and header fields show the declarations it
  // names (presentation:use-footer-name ...): each distinct text goes once
  // to the footers (footer, date) or headers.
  void UseDeclarations(std::u16string_view Attrs) {
    static constexpr std::pair<TOOElement, std::u16string_view> Uses[] = {
        {oeHeaderDecl, u"presentation:use-header-name"},
        {oeFooterDecl, u"presentation:use-footer-name"},
        {oeDateTimeDecl, u"presentation:use-date-time-name"}};
    for (const auto& [Kind, Attr] : Uses) {
      bool Found = false;
      WideString Name = GetXMLAttribute(Attrs, Attr, &Found);
      if (!Found) continue;
      auto It = FDecls.find({Kind, Name});
      if (It == FDecls.end() || It->second.empty()) continue;
      if (!FDeclsUsed.insert({Kind == oeHeaderDecl ? oeHeaderDecl : oeFooterDecl, It->second}).second) continue;
      AddParagraph(Kind == oeHeaderDecl ? FLoad.Headers : FLoad.Footers, It->second);
    }
  }

  // ---- automatic styles ----

  void BeginStyle(std::u16string_view Name, std::u16string_view Attrs) {
    WideString Family = GetXMLAttribute(Attrs, u"style:family");
    std::unique_ptr<TOOStyle> S;
    if (Family == u"text" || Family == u"paragraph") S = std::make_unique<TOOStyleText>();
    else if (Family == u"graphic") S = std::make_unique<TOOStyleGraphic>();
    else if (Family.empty() && Name == u"text:list-style") S = std::make_unique<TOOStyleNumList>();
    else S = std::make_unique<TOOStyle>();
    S->SetStyleName(GetXMLAttribute(Attrs, u"style:name"));
    S->SetStyleFamily(Family);
    S->SetStyleParent(GetXMLAttribute(Attrs, u"style:parent-style-name"));
    if (Family == u"paragraph") {
      // A paragraph of the title style reads as the first heading.
      if (S->StyleParent() == u"Title" || S->StyleName() == u"Title") FLoad.HeadingStyles[S->StyleName()] = 1;
    }
    FStyle = S.get();
    FDoc.FStyles->Add(std::move(S));
  }

  void ReadStyleProperties(std::u16string_view Name, std::u16string_view Attrs) {
    if (auto* T = dynamic_cast<TOOStyleText*>(FStyle)) {
      bool Found = false;
      WideString V = GetXMLAttribute(Attrs, u"fo:text-align", &Found);
      if (Found) T->SetAlignment(V == u"center" ? taCenter : (V == u"end" || V == u"right") ? taRightJustify : taLeftJustify);
      V = GetXMLAttribute(Attrs, u"fo:font-style");
      if (V == u"italic" || V == u"oblique") T->TextFont().IncludeStyle(fsItalic);
      V = GetXMLAttribute(Attrs, u"style:text-underline-style");
      if (V.empty()) V = GetXMLAttribute(Attrs, u"fo:text-underline-style");
      if (!V.empty() && V != u"none") T->TextFont().IncludeStyle(fsUnderline);
      V = GetXMLAttribute(Attrs, u"fo:font-weight");
      if (V == u"bold" || (V.size() == 3 && V[0] >= u'6' && V[0] <= u'9' && V[1] == u'0' && V[2] == u'0'))
        T->TextFont().IncludeStyle(fsBold);
      TColor C;
      if (ParseHexColor(GetXMLAttribute(Attrs, u"fo:color"), C)) T->TextFont().SetColor(C);
      if (ParseHexColor(GetXMLAttribute(Attrs, u"fo:background-color"), C)) T->SetColor(C);
      int Size;
      if (ParseFontSize(GetXMLAttribute(Attrs, u"fo:font-size"), Size)) T->TextFont().SetSize(Size);
      // The inline styles the text of this style shows.
      const TFont& F = T->TextFont();
      uint8_t Bits = (F.HasStyle(fsBold) ? isBold : 0) | (F.HasStyle(fsItalic) ? isItalic : 0) |
                     (F.HasStyle(fsUnderline) ? isUnderline : 0);
      V = GetXMLAttribute(Attrs, u"style:text-position");
      if (V.substr(0, 5) == u"super" || (!V.empty() && V[0] >= u'1' && V[0] <= u'9')) Bits |= isSuperscript;
      else if (V.substr(0, 3) == u"sub" || (V.size() > 1 && V[0] == u'-' && V[1] >= u'1' && V[1] <= u'9')) Bits |= isSubscript;
      uint8_t& Known = FLoad.InlineStyles[T->StyleName()];
      Known |= Bits;
    } else if (auto* G = dynamic_cast<TOOStyleGraphic*>(FStyle)) {
      TRect R;
      if (Name == u"style:graphic-properties" && ParseClip(GetXMLAttribute(Attrs, u"fo:clip"), R)) G->SetClipRect(R);
    }
  }

  TCustomOpenOfficeDocument& FDoc;
  TLoad& FLoad;
  TStylesRead FStylesRead;
  TOOStyle* FStyle = nullptr;
  TListStyle* FListStyle = nullptr;  // the list style being read
  std::vector<TOOElement> FElems;
  bool FAfterParagraph = false;  // the last event closed a paragraph
  std::vector<std::unique_ptr<TParagraph>> FParas;
  size_t FParaCount = 0;
  std::vector<TCollector> FColls;
  size_t FCollCount = 0;
  std::vector<TDest> FDest;
  std::vector<TList> FLists;
  std::unordered_map<WideString, std::array<int, kListLevels>> FCounters;  // by list style
  bool FItemPending = false, FItemOrdered = false;
  int FItemLevel = 0;
  WideString FItemMarker;
  TParagraph* FNoteParagraph = nullptr;
  WideString FNoteLabel;
  bool FNoteOpen = false;
  TDocumentSink* FNoteSink = nullptr;
  int FNoteCount = 0;
  int FRootDepth = 0, FBodyDepth = 0, FDeletionDepth = 0, FTitleDepth = 0, FPage = 0;
  bool FSheets = false;
  WideString FChangeId;
  std::unordered_map<WideString, WideString> FDeletions;  // change id -> deleted text
  int FMasterDepth = 0;
  WideString FDeclName, FDeclText;
  std::map<std::pair<TOOElement, WideString>, WideString> FDecls;  // declared field texts by kind and name
  std::set<std::pair<TOOElement, WideString>> FDeclsUsed;          // texts already in the headers or footers
};

// ---- TCustomOpenOfficeDocument ----

TCustomOpenOfficeDocument::TCustomOpenOfficeDocument(TComponent* AOwner)
    : TMSWBaseDocument(AOwner),
      FSummaryInformation(std::make_unique<TQDWordSummaryInformation>()),
      FStyles(std::make_unique<TOOStyles>()) {}

TCustomOpenOfficeDocument::~TCustomOpenOfficeDocument() = default;

void TCustomOpenOfficeDocument::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  if (FStyles) FStyles->ClearStyles();
  for (TWideStrings* L : {&FFootnotes, &FEndnotes, &FAnnotations, &FHeaders, &FFooters, &FNotes}) L->Clear();
  FPasswordProtected = false;
}

std::vector<TNamedTextList> TCustomOpenOfficeDocument::SecondaryTexts() const {
  return {{"footnotes", &FFootnotes}, {"endnotes", &FEndnotes}, {"annotations", &FAnnotations},
          {"headers", &FHeaders},     {"footers", &FFooters},   {"notes", &FNotes}};
}

void TCustomOpenOfficeDocument::LoadFromFile(const std::string& AFileName) {
  TMSWBaseDocument::LoadFromFile(AFileName);
  TFileStream Stream(AFileName);
  LoadFromStream(Stream);
}

void TCustomOpenOfficeDocument::LoadFromStream(TStream& Stream) {
  TMSWBaseDocument::LoadFromStream(Stream);
  FSummaryInformation->Clear();
  const bool WantText = FParseItems.Contains(wpiText);

  TReaderOutput Output(*this, [this](TDocumentPart Part) -> TWideStrings* {
    switch (Part) {
      case dpBody: return FText.get();
      case dpFootnotes: return &FFootnotes;
      case dpEndnotes: return &FEndnotes;
      case dpComments: return &FAnnotations;
      case dpHeaders: return &FHeaders;
      case dpFooters: return &FFooters;
      case dpSpeakerNotes: return &FNotes;
      default: return nullptr;
    }
  });
  TLoad Load;
  FOutput = &Output;
  FLoad = &Load;
  struct TReset {
    TCustomOpenOfficeDocument& Doc;
    ~TReset() {
      Doc.FOutput = nullptr;
      Doc.FLoad = nullptr;
    }
  } Reset{*this};

  std::string Data = Stream.ReadToEnd();
  TZipArchive Own;
  TZipArchive* Package = nullptr;
  if (LooksLikeZip(Data)) {
    try {
      Package = &ZipOver(DetectProbe(), Data, Own);
    } catch (const EZipFileError&) {
    }
  }
  if (!Package) {
    LoadUnpackaged(Data);
  } else {
    TZipArchive& Zip = *Package;
    Zip.SetBudget(&Budget());
    if (Zip.Recovered()) AddWarning(TZipArchive::RecoveredWarning());
    // Encrypted packages keep their XML parts enciphered: nothing is readable.
    std::string Manifest = Zip.DecompressFileName("META-INF/manifest.xml");
    if (Manifest.find("encryption-data") != std::string::npos) {
      FPasswordProtected = true;
      throw EPasswordError(strEFileIsPasswordProtected);
    }
    if (WantText) {
      // styles.xml first: the list styles the body refers to, and the
      // headers and footers of its master pages (reported after the body).
      {
        TContentParser Styles(*this, nullptr, Load, TContentParser::srLists);
        Styles.Parse(Zip.DecompressFileName("styles.xml"));
      }
      bool Cut = false;
      if (!Zip.HasFile("content.xml")) AddWarning("the part content.xml is missing");
      if (int Index = Zip.FindFile("content.xml"); Index >= 0) {
        TZipMemberReader Content(Zip, Index, &Cut);
        if (!LoadXMLFilePart(Content, FText.get())) AddWarning(TZipArchive::NoMarkupWarning("content.xml"));
      }
      if (Cut) AddWarning(TZipArchive::CutWarning("content.xml"));
    }
    if (FParseItems.Contains(wpiSummaryInformation)) LoadMeta(Zip.DecompressFileName("meta.xml"));
    AddOpenDocumentObjects(*this, Zip);
  }
  Load.ReplayParts(Output, IsCancelExtract);
  Output.Finish();
}

void TCustomOpenOfficeDocument::LoadUnpackaged(const std::string& Data) {
  // A flat OpenDocument file holds the parts of a package in one XML document.
  std::string_view Head = std::string_view(Data).substr(0, 4096);
  if (Head.find("office:document") != std::string_view::npos) {
    if (FParseItems.Contains(wpiText)) {
      // Its named styles (list styles) come before the body.
      TContentParser Styles(*this, nullptr, *FLoad, TContentParser::srLists);
      Styles.Parse(Data);
      for (TSinkRecorder* R : {&FLoad->Headers, &FLoad->Footers}) R->Clear();
      LoadXMLFilePart(Data, FText.get());
    }
    if (FParseItems.Contains(wpiSummaryInformation)) LoadMeta(Data);
    return;
  }
  // Anything else is read as text, as office suites do with a file that
  // only carries the extension.
  if (!FParseItems.Contains(wpiText) || Data.find('\0') != std::string::npos) return;
  AddWarning("not an OpenDocument file: read as plain text");
  std::string_view Bytes = Data;
  if (Bytes.substr(0, 3) == "\xEF\xBB\xBF") Bytes.remove_prefix(3);
  WideString All = CodePageToWide(Bytes, GuessCodePage(Bytes));
  size_t Start = 0;
  for (size_t I = 0; I <= All.size() && !IsCancelExtract; ++I) {
    if (I < All.size() && All[I] != u'\n' && All[I] != u'\r') continue;
    if (I == All.size() && Start == I) break;
    FOutput->BeginParagraph();
    FOutput->Text(std::u16string_view(All).substr(Start, I - Start));
    FOutput->EndParagraph();
    if (I + 1 < All.size() && All[I] == u'\r' && All[I + 1] == u'\n') ++I;
    Start = I + 1;
  }
}

bool TCustomOpenOfficeDocument::LoadXMLFilePart(TByteSource& Xml, TWideStrings* Strings) {
  return LoadPart(
      [&Xml](TContentParser& Parser) {
        Parser.Parse(Xml);
        return !Parser.HeldNoMarkup();
      },
      Strings);
}

void TCustomOpenOfficeDocument::LoadXMLFilePart(std::string_view Xml, TWideStrings* Strings) {
  if (Xml.empty()) return;
  LoadPart(
      [Xml](TContentParser& Parser) {
        Parser.Parse(Xml);
        return true;
      },
      Strings);
}

bool TCustomOpenOfficeDocument::LoadPart(const std::function<bool(TContentParser&)>& Parse, TWideStrings* Strings) {
  if (!Strings) return true;
  bool HeldMarkup = true;
  // A part read on its own (not through a load) has an output of its own.
  std::unique_ptr<TReaderOutput> OwnOutput;
  std::unique_ptr<TLoad> OwnLoad;
  if (!FOutput) {
    OwnOutput = std::make_unique<TReaderOutput>(*this, [&](TDocumentPart) { return Strings; });
    OwnLoad = std::make_unique<TLoad>();
    FOutput = OwnOutput.get();
    FLoad = OwnLoad.get();
  }
  {
    TContentParser Parser(*this, FOutput, *FLoad, TContentParser::srAll);
    HeldMarkup = Parse(Parser);
  }
  if (OwnOutput) {
    FLoad->ReplayParts(*FOutput, IsCancelExtract);
    OwnOutput->Finish();
    FOutput = nullptr;
    FLoad = nullptr;
  }
  return HeldMarkup;
}

int32_t TCustomOpenOfficeDocument::ParseDuration(std::u16string_view V) {
  // ISO 8601 duration: P[nY][nM][nD][T[nH][nM][nS]]; years and months of
  // an editing time do not occur and are ignored.
  if (V.empty() || V[0] != u'P') return 0;
  int64_t Acc = 0, Seconds = 0;
  bool InTime = false, InFraction = false;
  for (size_t I = 1; I < V.size(); ++I) {
    char16_t C = V[I];
    if (C >= u'0' && C <= u'9') {
      if (!InFraction && Acc < 100000000) Acc = Acc * 10 + (C - u'0');
      continue;
    }
    if (C == u'.' || C == u',') {
      InFraction = true;
      continue;
    }
    if (C == u'T') InTime = true;
    else if (C == u'D' && !InTime) Seconds += Acc * 86400;
    else if (C == u'H' && InTime) Seconds += Acc * 3600;
    else if (C == u'M' && InTime) Seconds += Acc * 60;
    else if (C == u'S' && InTime) Seconds += Acc;
    Acc = 0;
    InFraction = false;
  }
  return static_cast<int32_t>(std::min<int64_t>(Seconds / 60, 0x7FFFFFFF));
}

void TCustomOpenOfficeDocument::LoadMeta(std::string_view Xml) {
  if (Xml.empty()) return;
  TQDXMLEngine Engine(this);
  Engine.LoadFromBytes(Xml);
  TQDXMLItem* Meta = Engine.GetItemByTag(nullptr, u"office:meta");
  if (!Meta) return;
  TQDWordSummaryInformation& S = *FSummaryInformation;
  // All values of a repeated element, joined with "; ".
  auto Values = [&](std::u16string_view Name) {
    WideString R;
    for (TQDXMLItem* I : Meta->Items()) {
      if (!SameStrings(false, I->TagName(), Name)) continue;
      WideString V = I->GetTagValue();
      if (V.empty()) continue;
      if (!R.empty()) R += u"; ";
      R += V;
    }
    return R;
  };
  auto First = [&](std::u16string_view Name) {
    TQDXMLItem* I = Engine.GetItemByTag(Meta, Name);
    return I ? I->GetTagValue() : WideString();
  };
  S.AppName = First(u"meta:generator");
  S.Language = First(u"dc:language");
  for (std::u16string_view Root : {u"office:document-meta", u"office:document"})
    if (TQDXMLItem* R = Engine.GetItemByTag(nullptr, Root)) {
      S.FormatVersion = R->GetAttribute(u"office:version");
      break;
    }
  S.Title = Values(u"dc:title");
  S.Subject = Values(u"dc:subject");
  S.Author = Values(u"meta:initial-creator");
  S.Keywords = Values(u"meta:keyword");
  S.Comments = First(u"dc:description");
  S.LastAuthor = First(u"dc:creator");
  if (TQDXMLItem* T = Engine.GetItemByTag(Meta, u"meta:template")) {
    WideString Title = T->GetAttribute(u"xlink:title"), Href = T->GetAttribute(u"xlink:href");
    S.Template = Title.empty() ? Href : Href.empty() ? Title : Title + u" " + Href;
  }
  S.Created = XMLStringToDateTime(First(u"meta:creation-date"));
  S.LastSaved = XMLStringToDateTime(First(u"dc:date"));
  S.LastPrinted = XMLStringToDateTime(First(u"meta:print-date"));
  S.EditTime = ParseDuration(First(u"meta:editing-duration"));
  WideString Cycles = First(u"meta:editing-cycles");
  if (!Cycles.empty()) S.RevNumber = Cycles;
  if (TQDXMLItem* St = Engine.GetItemByTag(Meta, u"meta:document-statistic")) {
    auto Num = [&](std::u16string_view Name) {
      WideString V = St->GetAttribute(Name);
      int64_t R = 0;
      for (char16_t C : V) {
        if (C < u'0' || C > u'9') return int32_t(0);
        R = std::min<int64_t>(R * 10 + (C - u'0'), 0x7FFFFFFF);
      }
      return static_cast<int32_t>(R);
    };
    S.PageCount = Num(u"meta:page-count");
    S.WordCount = Num(u"meta:word-count");
    S.CharCount = Num(u"meta:character-count");
    S.ParagraphCount = Num(u"meta:paragraph-count");
    S.CharCount2 = Num(u"meta:non-whitespace-character-count");
  }
}

int TCustomOpenOfficeDocument::DetectSignature(TDetectProbe& Probe) {
  if (!Probe.IsZip()) return 0;
  std::string Mime = Probe.ZipMimeType();
  if (Mime.rfind("application/vnd.oasis.opendocument.", 0) == 0) return 3;
  if (Mime.empty() && Probe.ZipHasMember("content.xml") && Probe.ZipHasMember("META-INF/manifest.xml"))
    return 2;
  return 0;
}

TOpenOfficeTextDocument::TOpenOfficeTextDocument(TComponent* AOwner) : TCustomOpenOfficeDocument(AOwner) {
  FXMLTagText = u"office:text";
}

TOpenOfficeSpreadsheet::TOpenOfficeSpreadsheet(TComponent* AOwner) : TCustomOpenOfficeDocument(AOwner) {
  FXMLTagText = u"office:spreadsheet";
}

TOpenOfficePresentation::TOpenOfficePresentation(TComponent* AOwner) : TCustomOpenOfficeDocument(AOwner) {
  FXMLTagText = u"office:presentation";
}

TOpenOfficeDocument::TOpenOfficeDocument(TComponent* AOwner) : TCustomOpenOfficeDocument(AOwner) {
  FXMLTagText.clear();
}

}  // namespace docsift
