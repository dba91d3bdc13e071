#include "readers/HTMLReader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <unordered_set>

#include "framework/Exception.h"
#include "framework/QDWUtils.h"
#include "framework/Unicode.h"
#include "output/ReaderOutput.h"
#include "readers/Mime.h"
#include "readers/TextBlocks.h"

#ifdef DOCSIFT_HAVE_GUMBO
#include <gumbo.h>
#endif

namespace docsift {

namespace {

constexpr int kMaxHTMLDepth = 400;

char Lower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C + 32) : C; }

std::string LowerAscii(std::string_view S) {
  std::string Out(S);
  for (char& C : Out) C = Lower(C);
  return Out;
}

std::string_view Trim(std::string_view S) {
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t' || S.front() == '\r' || S.front() == '\n')) S.remove_prefix(1);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\t' || S.back() == '\r' || S.back() == '\n')) S.remove_suffix(1);
  return S;
}

// The first bytes as ASCII text: UTF-16 (by its mark or its zero bytes)
// keeps every other byte.
std::string AsciiHead(std::string_view Data, size_t N) {
  std::string_view H = Data.substr(0, N * 2);
  bool LE = H.size() >= 2 && static_cast<unsigned char>(H[0]) == 0xFF && static_cast<unsigned char>(H[1]) == 0xFE;
  bool BE = H.size() >= 2 && static_cast<unsigned char>(H[0]) == 0xFE && static_cast<unsigned char>(H[1]) == 0xFF;
  if (!LE && !BE && H.size() >= 4) {
    LE = H[0] == '<' && H[1] == 0 && H[3] == 0;
    BE = H[0] == 0 && H[1] == '<' && H[2] == 0;
  }
  std::string Out;
  if (LE || BE) {
    for (size_t I = (H.size() >= 2 && (static_cast<unsigned char>(H[0]) >= 0xFE)) ? 2 : 0; I + 1 < H.size(); I += 2)
      Out.push_back(LE ? H[I] : H[I + 1]);
  } else {
    Out.assign(H.substr(0, N));
    if (Out.compare(0, 3, "\xEF\xBB\xBF") == 0) Out.erase(0, 3);
  }
  return LowerAscii(Out);
}

// The value of Name="..." (or '...' or bare) inside a tag's text.
std::string AttributeIn(std::string_view Tag, std::string_view Name) {
  size_t From = 0;
  while (true) {
    size_t P = Tag.find(Name, From);
    if (P == std::string_view::npos) return {};
    From = P + Name.size();
    if (P > 0 && Tag[P - 1] != ' ' && Tag[P - 1] != '\t' && Tag[P - 1] != '\n' && Tag[P - 1] != '\r' &&
        Tag[P - 1] != ';' && Tag[P - 1] != '"' && Tag[P - 1] != '\'')
      continue;
    size_t I = From;
    while (I < Tag.size() && Tag[I] == ' ') ++I;
    if (I >= Tag.size() || Tag[I] != '=') continue;
    ++I;
    while (I < Tag.size() && Tag[I] == ' ') ++I;
    if (I >= Tag.size()) return {};
    char Q = Tag[I];
    if (Q == '"' || Q == '\'') {
      size_t E = Tag.find(Q, I + 1);
      if (E == std::string_view::npos) E = Tag.size();
      return std::string(Trim(Tag.substr(I + 1, E - I - 1)));
    }
    size_t E = I;
    while (E < Tag.size() && Tag[E] != ' ' && Tag[E] != '"' && Tag[E] != '\'' && Tag[E] != '>' && Tag[E] != ';' &&
           Tag[E] != '/')
      ++E;
    return std::string(Tag.substr(I, E - I));
  }
}

// The charset a document declares in its first part ("" when none).
std::string DeclaredCharset(const std::string& Head) {
  if (Head.compare(0, 5, "<?xml") == 0) {
    size_t E = Head.find("?>");
    std::string Enc = AttributeIn(std::string_view(Head).substr(0, E), "encoding");
    if (!Enc.empty()) return Enc;
  }
  size_t From = 0;
  while (true) {
    size_t P = Head.find("<meta", From);
    if (P == std::string::npos) return {};
    size_t E = Head.find('>', P);
    if (E == std::string::npos) E = Head.size();
    std::string_view Tag = std::string_view(Head).substr(P + 5, E - P - 5);
    From = E;
    std::string Charset = AttributeIn(Tag, "charset");
    if (!Charset.empty()) return Charset;
  }
}

bool HasText(std::u16string_view S) {
  for (char16_t C : S)
    if (C > u' ') return true;
  return false;
}

}  // namespace

int CharsetCodePage(std::string_view Label) {
  std::string L = LowerAscii(Trim(Label));
  struct TName { const char* Name; int CodePage; };
  static const TName kNames[] = {
      {"utf-8", 65001},       {"utf8", 65001},         {"unicode-1-1-utf-8", 65001},
      {"utf-16", 1200},       {"utf-16le", 1200},      {"unicode", 1200},
      {"utf-16be", 1201},     {"us-ascii", 1252},      {"ascii", 1252},
      {"iso-8859-1", 1252},   {"iso8859-1", 1252},     {"latin1", 1252},   {"l1", 1252},
      {"iso_8859-1", 1252},   {"cp1252", 1252},        {"windows-1252", 1252},
      {"iso-8859-2", 28592},  {"latin2", 28592},       {"iso-8859-3", 28593}, {"iso-8859-4", 28594},
      {"iso-8859-5", 28595},  {"iso-8859-6", 28596},   {"iso-8859-7", 28597}, {"iso-8859-8", 28598},
      {"iso-8859-8-i", 28598}, {"iso-8859-9", 1254},   {"iso-8859-13", 28603}, {"iso-8859-15", 28605},
      {"koi8-r", 20866},      {"koi8-u", 21866},       {"shift_jis", 932}, {"shift-jis", 932},
      {"sjis", 932},          {"x-sjis", 932},         {"windows-31j", 932}, {"ms932", 932},
      {"euc-jp", 20932},      {"iso-2022-jp", 50220},  {"gb2312", 936},    {"gbk", 936},
      {"x-gbk", 936},         {"gb18030", 54936},      {"big5", 950},      {"big5-hkscs", 950},
      {"euc-kr", 949},        {"ks_c_5601-1987", 949}, {"windows-874", 874}, {"tis-620", 874},
      {"macintosh", 10000},   {"x-mac-roman", 10000},  {"ibm866", 866},    {"cp866", 866},
  };
  for (const TName& N : kNames)
    if (L == N.Name) return N.CodePage;
  // windows-125x, cp125x
  for (std::string_view Prefix : {std::string_view("windows-"), std::string_view("cp"), std::string_view("x-cp")})
    if (L.compare(0, Prefix.size(), Prefix) == 0) {
      int V = 0;
      for (size_t I = Prefix.size(); I < L.size() && I < Prefix.size() + 5; ++I) {
        if (L[I] < '0' || L[I] > '9') return 0;
        V = V * 10 + (L[I] - '0');
      }
      return V;
    }
  return 0;
}

