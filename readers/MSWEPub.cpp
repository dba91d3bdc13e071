#include "readers/MSWEPub.h"
#include "archive/DetectProbe.h"

#include <unordered_map>
#include <unordered_set>

#include "archive/QDWZipFile.h"
#include "output/ListNumber.h"
#include "output/ReaderOutput.h"
#include "readers/TextBlocks.h"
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

namespace {

// What an XHTML element does to the structure.
enum TElementKind : uint8_t {
  ekInline, ekBlock, ekHeading, ekListItem, ekList, ekOrderedList, ekTable, ekRow, ekCell, ekCaption, ekBreak,
  ekPre, ekLink, ekSkip, ekVoid,
};

struct TElementInfo {
  TElementKind Kind = ekInline;
  uint8_t Style = 0;  // the inline style it adds
  int Level = 0;      // headings
};

TElementInfo ElementInfo(std::u16string_view Local) {
  static const std::unordered_map<std::u16string_view, TElementInfo> Map = {
      {u"p", {ekBlock}},          {u"div", {ekBlock}},        {u"blockquote", {ekBlock}}, {u"dt", {ekBlock}},
      {u"dd", {ekBlock}},         {u"dl", {ekBlock}},         {u"figcaption", {ekBlock}}, {u"figure", {ekBlock}},
      {u"address", {ekBlock}},    {u"section", {ekBlock}},    {u"article", {ekBlock}},    {u"aside", {ekBlock}},
      {u"header", {ekBlock}},     {u"footer", {ekBlock}},     {u"nav", {ekBlock}},        {u"hr", {ekBlock}},
      {u"body", {ekBlock}},       {u"main", {ekBlock}},       {u"center", {ekBlock}},     {u"form", {ekBlock}},
      {u"fieldset", {ekBlock}},   {u"legend", {ekBlock}},     {u"details", {ekBlock}},    {u"summary", {ekBlock}},
      {u"hgroup", {ekBlock}},     {u"option", {ekBlock}},     {u"h1", {ekHeading, 0, 1}}, {u"h2", {ekHeading, 0, 2}},
      {u"h3", {ekHeading, 0, 3}}, {u"h4", {ekHeading, 0, 4}}, {u"h5", {ekHeading, 0, 5}}, {u"h6", {ekHeading, 0, 6}},
      {u"li", {ekListItem}},      {u"ul", {ekList}},          {u"menu", {ekList}},        {u"dir", {ekList}},
      {u"ol", {ekOrderedList}},   {u"table", {ekTable}},      {u"tr", {ekRow}},           {u"td", {ekCell}},
      {u"th", {ekCell}},          {u"caption", {ekCaption}},  {u"br", {ekBreak}},         {u"pre", {ekPre}},
      {u"listing", {ekPre}},      {u"xmp", {ekPre}},          {u"a", {ekLink}},           {u"img", {ekVoid}},
      {u"input", {ekVoid}},       {u"wbr", {ekVoid}},         {u"b", {ekInline, isBold}}, {u"strong", {ekInline, isBold}},
      {u"i", {ekInline, isItalic}}, {u"em", {ekInline, isItalic}}, {u"cite", {ekInline, isItalic}},
      {u"var", {ekInline, isItalic}}, {u"dfn", {ekInline, isItalic}}, {u"u", {ekInline, isUnderline}},
      {u"ins", {ekInline, isUnderline}}, {u"sup", {ekInline, isSuperscript}}, {u"sub", {ekInline, isSubscript}},
      // Markup that shows no running text.
      {u"head", {ekSkip}},        {u"script", {ekSkip}},      {u"style", {ekSkip}},       {u"title", {ekSkip}},
      {u"template", {ekSkip}},    {u"math", {ekSkip}},        {u"svg", {ekSkip}},         {u"noscript", {ekSkip}},
      {u"select", {ekSkip}},      {u"datalist", {ekSkip}},    {u"iframe", {ekSkip}},      {u"object", {ekSkip}},
      {u"embed", {ekSkip}},       {u"canvas", {ekSkip}},      {u"audio", {ekSkip}},       {u"video", {ekSkip}},
      {u"textarea", {ekSkip}},    {u"map", {ekSkip}},
  };
  auto It = Map.find(Local);
  return It == Map.end() ? TElementInfo{} : It->second;
}

// An attribute's value as UTF-8 (the note roles read these).
std::string AttributeUtf8(std::u16string_view Attrs, std::u16string_view Name) {
  return WideToUtf8(GetXMLAttribute(Attrs, Name));
}

bool IsHiddenElement(std::u16string_view Attrs) {
  if (Attrs.find(u"hidden") == std::u16string_view::npos && Attrs.find(u"none") == std::u16string_view::npos)
    return false;
  bool Found = false;
  GetXMLAttribute(Attrs, u"hidden", &Found);
  if (Found) return true;
  WideString Style = GetXMLAttribute(Attrs, u"style");
  WideString S;
  for (char16_t C : Style)
    if (C != u' ' && C != u'\t' && S.size() < 512) S.push_back(C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C + 32) : C);
  return S.find(u"display:none") != WideString::npos || S.find(u"visibility:hidden") != WideString::npos;
}

