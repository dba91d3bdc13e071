#include "readers/MSWOO.h"
#include "archive/DetectProbe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "archive/QDWZipFile.h"
#include "framework/Markup.h"
#include "framework/MSWordCnst.h"
#include "framework/QDWUtils.h"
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
      {u"table:covered-table-cell", oeCell},
      {u"text:list", oeList},
      {u"text:list-item", oeListItem},
      {u"text:list-header", oeListItem},
      {u"draw:page", oeDrawPage},
      {u"draw:image", oeImage},
      // Not part of the visible text: the deleted text of tracked changes,
      // note marks, alternative texts of pictures, forms, scripts, index
      // templates and the settings of styles.
      {u"text:tracked-changes", oeTrackedChanges},
      {u"text:changed-region", oeChangedRegion},
      {u"text:deletion", oeDeletion},
      {u"text:change", oeChange},
      {u"office:change-info", oeSkip},
      {u"text:note-citation", oeSkip},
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

WideString HexColor(TColor C) {
  static const char16_t Hex[] = u"0123456789ABCDEF";
  WideString S = u"#";
  for (int Shift = 20; Shift >= 0; Shift -= 4) S.push_back(Hex[(C >> Shift) & 0xF]);
  return S;
}

bool IsBodyKind(std::u16string_view Name) {
  return Name == u"office:text" || Name == u"office:spreadsheet" || Name == u"office:presentation" ||
         Name == u"office:drawing";
}

constexpr int kMaxRepeat = 1000;           // copies of one repeated cell or row
constexpr int64_t kRepeatBudget = 1 << 20;  // lines added by repetition in one document
constexpr int kMaxSpaces = 1000;           // blanks of one text:s

}  // namespace

// ---- the content parser ----

// Walks the XML events of content.xml or styles.xml. Main-text lines pass
// through a stack of collectors: an open paragraph keeps the lines of what
// it anchors (notes, text boxes) until its own line is out; a cell or row
// keeps its lines so that a repeated one can be written several times.
class TCustomOpenOfficeDocument::TContentParser : public TXMLEventReader {
public:
  TContentParser(TCustomOpenOfficeDocument& D, TWideStrings* Strings, bool ReadStyles)
      : FDoc(D), FStrings(Strings), FForm(D.TextFormating()), FReadStyles(ReadStyles) {}

  void Parse(std::string_view Xml) { ParseEvents(Xml, &FDoc); }

private:
  struct TParagraph {
    TXMLTextLine Line;
    WideString Class;
    bool Main = true;
    bool Deleted = false;  // text of a tracked deletion
    TWideStrings* Side = nullptr;
  };
  struct TCollector {
    bool IsParagraph = false;
    int Repeat = 1;
    bool HasText = false;
    std::vector<WideString> Lines;
    WideString Value;  // a cell's typed value, written when the cell holds no text
  };
  struct TDest {
    TWideStrings* Side = nullptr;
    bool Main = true;
  };

  bool InMain() const { return FBodyDepth > 0 && FDest.back().Main; }

  void AddMainLine(WideString Line) {
    if (!FCollectors.empty()) {
      FCollectors.back().Lines.push_back(std::move(Line));
      return;
    }
    FDoc.AddText(Line, FStrings);
  }

  WideString Convert(TQDWordSysChar C, const WideString& Value) {
    WideString Result;
    if (FDoc.OnConvertSysChar) FDoc.OnConvertSysChar(&FDoc, C, Value, Result);
    return Result;
  }