int HTMLCodePage(std::string_view Data, int Hint) {
  auto U = [&](size_t I) { return I < Data.size() ? static_cast<unsigned char>(Data[I]) : 0u; };
  if (U(0) == 0xEF && U(1) == 0xBB && U(2) == 0xBF) return 65001;
  if (U(0) == 0xFF && U(1) == 0xFE) return 1200;
  if (U(0) == 0xFE && U(1) == 0xFF) return 1201;
  if (Data.size() >= 4 && U(0) == '<' && U(1) == 0 && U(3) == 0) return 1200;
  if (Data.size() >= 4 && U(0) == 0 && U(1) == '<' && U(2) == 0) return 1201;
  // Declarations may come after a long preamble (scripts, comments).
  std::string Head = AsciiHead(Data, 64 * 1024);
  int Declared = CharsetCodePage(DeclaredCharset(Head));
  if (Declared == 1200 || Declared == 1201) Declared = 0;  // 8-bit bytes cannot be UTF-16
  if (Declared == 0) Declared = Hint;
  if (Declared != 0 && !IsCodePageSupported(Declared)) Declared = 0;
  if (Declared == 65001 || Declared == 0) {
    // A declaration the bytes contradict (8-bit text said to be UTF-8) is
    // not followed.
    if (IsWellFormedUtf8(Data)) return 65001;
    return GuessCodePage(Data, 1252);
  }
  return Declared;
}

// ---- MHTML ----
namespace {

}  // namespace

TMHTMLPart MHTMLHtmlPart(std::string_view Data) {
  TMHTMLPart Result;
  // Entities to look at, at most a few levels deep (multipart in multipart).
  struct TEntity {
    std::string_view Text;
    int Depth;
  };
  std::vector<TEntity> Todo{{Data, 0}};
  size_t Seen = 0;
  while (!Todo.empty() && Seen++ < 1000) {
    TEntity En = Todo.back();
    Todo.pop_back();
    std::string_view Body;
    mime::THeaders H = mime::ParseHeaders(En.Text, Body);
    mime::TFieldValue Type = mime::ParseFieldValue(H.Get("content-type"));
    if (Type.Value.compare(0, 10, "multipart/") == 0 && En.Depth < 8) {
      std::string_view Boundary = Type.Param("boundary");
      if (Boundary.empty()) continue;
      std::vector<std::string_view> Parts = mime::SplitMultipart(Body, Boundary, 1000);
      // The first HTML part is the page; look at parts in order.
      for (auto It = Parts.rbegin(); It != Parts.rend(); ++It) Todo.push_back({*It, En.Depth + 1});
      continue;
    }
    if (Type.Value == "text/html" || Type.Value == "application/xhtml+xml" ||
        (Type.Value.empty() && En.Depth == 0 && Body.find("<html") != std::string_view::npos)) {
      Result.Html = mime::DecodeTransfer(Body, H.Get("content-transfer-encoding"));
      Result.CodePage = CharsetCodePage(Type.Param("charset"));
      return Result;
    }
  }
  return Result;
}

namespace {

// Elements nested deeper than MaxDepth lose their tags (their text stays):
// tree building costs time with the depth of the open elements, so a
// hostile nesting would take long. Depth is counted from start and end
// tags, leaving out void elements and those that close themselves when a
// sibling starts (p, li, cells, rows), so ordinary pages never come near.
// Returns an empty string when nothing is that deep.
std::string FlattenDeepNesting(std::string_view Html, int MaxDepth) {
  static const char* const kUncounted[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
                                           "meta", "param", "source", "track", "wbr", "p", "li", "td", "th",
                                           "tr", "option", "dt", "dd", "!", "?", "colgroup", "tbody", "thead"};
  static const char* const kRaw[] = {"script", "style", "textarea", "title", "xmp", "plaintext"};
  for (int Round = 0; Round < 2; ++Round) {
    const bool Write = Round == 1;
    std::string Out;
    if (Write) Out.reserve(Html.size());
    int Depth = 0;
    bool Deep = false;
    size_t Copied = 0;
    size_t I = 0;
    while ((I = Html.find('<', I)) != std::string_view::npos) {
      size_t J = I + 1;
      bool End = J < Html.size() && Html[J] == '/';
      if (End) ++J;
      size_t NameStart = J;
      while (J < Html.size() && (std::isalnum(static_cast<unsigned char>(Html[J])) || Html[J] == '!' ||
                                 Html[J] == '?' || Html[J] == '-' || Html[J] == ':'))
        ++J;
      if (J == NameStart) {
        ++I;
        continue;
      }
      std::string Name = LowerAscii(Html.substr(NameStart, std::min<size_t>(J - NameStart, 16)));
      if (Name.compare(0, 3, "!--") == 0) {
        size_t E = Html.find("-->", I + 4);
        I = E == std::string_view::npos ? Html.size() : E + 3;
        continue;
      }
      size_t Close = Html.find('>', J);
      if (Close == std::string_view::npos) break;
      bool SelfClosing = Html[Close - 1] == '/';
      size_t TagEnd = Close + 1;
      bool Raw = false;
      for (const char* R : kRaw) Raw = Raw || Name == R;
      if (Raw && !End) {
        // Skip to the element's end tag.
        std::string EndTag = "</" + Name;
        size_t E = TagEnd;
        while (E < Html.size()) {
          E = Html.find("</", E);
          if (E == std::string_view::npos) break;
          if (LowerAscii(Html.substr(E, EndTag.size())) == EndTag) break;
          E += 2;
        }
        I = E == std::string_view::npos ? Html.size() : E;
        continue;
      }
      bool Counted = !SelfClosing && !Raw;
      for (const char* U : kUncounted) Counted = Counted && Name != U;
      bool Drop = false;
      if (Counted) {
        if (End) {
          Drop = Depth > MaxDepth;
          if (Depth > 0) --Depth;
        } else {
          ++Depth;
          Drop = Depth > MaxDepth;
        }
      }
      if (Drop) {
        Deep = true;
        if (Write) {
          Out.append(Html.substr(Copied, I - Copied));
          Out.push_back(' ');
          Copied = TagEnd;
        }
      }
      I = TagEnd;
    }
    if (!Deep) return {};
    if (Write) {
      Out.append(Html.substr(Copied));
      return Out;
    }
  }
  return {};
}

}  // namespace