// A reference to a place in the book (no scheme): a link of that kind may
// be a note mark or a way back from a note.
bool IsInternalHref(std::u16string_view Href) {
  size_t Colon = Href.find(u':');
  if (Colon == std::u16string_view::npos) return true;
  size_t Other = Href.find_first_of(u"/#?");
  return Other != std::u16string_view::npos && Other < Colon;
}

}  // namespace

// Walks a chapter's XHTML events and reports its structure: headings,
// paragraphs, lists (nested, numbered as shown), tables with spans, links,
// inline styles and note marks. Notes and note lists go to the book's
// notes recorder, reported as the footnotes part after the last chapter.
// The element roles (notes, marks, back-links) are the HTML reader's.
class TQDWEPub::TChapterParser : public TXMLEventReader {
public:
  TChapterParser(TQDWEPub& B, TDocumentSink& Body, const std::string& Path) : FBook(B), FBody(Body), FPath(Path) {
    size_t Slash = Path.rfind('/');
    FBase = Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
    FContexts.emplace_back();
  }

  void Parse(std::string_view Xml) {
    ParseEvents(Xml, &FBook);
    Finish();
  }
  void Parse(TByteSource& Xml) {
    ParseEvents(Xml, &FBook);
    Finish();
  }

private:
  struct TBlockFrame {
    TBlockStart Start;
    bool Used = false;  // a list item's first block is out
  };
  struct TListFrame {
    bool Ordered;
    int Next;
    WideString Format;  // the numbering type ("a", "I", ...)
  };
  struct TTableFrame {
    bool Started = false, RowOpen = false;
  };
  // The block state of the body or of a note region.
  struct TContext {
    std::vector<TBlockFrame> Blocks;
    std::vector<TListFrame> Lists;
    std::vector<TTableFrame> Tables;
  };
  struct TFrame {
    TElementKind Kind = ekInline;
    uint8_t SavedStyle = 0;
    bool Region = false;   // this element started a note region
    bool Note = false;     // this element began a note
    bool Link = false;     // a link was begun
    bool Capture = false;  // a link whose text decides what it is
    bool Mark = false;     // a note mark: its text is the label
    TInlineBuffer::TMark At;
    std::string Key;  // where a link leads (the note a mark stands for)
  };

  // A reference's place in the book: the chapter's path and the fragment
  // ("text/ch2.xhtml#fn1"); empty without a fragment.
  std::string KeyOf(std::u16string_view Href) const {
    size_t Hash = Href.find(u'#');
    if (Hash == std::u16string_view::npos || Hash + 1 == Href.size()) return {};
    std::string Path = Hash == 0 ? FPath : ResolvePath(FBase, WideToUtf8(Href.substr(0, Hash)));
    return Path + "#" + WideToUtf8(Href.substr(Hash + 1));
  }
  std::string HrefKey(std::u16string_view Attrs) const {
    WideString Href = GetXMLAttribute(Attrs, u"href");
    WideString Decoded;
    AppendHTMLDecoded(Decoded, Href);
    return KeyOf(Decoded);
  }

