// HTML: one complete UTF-8 document. Headings h1-h6, nested ul/ol lists,
// tables with spans, b/i/u/sup/sub, links with safe targets, note marks
// linked to their note bodies, a rule between pages, and each secondary
// part as a <section> inside the one body.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "output/ListNumber.h"
#include "output/WriterKinds.h"

namespace docsift {

namespace {

void AppendHTMLEscaped(std::string& Out, std::u16string_view Text) {
  size_t From = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char* Entity = nullptr;
    switch (Text[I]) {
      case u'&': Entity = "&amp;"; break;
      case u'<': Entity = "&lt;"; break;
      case u'>': Entity = "&gt;"; break;
      case u'"': Entity = "&quot;"; break;
      default: continue;
    }
    AppendOutputUtf8(Out, Text.substr(From, I - From));
    Out += Entity;
    From = I + 1;
  }
  AppendOutputUtf8(Out, Text.substr(From));
}

// A note label as part of an id: letters and digits kept, others as '_'.
std::string IdOf(std::u16string_view Label) {
  std::string Id;
  for (char16_t C : Label)
    Id.push_back((C >= u'0' && C <= u'9') || (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') ? static_cast<char>(C)
                                                                                                   : '_');
  return Id;
}

class THTMLWriter : public TTextWriter {
public:
  using TTextWriter::TTextWriter;

protected:
  void DoDocumentEnd() override {
    CloseLists(0);
    std::string Head = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n";
    Head += "<meta name=\"generator\" content=\"docsift\">\n<title>";
    AppendHTMLEscaped(Head, Title());
    Head += "</title>\n</head>\n<body>\n";
    FOut.insert(0, Head);
    FOut += "</body>\n</html>\n";
  }
  void DoPartStart(TDocumentPart Part) override {
    CloseLists(0);
    FOut += "<section class=\"";
    FOut += DocumentPartName(Part);
    FOut += "\">\n";
  }
  void DoPartEnd(TDocumentPart) override {
    CloseLists(0);
    FOut += "</section>\n";
  }
  void DoPageBreak(int Number) override {
    CloseLists(0);
    FOut += "<hr class=\"page\" data-page=\"" + std::to_string(Number) + "\">\n";
  }
  void DoBlockStart(const TBlockInfo& Block) override {
    switch (Block.Kind) {
      case bkHeading:
        CloseLists(0);
        FOut += "<h" + std::to_string(Block.Level) + ">";
        break;
      case bkListItem:
        OpenItem(Block.Level, Block.Ordered, Block.Marker);
        break;
      default:
        CloseLists(0);
        FOut += "<p>";
    }
  }
  void DoBlockEnd(const TBlockInfo& Block) override {
    switch (Block.Kind) {
      case bkHeading: FOut += "</h" + std::to_string(Block.Level) + ">\n"; break;
      case bkListItem: FOut += "\n"; break;  // the item stays open for a nested list
      default: FOut += "</p>\n";
    }
  }
  void DoTableStart() override {
    CloseLists(0);
    FOut += "<table>\n";
  }
  void DoTableEnd() override {
    CloseLists(0);
    FOut += "</table>\n";
  }
  void DoRowStart() override { FOut += "<tr>"; }
  void DoRowEnd() override { FOut += "</tr>\n"; }
  void DoCellStart(int ColSpan, int RowSpan) override {
    FOut += "<td";
    if (ColSpan > 1) FOut += " colspan=\"" + std::to_string(ColSpan) + "\"";
    if (RowSpan > 1) FOut += " rowspan=\"" + std::to_string(RowSpan) + "\"";
    FOut += ">";
    FListMarks.push_back(FLists.size());
  }
  void DoCellEnd() override {
    CloseLists(FListMarks.back());
    FListMarks.pop_back();
    FOut += "</td>";
  }
  void DoNoteStart(std::u16string_view Label) override {
    CloseLists(0);
    FOut += "<div class=\"note\"";
    std::string Id = "note-" + IdOf(Label);
    if (FIds.insert(Id).second) FOut += " id=\"" + Id + "\"";
    FOut += "><sup>";
    AppendHTMLEscaped(FOut, Label);
    FOut += "</sup>\n";
    FListMarks.push_back(FLists.size());
  }
  void DoNoteEnd() override {
    CloseLists(FListMarks.back());
    FListMarks.pop_back();
    FOut += "</div>\n";
  }
  void DoText(std::u16string_view Text) override { AppendHTMLEscaped(FOut, Text); }
  void DoLineBreak() override { FOut += "<br>"; }
  void DoTab() override { FOut += "\t"; }
  void DoNoteReference(std::u16string_view Label) override {
    FOut += "<sup><a href=\"#note-" + IdOf(Label) + "\">";
    AppendHTMLEscaped(FOut, Label);
    FOut += "</a></sup>";
  }
  void DoStyleChange(uint8_t From, uint8_t To) override {
    // Closed innermost first, opened outermost first: always well nested
    // because every change closes all open styles that do not stay on
    // top of the ones that do.
    static const char* const Tags[] = {"b", "i", "u", "sup", "sub"};
    int Keep = 0;  // styles kept open: a prefix of the open order
    while (Keep < static_cast<int>(FOpenStyles.size()) && (To & (1u << FOpenStyles[Keep]))) ++Keep;
    for (int I = static_cast<int>(FOpenStyles.size()); I-- > Keep;) {
      FOut += "</";
      FOut += Tags[FOpenStyles[I]];
      FOut += ">";
    }
    FOpenStyles.resize(static_cast<size_t>(Keep));
    for (int B = 0; B < 5; ++B) {
      if (!(To & (1u << B))) continue;
      bool IsOpen = false;
      for (int S : FOpenStyles) IsOpen |= S == B;
      if (IsOpen) continue;
      FOut += "<";
      FOut += Tags[B];
      FOut += ">";
      FOpenStyles.push_back(B);
    }
  }
  void DoLinkStart(std::u16string_view Target) override {
    FOut += "<a href=\"";
    AppendHTMLEscaped(FOut, Target);
    FOut += "\">";
  }
  void DoLinkEnd() override { FOut += "</a>"; }

private:
  // Lists open at the given level: deeper ones close, missing ones open.
  // An ordered list shows the item's own number: its type and start when
  // it opens, a value where the number is not the next one.
  void OpenItem(int Level, bool Ordered, std::u16string_view Marker) {
    size_t Base = FListMarks.empty() ? 0 : FListMarks.back();
    size_t Want = Base + static_cast<size_t>(Level);
    CloseLists(Want);
    if (FLists.size() == Want && FLists.back() != Ordered) CloseLists(Want - 1);
    int N = 0;
    char Type = '1';
    bool Numbered = Ordered && ParseListNumber(Marker, N, Type,
                                               FLists.size() == Want && FListTypes.back() != 'i' &&
                                                   FListTypes.back() != 'I' && FListTypes.back() != '1');
    if (FLists.size() == Want) {
      FOut += "</li>\n";
    }
    bool Opened = false;
    while (FLists.size() < Want) {
      // A skipped level is a list whose one item holds the deeper list.
      bool Last = FLists.size() + 1 == Want;
      bool O = Last ? Ordered : false;
      FOut += O ? "<ol" : "<ul";
      if (O && Numbered && Type != '1') FOut += std::string(" type=\"") + Type + "\"";
      if (O && Numbered && N != 1) FOut += " start=\"" + std::to_string(N) + "\"";
      FOut += ">\n";
      FLists.push_back(O);
      FListTypes.push_back(O && Numbered ? Type : '1');
      FNext.push_back(O && Numbered ? N : 1);
      if (!Last) FOut += "<li>";
      Opened = true;
    }
    if (!Opened && Numbered && N != FNext.back()) {
      FOut += "<li value=\"" + std::to_string(N) + "\">";
      FNext.back() = N;
    } else {
      FOut += "<li>";
    }
    ++FNext.back();
  }
  void CloseLists(size_t To) {
    size_t Floor = FListMarks.empty() ? 0 : FListMarks.back();
    if (To < Floor) To = Floor;
    while (FLists.size() > To) {
      FOut += FLists.back() ? "</li>\n</ol>\n" : "</li>\n</ul>\n";
      FLists.pop_back();
      FListTypes.pop_back();
      FNext.pop_back();
    }
  }

  std::vector<bool> FLists;          // open lists, ordered or not; each has an open <li>
  std::vector<char> FListTypes;      // their numbering type ('1' for bullets)
  std::vector<int> FNext;            // the number their next item shows
  std::vector<size_t> FListMarks;    // list depth at each open cell or note
  std::vector<int> FOpenStyles;      // open style tags in opening order
  std::unordered_set<std::string> FIds;
};

}  // namespace

std::unique_ptr<TTextWriter> NewHTMLWriter(const TWriterOptions& Options) {
  return std::make_unique<THTMLWriter>(Options);
}

bool AppendEmbeddedHTML(std::string& Out, std::string_view Path, std::string_view Child, std::string_view Prefix) {
  static constexpr std::string_view End = "</body>\n</html>\n", Start = "<body>\n";
  size_t BodyFrom = Child.find(Start), BodyTo = Child.rfind(End);
  if (Out.size() < End.size() || Out.compare(Out.size() - End.size(), End.size(), End) != 0 ||
      BodyFrom == std::string_view::npos || BodyTo == std::string_view::npos || BodyTo < BodyFrom + Start.size())
    return false;  // not documents of this writer
  std::string_view Body = Child.substr(BodyFrom + Start.size(), BodyTo - BodyFrom - Start.size());
  if (Body.empty()) return true;  // no text, as in plain text
  std::string S = "<section class=\"embedded\" data-path=\"";
  WideString P = Utf8ToWide(Path);
  AppendHTMLEscaped(S, P);
  S += "\">\n<header>";
  AppendHTMLEscaped(S, P);
  S += "</header>\n";
  // Note ids and the links to them are the child's own. Text never holds a
  // quote (escaped), so these attribute openings are markup.
  for (size_t I = 0; I < Body.size();) {
    size_t Id = Body.find("id=\"note-", I), Href = Body.find("href=\"#note-", I);
    size_t At = std::min(Id, Href);
    if (At == std::string_view::npos) {
      S += Body.substr(I);
      break;
    }
    size_t Cut = At + (At == Id ? 4 : 7);  // after id=" or href="#
    S += Body.substr(I, Cut - I);
    S += Prefix;
    I = Cut;
  }
  S += "</section>\n";
  Out.insert(Out.size() - End.size(), S);
  return true;
}

}  // namespace docsift