#ifdef DOCSIFT_HAVE_GUMBO
namespace {

bool IsBlockTag(GumboTag T) {
  switch (T) {
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BODY: case GUMBO_TAG_CENTER: case GUMBO_TAG_DD: case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR: case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE: case GUMBO_TAG_FOOTER: case GUMBO_TAG_FORM:
    case GUMBO_TAG_HEADER: case GUMBO_TAG_HGROUP: case GUMBO_TAG_HTML: case GUMBO_TAG_LEGEND: case GUMBO_TAG_LI:
    case GUMBO_TAG_MAIN: case GUMBO_TAG_MENU: case GUMBO_TAG_NAV: case GUMBO_TAG_OL: case GUMBO_TAG_P:
    case GUMBO_TAG_PRE: case GUMBO_TAG_SECTION: case GUMBO_TAG_SUMMARY: case GUMBO_TAG_UL: case GUMBO_TAG_H1:
    case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
    case GUMBO_TAG_HR: case GUMBO_TAG_CAPTION: case GUMBO_TAG_LISTING: case GUMBO_TAG_XMP:
    case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_FRAMESET: case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_OPTION:
      return true;
    default: return false;
  }
}

bool IsSkippedTag(GumboTag T) {
  switch (T) {
    case GUMBO_TAG_HEAD: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_TITLE: case GUMBO_TAG_SELECT: case GUMBO_TAG_DATALIST:
    case GUMBO_TAG_IFRAME: case GUMBO_TAG_OBJECT: case GUMBO_TAG_EMBED: case GUMBO_TAG_SVG:
    case GUMBO_TAG_CANVAS: case GUMBO_TAG_AUDIO: case GUMBO_TAG_VIDEO: case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_MAP: case GUMBO_TAG_BASE: case GUMBO_TAG_LINK: case GUMBO_TAG_META:
      return true;
    default: return false;
  }
}

const char* Attr(const GumboElement& E, const char* Name) {
  GumboAttribute* A = gumbo_get_attribute(&E.attributes, Name);
  return A ? A->value : nullptr;
}

bool IsHidden(const GumboElement& E) {
  if (gumbo_get_attribute(&E.attributes, "hidden")) return true;
  if (const char* Style = Attr(E, "style")) {
    std::string S;
    for (const char* P = Style; *P && S.size() < 512; ++P)
      if (*P != ' ' && *P != '\t') S.push_back(Lower(*P));
    if (S.find("display:none") != std::string::npos || S.find("visibility:hidden") != std::string::npos) return true;
  }
  return false;
}

std::string_view AttrView(const GumboElement& E, const char* Name) {
  const char* V = Attr(E, Name);
  return V ? std::string_view(V) : std::string_view();
}

TNoteRole NoteRole(const GumboElement& E) {
  THTMLNoteAttributes A;
  A.Link = E.tag == GUMBO_TAG_A;
  A.Div = E.tag == GUMBO_TAG_DIV;
  A.ListItem = E.tag == GUMBO_TAG_LI;
  A.Class = AttrView(E, "class");
  A.Role = AttrView(E, "role");
  A.EpubType = AttrView(E, "epub:type");
  A.Id = AttrView(E, "id");
  A.Title = AttrView(E, "title");
  return HTMLNoteRole(A);
}

int ParseCount(const char* S, int Default, int Max) {
  return S ? ParseHTMLCount(S, Default, Max) : Default;
}

class TGumboWalker {
public:
  TGumboWalker(TDocumentSink& Sink, TQDWordSummaryInformation* Summary) : FSink(Sink), FSummary(Summary) {}