  TDocumentSink& Target() { return FContexts.size() > 1 ? FBook.FNoteEvents : FBody; }
  TContext& Context() { return FContexts.back(); }

  void Finish() {
    while (!FFrames.empty()) OnEnd();
    Flush();
    CloseTables();
  }

  void Flush() {
    if (FInline.Empty()) {
      FInline.Clear();
      return;
    }
    if (FInline.TextSize() <= 8) {
      // The brackets left of a back-link ("[", "]") make no block.
      bool OnlyBrackets = true;
      for (char16_t C : FInline.PlainText())
        if (C != u'[' && C != u']' && C != u'(' && C != u')' && C != u' ' && C != u'\t') OnlyBrackets = false;
      if (OnlyBrackets) {
        FInline.Clear();
        return;
      }
    }
    if (FBook.OnConvertSysChar) {
      // Hosts that watch the text see each block's plain text (not changed
      // here).
      WideString Ignored;
      FBook.OnConvertSysChar(&FBook, scUnknown, FInline.PlainText(), Ignored);
    }
    TBlockStart Start;
    if (!Context().Blocks.empty()) {
      TBlockFrame& B = Context().Blocks.back();
      Start = B.Start;
      // A list item's text after a nested list (or another block) goes on
      // as a paragraph.
      if (Start.Kind == bkListItem && B.Used) Start = TBlockStart();
      B.Used = true;
    }
    if (FContexts.size() > 1) {
      // Notes wait until the body ends: they count against the text budget.
      const uint64_t Held = (FBook.FNoteEvents.TextSize() + FInline.TextSize()) * sizeof(char16_t);
      if (Held > FBook.Budget().Left(wkKeptText)) {
        if (!FBook.FNotesCut) FBook.AddWarning("notes beyond the text limit are left out");
        FBook.FNotesCut = true;
        FInline.Clear();
        return;
      }
    }
    EmitBlock(Target(), Start, FInline);
  }

  void EnsureTable() {
    TTableFrame& T = Context().Tables.back();
    if (!T.Started) {
      Target().BeginTable();
      T.Started = true;
    }
  }
  void CloseTable() {
    Flush();
    TTableFrame T = Context().Tables.back();
    Context().Tables.pop_back();
    if (!T.Started) return;
    if (T.RowOpen) Target().EndRow();
    Target().EndTable();
  }
  void CloseTables() {
    while (!Context().Tables.empty()) CloseTable();
  }

  bool Cancelled() const override { return FBook.IsCancelExtract; }
  bool HasOpenElements() const override { return !FFrames.empty(); }

  TNoteRole RoleOf(std::u16string_view Local, std::u16string_view Attrs) {
    if (Attrs.find(u"note") == std::u16string_view::npos && Attrs.find(u"fn") == std::u16string_view::npos &&
        Attrs.find(u"back") == std::u16string_view::npos && Attrs.find(u"title") == std::u16string_view::npos)
      return nrNone;
    std::string Class = AttributeUtf8(Attrs, u"class"), Role = AttributeUtf8(Attrs, u"role"),
                Type = WideToUtf8(EpubType(Attrs)), Id = AttributeUtf8(Attrs, u"id"),
                Title = AttributeUtf8(Attrs, u"title");
    THTMLNoteAttributes A;
    A.Link = Local == u"a";
    A.Div = Local == u"div";
    A.ListItem = Local == u"li";
    A.Class = Class;
    A.Role = Role;
    A.EpubType = Type;
    A.Id = Id;
    A.Title = Title;
    return HTMLNoteRole(A);
  }