  TParagraph* OpenParagraph() { return FParaCount > 0 ? &FParas[FParaCount - 1] : nullptr; }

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
        ++FBodyDepth;
      } else if (Parent == oeAutomaticStyles && FReadStyles) {
        BeginStyle(Name, Attrs);
      }
    }
    FElems.push_back(Kind);
    switch (Kind) {
      case oeStyleProps:
        if (FReadStyles && FStyle) ReadStyleProperties(Name, Attrs);
        break;
      case oeP: BeginParagraph(Attrs); break;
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
        if (TParagraph* P = OpenParagraph()) P->Line.AppendLiteral(u"\t");
        break;
      case oeLineBreak:
        if (TParagraph* P = OpenParagraph()) P->Line.AppendMarkup(LineBreakMarkup(FForm));
        break;
      case oeNote: {
        WideString Class = GetXMLAttribute(Attrs, u"text:note-class");
        FDest.push_back({Class == u"endnote" ? &FDoc.FEndnotes : &FDoc.FFootnotes, FDest.back().Main && FDoc.FNotesInText});
        break;
      }
      case oeAnnotation: FDest.push_back({&FDoc.FAnnotations, false}); break;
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
      case oePresentationNotes: FDest.push_back({&FDoc.FNotes, false}); break;
      case oeHeader: FDest.push_back({&FDoc.FHeaders, false}); break;
      case oeFooter: FDest.push_back({&FDoc.FFooters, false}); break;
      case oeTable:
        if (InMain() && FForm == tfHTML) {
          WideString Class = GetXMLAttribute(Attrs, u"table:style-name");
          if (Class.empty()) AddMainLine(u"<table border=\"1\">");
          else AddMainLine(u"<table border=\"1\" class=\"" + EscapeHTML(Class) + u"\">");
        }
        break;
      case oeRow:
      case oeCell:
        if (InMain()) {
          FCollectors.emplace_back();
          FCollectors.back().Repeat =
              RepeatCount(Attrs, Kind == oeRow ? u"table:number-rows-repeated" : u"table:number-columns-repeated");
          if (Kind == oeCell) FCollectors.back().Value = CellValueText(Attrs);
          if (FForm == tfHTML) AddMainLine(Kind == oeRow ? u"  <tr>" : u"    <td>");
        }
        break;
      case oeList:
        if (InMain() && FForm == tfHTML) AddMainLine(u"<ul>");
        break;
      case oeListItem:
        if (InMain() && FForm == tfHTML) AddMainLine(u"  <li>");
        break;
      case oeImage:
        if (InMain()) {
          WideString Href = GetXMLAttribute(Attrs, u"xlink:href");
          if (!Href.empty()) {
            WideString Line = Convert(scIncludePicture, Href);
            if (FForm == tfHTML) Line = u"<img src=\"" + EscapeHTML(Href) + u"\"><br>" + Line;
            else if (FForm == tfRTF && !Line.empty()) Line += u"\\par ";
            // A picture adds a line only where the form can show it (HTML)
            // or the host asked for a replacement text.
            if (!Line.empty()) AddMainLine(std::move(Line));
          }
        }
        break;
      default: break;
    }
  }

  void OnText(std::u16string_view Text) override {
    // Text between paragraphs (after an end tag of one) is layout only.
    if (FDoc.IsCancelExtract || FElems.empty() || FAfterParagraph) return;
    if (FElems.back() == oeSkip) return;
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
      case oeAutomaticStyles:
        FStyle = nullptr;
        if (FReadStyles && FForm == tfHTML) WriteStyleSheet();
        FReadStyles = false;
        break;
      case oeP: EndParagraph(); break;
      case oeDeletion:
        if (FDeletionDepth > 0) --FDeletionDepth;
        [[fallthrough]];
      case oeNote:
      case oeAnnotation:
      case oePresentationNotes:
      case oeHeader:
      case oeFooter:
        if (FDest.size() > 1) FDest.pop_back();
        break;
      case oeTable:
        if (InMain() && FForm == tfHTML) AddMainLine(u"</table>");
        break;
      case oeRow:
      case oeCell:
        if (InMain() && !FCollectors.empty() && !FCollectors.back().IsParagraph) {
          TCollector& C = FCollectors.back();
          if (!C.HasText && !C.Value.empty()) {
            WideString V = FDoc.Escape(C.Value);
            if (FForm == tfHTML) V = u"<p>" + V + u"</p>";
            else if (FForm == tfRTF) V += u"\\par ";
            C.Lines.push_back(std::move(V));
            C.HasText = true;
          }
          WideString Line = FForm == tfHTML ? WideString(Kind == oeRow ? u"  </tr>" : u"    </td>") : WideString();
          Line += Convert(scColumnEnd, Line);
          AddMainLine(std::move(Line));
          EndCollector();
        }
        break;
      case oeList:
        if (InMain() && FForm == tfHTML) AddMainLine(u"</ul>");
        break;
      case oeListItem:
        if (InMain() && FForm == tfHTML) AddMainLine(u"  </li>");
        break;
      case oeDrawPage:
        if (InMain()) AddMainLine(Convert(scEndOfPage, WideString()));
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

  static int RepeatCount(std::u16string_view Attrs, std::u16string_view Name) {
    WideString V = GetXMLAttribute(Attrs, Name);
    int R = 0;
    for (char16_t C : V) {
      if (C < u'0' || C > u'9') break;
      R = std::min(kMaxRepeat, R * 10 + (C - u'0'));
    }
    return std::max(1, R);
  }

  // Writes out a finished cell or row: its lines once, or as often as the
  // cell or row repeats when it holds text.
  void EndCollector() {
    TCollector C = std::move(FCollectors.back());
    FCollectors.pop_back();
    int Copies = C.HasText ? C.Repeat : 1;
    int64_t Extra = static_cast<int64_t>(Copies - 1) * static_cast<int64_t>(C.Lines.size());
    if (Extra > FRepeatBudget) Copies = 1;
    else FRepeatBudget -= Extra;
    if (!FCollectors.empty() && C.HasText) FCollectors.back().HasText = true;
    for (int K = 0; K < Copies && !FDoc.IsCancelExtract; ++K)
      for (const WideString& L : C.Lines) AddMainLine(L);
  }

  void BeginParagraph(std::u16string_view Attrs) {
    if (FParaCount == FParas.size()) FParas.emplace_back();
    TParagraph& P = FParas[FParaCount++];
    P.Deleted = FDeletionDepth > 0;
    P.Line.SetForm(P.Deleted ? tfPlainText : FForm);
    P.Line.Clear();
    P.Class = FForm == tfHTML ? GetXMLAttribute(Attrs, u"text:style-name") : WideString();
    P.Main = InMain();
    P.Side = FDest.back().Side;
    // Lines of what the paragraph anchors wait for the paragraph's own line.
    FCollectors.emplace_back();
    FCollectors.back().IsParagraph = true;
  }

  void EndParagraph() {
    if (FParaCount == 0) return;
    TParagraph& P = FParas[--FParaCount];
    bool HasText = P.Line.HasText();
    WideString Line = P.Line.Take();
    if (P.Deleted) {
      if (!FCollectors.empty() && FCollectors.back().IsParagraph) FCollectors.pop_back();
      WideString& D = FDeletions[FChangeId];
      if (!D.empty() && !Line.empty()) D += u' ';
      if (D.size() < 100000) D += Line;
      return;
    }
    Convert(scUnknown, Line);
    if (FForm == tfRTF) {
      Line += u"\\par ";
    } else if (FForm == tfHTML) {
      WideString H = P.Class.empty() ? WideString(u"<p>") : u"<p class=\"" + EscapeHTML(P.Class) + u"\">";
      H += Line;
      H += u"</p>";
      Line.swap(H);
    }
    std::vector<WideString> Anchored;
    bool AnchoredText = false;
    if (!FCollectors.empty() && FCollectors.back().IsParagraph) {
      Anchored = std::move(FCollectors.back().Lines);
      AnchoredText = FCollectors.back().HasText;
      FCollectors.pop_back();
    }
    if (P.Side) FDoc.AddText(Line, P.Side);
    if (P.Main) {
      if (!FCollectors.empty() && (HasText || AnchoredText)) FCollectors.back().HasText = true;
      AddMainLine(std::move(Line));
    }
    for (WideString& L : Anchored) AddMainLine(std::move(L));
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
    } else if (auto* G = dynamic_cast<TOOStyleGraphic*>(FStyle)) {
      TRect R;
      if (Name == u"style:graphic-properties" && ParseClip(GetXMLAttribute(Attrs, u"fo:clip"), R)) G->SetClipRect(R);
    }
  }

  void WriteStyleSheet() {
    FDoc.AddText(u"<style type=\"text/css\">", FStrings);
    TOOStyles& Styles = *FDoc.FStyles;
    for (int I = 0; I < Styles.Count(); ++I) {
      TOOStyle* S = Styles.GetStyle(I);
      WideString L = u"." + EscapeHTML(S->StyleName()) + u" { font-family: " + EscapeHTML(S->StyleFamily()) + u";";
      if (auto* T = dynamic_cast<TOOStyleText*>(S)) {
        const TFont& F = T->TextFont();
        L += u"\r\nfont-size: " + AsciiToWide(std::to_string(F.Size())) + u"pt;" + u"color: " + HexColor(F.Color()) +
             u";\r\n" + u"background: " + HexColor(T->Color()) + u";\r\n" + u"text-align: " +
             (T->Alignment() == taCenter ? u"center" : T->Alignment() == taRightJustify ? u"right" : u"left") + u";";
        if (F.HasStyle(fsBold)) L += u"\r\nfont-weight: bold;";
        if (F.HasStyle(fsItalic)) L += u"\r\nfont-style: italic;";
        if (F.HasStyle(fsUnderline)) L += u"\r\ntext-decoration: underline;";
      }
      L += u"}";
      FDoc.AddText(L, FStrings);
    }
    FDoc.AddText(u"</style>", FStrings);
  }

  TCustomOpenOfficeDocument& FDoc;
  TWideStrings* FStrings;
  TMSTextFormating FForm;
  bool FReadStyles;
  TOOStyle* FStyle = nullptr;
  std::vector<TOOElement> FElems;
  bool FAfterParagraph = false;  // the last event closed a paragraph
  std::vector<TParagraph> FParas;
  size_t FParaCount = 0;
  std::vector<TCollector> FCollectors;
  std::vector<TDest> FDest{TDest{}};
  int FRootDepth = 0, FBodyDepth = 0, FDeletionDepth = 0;
  WideString FChangeId;
  std::unordered_map<WideString, WideString> FDeletions;  // change id -> deleted text
  int64_t FRepeatBudget = kRepeatBudget;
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
  if (WantText) AddText(GetTextStart(), FText.get());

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
      bool Cut = false;
      if (!Zip.HasFile("content.xml")) AddWarning("the part content.xml is missing");
      LoadXMLFilePart(Zip.DecompressFileName("content.xml", &Cut), FText.get());
      if (Cut) AddWarning(TZipArchive::CutWarning("content.xml"));
      if (!IsCancelExtract) {
        // Headers and footers live in the master pages of styles.xml.
        TContentParser Styles(*this, nullptr, false);
        Styles.Parse(Zip.DecompressFileName("styles.xml"));
      }
    }
    if (FParseItems.Contains(wpiSummaryInformation)) LoadMeta(Zip.DecompressFileName("meta.xml"));
  }
  if (WantText) AddText(GetTextFinish(), FText.get());
}

void TCustomOpenOfficeDocument::LoadUnpackaged(const std::string& Data) {
  // A flat OpenDocument file holds the parts of a package in one XML document.
  std::string_view Head = std::string_view(Data).substr(0, 4096);
  if (Head.find("office:document") != std::string_view::npos) {
    if (FParseItems.Contains(wpiText)) LoadXMLFilePart(Data, FText.get());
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
    std::u16string_view Line = std::u16string_view(All).substr(Start, I - Start);
    if (FTextFormating == tfHTML) AddText(u"<p>" + Escape(Line) + u"</p>", FText.get());
    else if (FTextFormating == tfRTF) AddText(Escape(Line) + u"\\par ", FText.get());
    else AddText(WideString(Line), FText.get());
    if (I + 1 < All.size() && All[I] == u'\r' && All[I + 1] == u'\n') ++I;
    Start = I + 1;
  }
}

void TCustomOpenOfficeDocument::LoadXMLFilePart(std::string_view Xml, TWideStrings* Strings) {
  if (Xml.empty()) return;
  TContentParser Parser(*this, Strings, FTextFormating != tfPlainText);
  Parser.Parse(Xml);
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