  void Properties(GumboNode* Root) {
    if (!FSummary) return;
    // Iterative: the tree may be deep.
    std::vector<GumboNode*> Stack{Root};
    WideString OgTitle, OgDescription;
    bool TitleSeen = false;
    while (!Stack.empty()) {
      GumboNode* N = Stack.back();
      Stack.pop_back();
      if (N->type != GUMBO_NODE_ELEMENT) continue;
      const GumboElement& E = N->v.element;
      if (E.tag == GUMBO_TAG_TITLE && !TitleSeen) {
        TitleSeen = true;
        WideString T;
        for (unsigned K = 0; K < E.children.length; ++K) {
          auto* C = static_cast<GumboNode*>(E.children.data[K]);
          if (C->type == GUMBO_NODE_TEXT || C->type == GUMBO_NODE_WHITESPACE) T += Utf8ToWide(C->v.text.text);
        }
        FSummary->Title = Collapse(T);
        continue;
      }
      if (E.tag == GUMBO_TAG_META) {
        const char* Name = Attr(E, "name");
        if (!Name) Name = Attr(E, "property");
        const char* Content = Attr(E, "content");
        if (Name && Content) {
          std::string L = LowerAscii(Name);
          WideString V = Collapse(Utf8ToWide(Content));
          if (L == "author" || L == "dc.creator" || L == "dcterms.creator") FSummary->Author = V;
          else if (L == "description" || L == "dc.description" || L == "dcterms.description") FSummary->Comments = V;
          else if (L == "keywords" || L == "dc.subject" || L == "dcterms.subject") {
            if (L == "keywords") FSummary->Keywords = V;
            else FSummary->Subject = V;
          } else if (L == "subject") FSummary->Subject = V;
          else if (L == "generator") FSummary->AppName = V;
          else if (L == "dc.publisher" || L == "dcterms.publisher") FSummary->Company = V;
          else if (L == "dc.title" || L == "dcterms.title") FDcTitle = V;
          else if (L == "og:title") OgTitle = V;
          else if (L == "og:description") OgDescription = V;
        }
        continue;
      }
      for (unsigned K = E.children.length; K-- > 0;) Stack.push_back(static_cast<GumboNode*>(E.children.data[K]));
    }
    if (FSummary->Title.empty()) FSummary->Title = !FDcTitle.empty() ? FDcTitle : OgTitle;
    if (FSummary->Comments.empty()) FSummary->Comments = OgDescription;
  }

  void Body(GumboNode* Root) {
    struct TFrame {
      GumboNode* Node;
      unsigned Next;
    };
    std::vector<TFrame> Stack;
    Enter(Root, Stack);
    while (!Stack.empty()) {
      TFrame& F = Stack.back();
      const GumboVector& Children = F.Node->v.element.children;
      if (F.Next >= Children.length) {
        GumboNode* N = F.Node;
        Stack.pop_back();
        Leave(N);
        continue;
      }
      auto* Child = static_cast<GumboNode*>(Children.data[F.Next++]);
      Enter(Child, Stack);
    }
    Flush();
    while (FOpenTables > 0) CloseTable();
  }

  // The parts held back from the body (headers, footers, notes), each after
  // its BeginPart.
  void Parts() {
    static const struct {
      TDocumentPart Part;
      TNoteRole Roles[2];
    } kParts[] = {{dpHeaders, {nrHeader, nrHeader}},
                  {dpFooters, {nrFooter, nrFooter}},
                  {dpFootnotes, {nrFootnote, nrFootnotes}},
                  {dpEndnotes, {nrEndnote, nrEndnotes}}};
    FInParts = true;
    for (const auto& P : kParts) {
      bool Started = false;
      for (const auto& [Node, Role] : FDeferred) {
        if (Role != P.Roles[0] && Role != P.Roles[1]) continue;
        if (!Started) {
          FSink.BeginPart(P.Part);
          Started = true;
        }
        Body(Node);
      }
      if (P.Part != dpFootnotes || FListNotes.empty()) continue;
      if (!Started) FSink.BeginPart(P.Part);
      for (const TListNote& Note : FListNotes) {
        Flush();
        FSink.BeginNote(Note.Label);
        for (GumboNode* Node : Note.Nodes) Body(Node);
        FSink.EndNote();
      }
    }
  }

  // Notes gathered at the end of a book by an e-book converter: each note
  // starts with a back-link "[←N]" to its mark, in a block of its own (the
  // note's text in the blocks after it) or at the start of the note's
  // element; a heading "Notes" may come before the first. They are held
  // back from the body and given as the footnotes part.
  void FindNoteList(GumboNode* Root) {
    std::vector<std::pair<GumboNode*, WideString>> Starts;
    std::vector<GumboNode*> Stack{Root};
    size_t Visited = 0;
    while (!Stack.empty() && ++Visited < 4000000) {
      GumboNode* N = Stack.back();
      Stack.pop_back();
      if (N->type != GUMBO_NODE_ELEMENT || IsSkippedTag(N->v.element.tag)) continue;
      const GumboElement& E = N->v.element;
      if (E.tag == GUMBO_TAG_A) {
        WideString Label = BackLinkLabel(N);
        if (!Label.empty() && Starts.size() < 100000) {
          GumboNode* Start = NoteStart(N);
          if (Starts.empty() || Starts.back().first != Start) Starts.push_back({Start, Label});
        }
        continue;
      }
      for (unsigned K = E.children.length; K-- > 0;) Stack.push_back(static_cast<GumboNode*>(E.children.data[K]));
    }
    if (Starts.empty()) return;
    std::unordered_set<GumboNode*> StartSet;
    for (const auto& S : Starts) StartSet.insert(S.first);
    size_t Kept = 0;
    for (const auto& [Start, Label] : Starts) {
      TListNote Note{Label, {Start}};
      FNoteListNodes.insert(Start);
      // A start holding nothing but its back-link: the note is the blocks
      // after it, up to the next note.
      if (OnlyBracketsWithoutLinks(Start) && Start->parent) {
        const GumboVector& Siblings = Start->parent->v.element.children;
        for (unsigned K = Start->index_within_parent + 1; K < Siblings.length && Kept < 4000000; ++K, ++Kept) {
          auto* Next = static_cast<GumboNode*>(Siblings.data[K]);
          if (StartSet.count(Next)) break;
          Note.Nodes.push_back(Next);
          FNoteListNodes.insert(Next);
        }
      }
      FListNotes.push_back(std::move(Note));
    }
    // The heading before the first note.
    GumboNode* First = Starts.front().first;
    if (!First->parent) return;
    const GumboVector& Siblings = First->parent->v.element.children;
    for (unsigned K = First->index_within_parent; K-- > 0;) {
      auto* Prev = static_cast<GumboNode*>(Siblings.data[K]);
      if (Prev->type != GUMBO_NODE_ELEMENT) continue;
      WideString Text = Collapse(TextOf(Prev));
      if (Text.empty()) continue;
      const char* Class = Attr(Prev->v.element, "class");
      if ((Class && HasWord(Class, "notes-header")) || Text == u"Notes" || Text == u"NOTES") FNoteListNodes.insert(Prev);
      break;
    }
  }

private:
  struct TBlockFrame {
    TBlockStart Start;
    bool Used = false;  // a list item's first block is out
  };
  struct TListFrame {
    bool Ordered;
    int Next;
  };