  void OnTag(std::u16string_view Name, std::u16string_view Attrs, bool& Accept) override {
    if (FBook.IsCancelExtract || Name.substr(0, 3) == u"!--" || Name.substr(0, 1) == u"?" ||
        Name.substr(0, 1) == u"!") {
      Accept = false;
      return;
    }
    WideString Local = LocalLower(Name);
    TElementInfo Info = ElementInfo(Local);
    if (Info.Kind == ekSkip || (!Attrs.empty() && IsHiddenElement(Attrs))) {
      Accept = false;
      return;
    }
    TNoteRole Role = Attrs.empty() ? nrNone : RoleOf(Local, Attrs);
    if (Role == nrBackLink) {
      Accept = false;
      return;
    }
    TFrame F;
    F.Kind = Info.Kind;
    F.SavedStyle = FInline.Style();
    if (Role == nrMark) {
      F.Kind = ekInline;
      F.Mark = true;
      F.At = FInline.Mark();
      F.Key = HrefKey(Attrs);
      FFrames.push_back(F);
      return;
    }
    if (Role == nrFootnote || Role == nrEndnote || Role == nrFootnotes || Role == nrEndnotes) {
      const bool NoteElement = Role == nrFootnote || Role == nrEndnote;
      if (FContexts.size() == 1) {
        Flush();
        FContexts.emplace_back();
        F.Region = true;
      }
      if (NoteElement && !FNoteOpen) {
        Flush();
        WideString Label;
        WideString Id = GetXMLAttribute(Attrs, u"id");
        size_t D = Id.find_first_of(u"0123456789");
        if (D != WideString::npos) Label = Id.substr(D, 16);
        FBook.FNoteEvents.BeginNote(FBook.BookNoteLabel(Id.empty() ? std::string() : FPath + "#" + WideToUtf8(Id), Label));
        FNoteOpen = true;
        F.Note = true;
        // The note's own element holds blocks, whatever its tag.
        if (F.Kind != ekInline && F.Kind != ekLink) F.Kind = ekBlock;
      }
    }
    switch (F.Kind) {
      case ekBreak: FInline.LineBreak(); break;
      case ekPre: ++FPre; Open(F.Kind, Info); break;
      case ekInline:
        if (Info.Style) ApplyStyle(Info.Style);
        break;
      case ekLink: {
        WideString Href = GetXMLAttribute(Attrs, u"href");
        if (!Href.empty() || !GetXMLAttribute(Attrs, u"xlink:href").empty()) {
          if (Href.empty()) Href = GetXMLAttribute(Attrs, u"xlink:href");
          WideString Decoded;
          AppendHTMLDecoded(Decoded, Href);
          F.Capture = IsInternalHref(Decoded);
          F.At = FInline.Mark();
          if (F.Capture) F.Key = KeyOf(Decoded);
          FInline.BeginLink(Decoded);
          F.Link = true;
        }
        break;
      }
      case ekOrderedList:
      case ekList: {
        Flush();
        TListFrame L{F.Kind == ekOrderedList, 1, {}};
        if (L.Ordered) {
          WideString Start = GetXMLAttribute(Attrs, u"start");
          L.Next = ParseHTMLCount(WideToUtf8(Start), 1, 1000000);
          if (!Start.empty() && Start[0] == u'0') L.Next = 0;
          L.Format = GetXMLAttribute(Attrs, u"type");
        }
        Context().Lists.push_back(std::move(L));
        break;
      }
      case ekListItem: {
        Flush();
        TBlockFrame B;
        B.Start.Kind = bkListItem;
        B.Start.Level = std::max<int>(1, static_cast<int>(Context().Lists.size()));
        if (!Context().Lists.empty() && Context().Lists.back().Ordered) {
          TListFrame& L = Context().Lists.back();
          WideString Value = GetXMLAttribute(Attrs, u"value");
          if (!Value.empty()) L.Next = ParseHTMLCount(WideToUtf8(Value), L.Next, 1000000);
          B.Start.Ordered = true;
          B.Start.Marker = FormatListNumber(L.Next++, L.Format.empty() ? u"1" : std::u16string_view(L.Format)) + u".";
        } else {
          B.Start.Marker = u"\u2022";
        }
        Context().Blocks.push_back(std::move(B));
        break;
      }
      case ekTable:
        Flush();
        Context().Tables.push_back({});
        break;
      case ekRow:
        if (Context().Tables.empty()) break;
        Flush();
        EnsureTable();
        if (Context().Tables.back().RowOpen) Target().EndRow();
        Target().BeginRow();
        Context().Tables.back().RowOpen = true;
        break;
      case ekCell: {
        if (Context().Tables.empty()) {
          F.Kind = ekBlock;
          Open(F.Kind, Info);
          break;
        }
        Flush();
        EnsureTable();
        TTableFrame& T = Context().Tables.back();
        if (!T.RowOpen) {
          Target().BeginRow();
          T.RowOpen = true;
        }
        Target().BeginCell(ParseHTMLCount(AttributeUtf8(Attrs, u"colspan"), 1, 1000),
                           ParseHTMLCount(AttributeUtf8(Attrs, u"rowspan"), 1, 65534));
        Context().Blocks.push_back({});  // a cell starts its own block context
        break;
      }
      case ekCaption:
      case ekBlock:
      case ekHeading: Open(F.Kind, Info); break;
      default: break;
    }
    FFrames.push_back(std::move(F));
  }

  void ApplyStyle(uint8_t Add) {
    uint8_t S = FInline.Style();
    if (Add & isSuperscript) S &= static_cast<uint8_t>(~isSubscript);
    if (Add & isSubscript) S &= static_cast<uint8_t>(~isSuperscript);
    FInline.SetStyle(static_cast<uint8_t>(S | Add));
  }

  // A block element starts: other blocks inside a heading or list item
  // continue it.
  void Open(TElementKind Kind, const TElementInfo& Info) {
    Flush();
    TBlockFrame B;
    if (Kind == ekHeading) {
      B.Start.Kind = bkHeading;
      B.Start.Level = Info.Level;
    } else if (!Context().Blocks.empty()) {
      B = Context().Blocks.back();
    }
    Context().Blocks.push_back(std::move(B));
  }

  void OnText(std::u16string_view Text) override {
    if (FFrames.empty()) return;
    std::u16string_view T = Text;
    if (Text.find(u'&') != std::u16string_view::npos) {
      FScratch.clear();
      AppendHTMLDecoded(FScratch, Text);
      T = FScratch;
    }
    if (FPre > 0) FInline.PreformattedText(T);
    else FInline.CollapsedText(T);
  }

  void OnEnd() override {
    if (FFrames.empty()) return;
    TFrame F = std::move(FFrames.back());
    FFrames.pop_back();
    if (F.Mark) {
      WideString Label = NoteMarkLabel(Collapse(FInline.TextSince(F.At)));
      FInline.TruncateTo(F.At);
      FInline.SetStyle(F.SavedStyle);
      if (!Label.empty() || !F.Key.empty()) FInline.NoteReference(FBook.BookNoteLabel(F.Key, Label));
      return;
    }
    switch (F.Kind) {
      case ekInline: FInline.SetStyle(F.SavedStyle); break;
      case ekLink:
        if (F.Link) {
          TNoteRole Role = nrNone;
          if (F.Capture) {
            WideString Text = Collapse(FInline.TextSince(F.At));
            Role = InternalLinkRole(Text, (FInline.StylesSince(F.At) & isSuperscript) != 0);
            if (Role != nrNone) {
              FInline.TruncateTo(F.At);
              if (Role == nrMark) FInline.NoteReference(FBook.BookNoteLabel(F.Key, NoteMarkLabel(Text)));
            }
          }
          if (Role == nrNone) FInline.EndLink();
        }
        break;
      case ekPre:
        if (FPre > 0) --FPre;
        [[fallthrough]];
      case ekBlock:
      case ekHeading:
      case ekCaption:
      case ekListItem:
        Flush();
        if (!Context().Blocks.empty()) Context().Blocks.pop_back();
        break;
      case ekList:
      case ekOrderedList:
        Flush();
        if (!Context().Lists.empty()) Context().Lists.pop_back();
        break;
      case ekTable:
        if (!Context().Tables.empty()) CloseTable();
        break;
      case ekRow:
        if (Context().Tables.empty()) break;
        Flush();
        if (Context().Tables.back().RowOpen) Target().EndRow();
        Context().Tables.back().RowOpen = false;
        break;
      case ekCell:
        Flush();
        if (!Context().Blocks.empty()) Context().Blocks.pop_back();
        Target().EndCell();
        break;
      default: break;
    }
    if (F.Note) {
      Flush();
      FBook.FNoteEvents.EndNote();
      FNoteOpen = false;
    }
    if (F.Region) {
      Flush();
      CloseTables();
      if (FNoteOpen) {
        FBook.FNoteEvents.EndNote();
        FNoteOpen = false;
      }
      FContexts.pop_back();
    }
  }