  static WideString Collapse(const WideString& S) {
    TInlineBuffer B;
    B.CollapsedText(S);
    return B.PlainText();
  }

  template <typename TStack>
  void Enter(GumboNode* N, TStack& Stack) {
    switch (N->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        TextNode(N->v.text.text);
        return;
      case GUMBO_NODE_ELEMENT:
        break;
      default:
        return;  // comments, templates, the document
    }
    const GumboElement& E = N->v.element;
    if (E.tag_namespace != GUMBO_NAMESPACE_HTML && E.tag_namespace != GUMBO_NAMESPACE_MATHML) return;
    if (IsSkippedTag(E.tag) || IsHidden(E)) return;
    GumboTag T = E.tag;
    bool Listed = !FNoteListNodes.empty() && FNoteListNodes.count(N) > 0;
    if (Listed && !FInParts) return;  // given with the notes
    TNoteRole Role = Listed ? nrNone : NoteRole(E);
    if (Role == nrNone && T == GUMBO_TAG_A) Role = LinkRole(N);
    if (Role == nrMark) {
      FInline.NoteReference(NoteMarkLabel(Collapse(TextOf(N))));
      return;
    }
    if (Role == nrBackLink) return;
    if (!FInParts && Role != nrNone) {
      if (FDeferred.size() < 100000) FDeferred.push_back({N, Role});
      return;
    }
    if (FInParts && (Role == nrFootnote || Role == nrEndnote)) {
      Flush();
      WideString Label;
      if (const char* Id = Attr(E, "id")) {
        std::string_view V(Id);
        size_t D = V.find_first_of("0123456789");
        if (D != std::string_view::npos) Label = AsciiToWide(V.substr(D));
      }
      if (Label.empty()) Label = AsciiToWide(std::to_string(++FNotes));
      FSink.BeginNote(Label);
      FNoteNodes.push_back(N);
      Stack.push_back({N, 0});
      FStyleStack.push_back(FInline.Style());
      if (IsBlockTag(T)) FBlocks.push_back({});
      return;
    }
    if (T == GUMBO_TAG_BR) {
      FInline.LineBreak();
      return;
    }
    if (T == GUMBO_TAG_IMG || T == GUMBO_TAG_INPUT || T == GUMBO_TAG_WBR) return;
    Open(N);
    Stack.push_back({N, 0});
  }

  // The number of a back-link "←N" or "[←N]" inside the document; empty
  // for other links.
  static WideString BackLinkLabel(GumboNode* N) {
    const GumboElement& E = N->v.element;
    const char* Href = Attr(E, "href");
    if (!Attr(E, "filepos") && !(Href && (Href[0] == '#' || std::strncmp(Href, "kindle:pos", 10) == 0))) return {};
    WideString Text = Collapse(TextOf(N));
    size_t I = 0;
    if (I < Text.size() && Text[I] == u'[') ++I;
    if (I >= Text.size() || Text[I] != u'\u2190') return {};
    ++I;
    if (I < Text.size() && Text[I] == u' ') ++I;
    size_t From = I;
    while (I < Text.size() && I - From < 6 && Text[I] >= u'0' && Text[I] <= u'9') ++I;
    if (I == From) return {};
    WideString Label = Text.substr(From, I - From);
    if (I < Text.size() && Text[I] == u']') ++I;
    return I == Text.size() ? Label : WideString();
  }

  // The outermost element that starts with the back-link Link (only
  // brackets and white space before it), below the body.
  static GumboNode* NoteStart(GumboNode* Link) {
    GumboNode* Start = Link;
    for (int Depth = 0; Depth < 64; ++Depth) {
      GumboNode* P = Start->parent;
      if (!P || P->type != GUMBO_NODE_ELEMENT) break;
      GumboTag T = P->v.element.tag;
      if (T == GUMBO_TAG_BODY || T == GUMBO_TAG_HTML) break;
      const GumboVector& C = P->v.element.children;
      bool First = true;
      for (unsigned K = 0; K < Start->index_within_parent && K < C.length && First; ++K)
        First = OnlyBrackets(Collapse(TextOf(static_cast<GumboNode*>(C.data[K]))));
      if (!First) break;
      Start = P;
    }
    return Start;
  }

  // True when the element's text without its links is only brackets.
  static bool OnlyBracketsWithoutLinks(GumboNode* Root) {
    WideString Out;
    std::vector<GumboNode*> Stack{Root};
    while (!Stack.empty() && Out.size() < 256) {
      GumboNode* N = Stack.back();
      Stack.pop_back();
      if (N->type == GUMBO_NODE_TEXT || N->type == GUMBO_NODE_CDATA) {
        Out += Utf8ToWide(N->v.text.text);
      } else if (N->type == GUMBO_NODE_ELEMENT && N->v.element.tag != GUMBO_TAG_A &&
                 !IsSkippedTag(N->v.element.tag)) {
        const GumboVector& C = N->v.element.children;
        for (unsigned K = C.length; K-- > 0;) Stack.push_back(static_cast<GumboNode*>(C.data[K]));
      }
    }
    return OnlyBrackets(Out);
  }

  static bool OnlyBrackets(const WideString& S) {
    for (char16_t C : S)
      if (C != u'[' && C != u']' && C != u'(' && C != u')' && C != u' ' && C != u'\t') return false;
    return true;
  }

  // A link inside the document whose text is a short label in superscript
  // is a note mark; one whose text is a back arrow leads back from a note.
  TNoteRole LinkRole(GumboNode* N) {
    const GumboElement& E = N->v.element;
    const char* Href = Attr(E, "href");
    bool Internal = Attr(E, "filepos") || (Href && (Href[0] == '#' || std::strncmp(Href, "kindle:pos", 10) == 0));
    if (!Internal) return nrNone;
    WideString Text = Collapse(TextOf(N));
    bool Super = (FInline.Style() & isSuperscript) != 0;
    for (unsigned K = 0; !Super && K < E.children.length; ++K) {
      auto* C = static_cast<GumboNode*>(E.children.data[K]);
      Super = C->type == GUMBO_NODE_ELEMENT && C->v.element.tag == GUMBO_TAG_SUP;
    }
    return InternalLinkRole(Text, Super);
  }

  void Open(GumboNode* N) {
    const GumboElement& E = N->v.element;
    GumboTag T = E.tag;
    FStyleStack.push_back(FInline.Style());
    uint8_t S = FInline.Style();
    switch (T) {
      case GUMBO_TAG_B: case GUMBO_TAG_STRONG: S |= isBold; break;
      case GUMBO_TAG_I: case GUMBO_TAG_EM: case GUMBO_TAG_CITE: case GUMBO_TAG_VAR: case GUMBO_TAG_DFN:
        S |= isItalic; break;
      case GUMBO_TAG_U: case GUMBO_TAG_INS: S |= isUnderline; break;
      case GUMBO_TAG_SUP: S = static_cast<uint8_t>((S & ~isSubscript) | isSuperscript); break;
      case GUMBO_TAG_SUB: S = static_cast<uint8_t>((S & ~isSuperscript) | isSubscript); break;
      default: break;
    }
    FInline.SetStyle(S);
    if (T == GUMBO_TAG_A) {
      if (const char* Href = Attr(E, "href")) {
        FInline.BeginLink(Utf8ToWide(Href));
        FLinkStack.push_back(true);
      } else {
        FLinkStack.push_back(false);
      }
    }
    if (T == GUMBO_TAG_PRE || T == GUMBO_TAG_LISTING || T == GUMBO_TAG_XMP || T == GUMBO_TAG_PLAINTEXT) ++FPre;
    if (T == GUMBO_TAG_TABLE) {
      Flush();
      // The caption is a paragraph before the table.
      for (unsigned K = 0; K < E.children.length; ++K) {
        auto* C = static_cast<GumboNode*>(E.children.data[K]);
        if (C->type == GUMBO_NODE_ELEMENT && C->v.element.tag == GUMBO_TAG_CAPTION) {
          WideString Caption = Collapse(TextOf(C));
          if (HasText(Caption)) {
            FSink.BeginParagraph();
            FSink.Text(Caption);
            FSink.EndParagraph();
          }
        }
      }
      FSink.BeginTable();
      ++FOpenTables;
      FRowOpen.push_back(false);
      return;
    }
    if (T == GUMBO_TAG_CAPTION && FOpenTables > 0) {
      ++FSkipCaption;
      return;
    }
    if (T == GUMBO_TAG_TR && FOpenTables > 0) {
      Flush();
      if (FRowOpen.back()) FSink.EndRow();
      FSink.BeginRow();
      FRowOpen.back() = true;
      return;
    }
    if ((T == GUMBO_TAG_TD || T == GUMBO_TAG_TH) && FOpenTables > 0) {
      Flush();
      if (!FRowOpen.back()) {
        FSink.BeginRow();
        FRowOpen.back() = true;
      }
      FSink.BeginCell(ParseCount(Attr(E, "colspan"), 1, 1000), ParseCount(Attr(E, "rowspan"), 1, 65534));
      FBlocks.push_back({});  // a cell starts its own block context
      return;
    }
    if (T == GUMBO_TAG_UL || T == GUMBO_TAG_OL || T == GUMBO_TAG_MENU || T == GUMBO_TAG_DIR) {
      Flush();
      int Start = T == GUMBO_TAG_OL ? ParseCount(Attr(E, "start"), 1, 1000000) : 1;
      if (T == GUMBO_TAG_OL && Attr(E, "reversed") == nullptr && Attr(E, "start") && Attr(E, "start")[0] == '0')
        Start = 0;
      FLists.push_back({T == GUMBO_TAG_OL, Start});
      return;
    }
    if (!IsBlockTag(T)) return;
    Flush();
    TBlockFrame B;
    if (T >= GUMBO_TAG_H1 && T <= GUMBO_TAG_H6) {
      B.Start.Kind = bkHeading;
      B.Start.Level = 1 + static_cast<int>(T - GUMBO_TAG_H1);
    } else if (T == GUMBO_TAG_LI) {
      B.Start.Kind = bkListItem;
      B.Start.Level = std::max<int>(1, static_cast<int>(FLists.size()));
      if (!FLists.empty() && FLists.back().Ordered) {
        TListFrame& L = FLists.back();
        if (const char* V = Attr(E, "value")) L.Next = ParseCount(V, L.Next, 1000000);
        B.Start.Ordered = true;
        B.Start.Marker = AsciiToWide(std::to_string(L.Next++) + ".");
      } else {
        B.Start.Marker = u"\u2022";
      }
    } else if (!FBlocks.empty()) {
      // Other blocks inside a heading or list item continue it.
      B = FBlocks.back();
    }
    FBlocks.push_back(B);
  }