  static WideString Collapse(const WideString& S) {
    TInlineBuffer B;
    B.CollapsedText(S);
    return B.PlainText();
  }

  TQDWEPub& FBook;
  TDocumentSink& FBody;
  std::string FPath, FBase;  // the chapter's path in the package and its folder
  TInlineBuffer FInline;
  std::vector<TFrame> FFrames;
  std::vector<TContext> FContexts;
  WideString FScratch;
  int FPre = 0;
  bool FNoteOpen = false;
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
  TReaderOutput Output(*this, [this](TDocumentPart Part) -> TWideStrings* {
    return Part == dpBody ? FText.get() : Part == dpFootnotes ? &FFootnotes : nullptr;
  });
  FOutput = &Output;
  struct TReset {
    TQDWEPub& Book;
    ~TReset() {
      Book.FOutput = nullptr;
      Book.FNoteEvents.Clear();
    }
  } Reset{*this};
  FNoteEvents.Clear();
  FNoteLabels.clear();
  FUsedLabels.clear();
  FNoteCount = 0;
  FNotesCut = false;
  std::string Holder;
  const std::string_view Data = StreamRest(Stream, Holder);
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
  if (!FNoteEvents.Empty() && !IsCancelExtract) {
    Output.BeginPart(dpFootnotes);
    FNoteEvents.ReplayTo(Output);
  }
  FNoteEvents.Clear();
  Output.Finish();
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
      if (!LoadChapter(Chapter, *FOutput, It.Href)) AddWarning(TZipArchive::NoMarkupWarning(It.Href));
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

WideString TQDWEPub::BookNoteLabel(const std::string& Key, WideString Label) {
  // A mark without a place it leads to keeps its label.
  if (Key.empty() && !Label.empty()) return Label;
  constexpr size_t kMaxLabels = 100000;
  if (!Key.empty()) {
    auto It = FNoteLabels.find(Key);
    if (It != FNoteLabels.end()) return It->second;
  }
  // Books number notes per chapter: a label met before gets the next free
  // number, so every note has its own.
  if (Label.empty() || FUsedLabels.count(Label)) {
    do Label = AsciiToWide(std::to_string(++FNoteCount));
    while (FUsedLabels.count(Label) && FNoteCount < 1 << 30);
  }
  if (FUsedLabels.size() < kMaxLabels) FUsedLabels.insert(Label);
  if (!Key.empty() && FNoteLabels.size() < kMaxLabels) FNoteLabels.emplace(Key, Label);
  return Label;
}

bool TQDWEPub::LoadChapter(TByteSource& Xhtml, TDocumentSink& Sink, const std::string& Path) {
  TChapterParser Parser(*this, Sink, Path);
  Parser.Parse(Xhtml);
  return !Parser.HeldNoMarkup();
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