  void Leave(GumboNode* N) {
    const GumboElement& E = N->v.element;
    GumboTag T = E.tag;
    if (!FNoteNodes.empty() && FNoteNodes.back() == N) {
      Flush();
      FNoteNodes.pop_back();
      if (!FStyleStack.empty()) {
        FInline.SetStyle(FStyleStack.back());
        FStyleStack.pop_back();
      }
      if (IsBlockTag(T) && !FBlocks.empty()) FBlocks.pop_back();
      FSink.EndNote();
      return;
    }
    if (T == GUMBO_TAG_A && !FLinkStack.empty()) {
      if (FLinkStack.back()) FInline.EndLink();
      FLinkStack.pop_back();
    }
    if (!FStyleStack.empty()) {
      FInline.SetStyle(FStyleStack.back());
      FStyleStack.pop_back();
    }
    if (T == GUMBO_TAG_PRE || T == GUMBO_TAG_LISTING || T == GUMBO_TAG_XMP || T == GUMBO_TAG_PLAINTEXT) --FPre;
    if (T == GUMBO_TAG_TABLE && FOpenTables > 0) {
      CloseTable();
      return;
    }
    if (T == GUMBO_TAG_CAPTION && FSkipCaption > 0) {
      --FSkipCaption;
      return;
    }
    if (T == GUMBO_TAG_TR && FOpenTables > 0) {
      Flush();
      if (FRowOpen.back()) FSink.EndRow();
      FRowOpen.back() = false;
      return;
    }
    if ((T == GUMBO_TAG_TD || T == GUMBO_TAG_TH) && FOpenTables > 0) {
      Flush();
      if (!FBlocks.empty()) FBlocks.pop_back();
      FSink.EndCell();
      return;
    }
    if (T == GUMBO_TAG_UL || T == GUMBO_TAG_OL || T == GUMBO_TAG_MENU || T == GUMBO_TAG_DIR) {
      Flush();
      if (!FLists.empty()) FLists.pop_back();
      return;
    }
    if (!IsBlockTag(T)) return;
    Flush();
    if (!FBlocks.empty()) FBlocks.pop_back();
  }

  void CloseTable() {
    Flush();
    if (!FRowOpen.empty()) {
      if (FRowOpen.back()) FSink.EndRow();
      FRowOpen.pop_back();
    }
    FSink.EndTable();
    --FOpenTables;
  }

  static WideString TextOf(GumboNode* Root) {
    WideString Out;
    std::vector<GumboNode*> Stack{Root};
    while (!Stack.empty() && Out.size() < 65536) {
      GumboNode* N = Stack.back();
      Stack.pop_back();
      if (N->type == GUMBO_NODE_TEXT || N->type == GUMBO_NODE_WHITESPACE || N->type == GUMBO_NODE_CDATA) {
        Out += Utf8ToWide(N->v.text.text);
      } else if (N->type == GUMBO_NODE_ELEMENT && !IsSkippedTag(N->v.element.tag)) {
        const GumboVector& C = N->v.element.children;
        for (unsigned K = C.length; K-- > 0;) Stack.push_back(static_cast<GumboNode*>(C.data[K]));
      }
    }
    return Out;
  }

  void TextNode(const char* Utf8) {
    if (FSkipCaption > 0) return;
    WideString T = Utf8ToWide(Utf8);
    if (FPre == 0) {
      FInline.CollapsedText(T);
      return;
    }
    // Preformatted: lines as breaks (a first line end after <pre> is
    // dropped by the parser already).
    FInline.PreformattedText(T);
  }

  void Flush() {
    if (FInline.Empty() || OnlyBrackets(FInline.PlainText())) {
      // Nothing, or the brackets left of a back-link ("[", "]").
      FInline.Clear();
      return;
    }
    TBlockStart Start;
    if (!FBlocks.empty()) {
      TBlockFrame& B = FBlocks.back();
      Start = B.Start;
      // A list item's text after a nested list (or another block) goes on
      // as a paragraph.
      if (Start.Kind == bkListItem && B.Used) Start = TBlockStart();
      B.Used = true;
    }
    EmitBlock(FSink, Start, FInline);
  }

  TDocumentSink& FSink;
  TQDWordSummaryInformation* FSummary;
  WideString FDcTitle;
  TInlineBuffer FInline;
  std::vector<TBlockFrame> FBlocks;
  std::vector<TListFrame> FLists;
  std::vector<uint8_t> FStyleStack;
  std::vector<bool> FLinkStack;
  std::vector<bool> FRowOpen;
  std::vector<std::pair<GumboNode*, TNoteRole>> FDeferred;
  std::vector<GumboNode*> FNoteNodes;
  struct TListNote {
    WideString Label;
    std::vector<GumboNode*> Nodes;
  };
  std::vector<TListNote> FListNotes;
  std::unordered_set<GumboNode*> FNoteListNodes;
  bool FInParts = false;
  int FNotes = 0;
  int FOpenTables = 0;
  int FPre = 0;
  int FSkipCaption = 0;
};

}  // namespace
#endif

bool HTMLReaderAvailable() {
#ifdef DOCSIFT_HAVE_GUMBO
  return true;
#else
  return false;
#endif
}

THTMLReadResult ReadHTML(std::string_view Data, TDocumentSink& Sink, TQDWordSummaryInformation* Summary, int Hint) {
  THTMLReadResult Result;
#ifdef DOCSIFT_HAVE_GUMBO
  int CodePage = HTMLCodePage(Data, Hint);
  std::string Converted;
  std::string_view Utf8 = Data;
  if (CodePage == 65001) {
    if (Utf8.substr(0, 3) == "\xEF\xBB\xBF") Utf8.remove_prefix(3);
    if (!IsWellFormedUtf8(Utf8)) {
      Converted = WideToUtf8(Utf8ToWide(Utf8));
      Utf8 = Converted;
    }
  } else {
    std::string_view Bytes = Data;
    if ((CodePage == 1200 || CodePage == 1201) && Bytes.size() >= 2 &&
        (static_cast<unsigned char>(Bytes[0]) == 0xFF || static_cast<unsigned char>(Bytes[0]) == 0xFE))
      Bytes.remove_prefix(2);
    Converted = WideToUtf8(CodePageToWide(Bytes, CodePage));
    Utf8 = Converted;
  }
  // The parser keeps positions in 32 bits.
  if (Utf8.size() > 0x7FFFFFFF) throw Exception("HTML document too large");
  // Control characters show nothing (the parser would make them U+FFFD).
  auto IsControl = [](char C) {
    return (static_cast<unsigned char>(C) < 0x20 && C != '\t' && C != '\n' && C != '\r' && C != '\f') || C == 0x7F;
  };
  if (std::any_of(Utf8.begin(), Utf8.end(), IsControl)) {
    std::string Clean;
    Clean.reserve(Utf8.size());
    std::copy_if(Utf8.begin(), Utf8.end(), std::back_inserter(Clean), [&](char C) { return !IsControl(C); });
    Converted = std::move(Clean);
    Utf8 = Converted;
  }
  std::string Flat = FlattenDeepNesting(Utf8, kMaxHTMLDepth);
  if (!Flat.empty()) {
    Result.Warnings.push_back("HTML elements nested deeper than " + std::to_string(kMaxHTMLDepth) +
                              " levels: their structure is flattened");
    Converted = std::move(Flat);
    Utf8 = Converted;
  }
  GumboOptions Options = kGumboDefaultOptions;
  Options.max_errors = 0;
  GumboOutput* Output = gumbo_parse_with_options(&Options, Utf8.data(), Utf8.size());
  if (!Output) throw Exception("the HTML document could not be parsed");
  struct TFree {
    GumboOptions& O;
    GumboOutput* Out;
    ~TFree() { gumbo_destroy_output(&O, Out); }
  } Free{Options, Output};
  TGumboWalker Walker(Sink, Summary);
  Walker.Properties(Output->root);
  Walker.FindNoteList(Output->root);
  Walker.Body(Output->root);
  Walker.Parts();
#else
  (void)Data;
  (void)Sink;
  (void)Summary;
  (void)Hint;
  throw Exception("HTML documents are not supported by this build");
#endif
  return Result;
}

int THTMLDocument::DetectSignature(TDetectProbe& Probe) {
  const std::string& Ext = Probe.Extension();
  std::string Head = AsciiHead(Probe.Data(), 4096);
  if (Ext == "mht" || Ext == "mhtml") {
    if (Head.find("content-type:") != std::string::npos && Head.find("multipart/related") != std::string::npos)
      return 3;
  }
  if (Head.find("mime-version:") != std::string::npos && Head.find("multipart/related") != std::string::npos &&
      Head.find("text/html") != std::string::npos)
    return 1;
  std::string_view H = Trim(Head);
  // Comments before the document element.
  while (H.substr(0, 4) == "<!--") {
    size_t E = H.find("-->");
    if (E == std::string_view::npos) break;
    H = Trim(H.substr(E + 3));
  }
  if (H.substr(0, 14) == "<!doctype html" || H.substr(0, 5) == "<html") return 3;
  if (H.substr(0, 5) == "<?xml") {
    if (Head.find("<html") != std::string::npos) return 3;
    return 0;
  }
  if (H.empty() || H[0] != '<') return 0;
  // Markup that is HTML without its frame.
  if (Head.find("<html") != std::string::npos || Head.find("<body") != std::string::npos ||
      Head.find("<head") != std::string::npos)
    return 2;
  int Tags = 0;
  for (const char* T : {"<p>", "<p ", "<div", "<br", "<h1", "<h2", "<table", "<script", "<a href", "<span", "<ul",
                        "<li", "<hr", "<title"})
    if (Head.find(T) != std::string::npos) ++Tags;
  return Tags >= 2 ? 2 : Tags == 1 ? 1 : 0;
}

void THTMLDocument::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  FSummary.Clear();
  for (auto& L : FParts) L->Clear();
}

std::vector<TNamedTextList> THTMLDocument::SecondaryTexts() const {
  return {{"headers", FParts[0].get()},
          {"footers", FParts[1].get()},
          {"footnotes", FParts[2].get()},
          {"endnotes", FParts[3].get()}};
}

void THTMLDocument::LoadFromFile(const std::string& AFileName) {
  TMSWBaseDocument::LoadFromFile(AFileName);
  TFileStream Stream(AFileName);
  LoadFromStream(Stream);
}

void THTMLDocument::LoadFromBytes(std::string_view Data) {
  auto Stream = TMemoryStream::View(Data);
  LoadFromStream(*Stream);
}

void THTMLDocument::LoadFromStream(TStream& Stream) {
  TMSWBaseDocument::LoadFromStream(Stream);
  if (!HTMLReaderAvailable()) throw Exception("HTML documents are not supported by this build");
  std::string Owned;
  std::string_view Data = StreamBytes(Stream, Owned);
  int Hint = 0;
  TMHTMLPart Part;
  std::string Head = AsciiHead(Data, 4096);
  if (Head.find("multipart/related") != std::string::npos && Head.find("content-type:") != std::string::npos) {
    Part = MHTMLHtmlPart(Data);
    if (Part.Html.empty()) throw Exception("no HTML part in the MHTML archive");
    Data = Part.Html;
    Hint = Part.CodePage;
    Budget().ChargeDecoded(Data.size(), false);
  }
  TReaderOutput Output(*this, [this](TDocumentPart P) -> TWideStrings* {
    switch (P) {
      case dpBody: return FText.get();
      case dpHeaders: return FParts[0].get();
      case dpFooters: return FParts[1].get();
      case dpFootnotes: return FParts[2].get();
      case dpEndnotes: return FParts[3].get();
      default: return nullptr;
    }
  });
  THTMLReadResult R = ReadHTML(Data, Output, FParseItems.Contains(wpiSummaryInformation) ? &FSummary : nullptr, Hint);
  Output.Finish();
  for (const std::string& W : R.Warnings) AddWarning(W);
}

}  // namespace docsift
