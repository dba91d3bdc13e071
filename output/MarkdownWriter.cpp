// Markdown: CommonMark with GFM pipe tables and [^n] footnotes. Text is
// escaped so that nothing in it reads as markup (punctuation that could
// start emphasis, links, HTML or a table cell; at a line start, what could
// start a heading, list, quote or rule). Blocks are collected one at a
// time, then written with their prefix: "#" for headings, "-" or "N." with
// the indentation of their level for list items. Tables are collected
// whole (the delimiter row needs the column count); the first row is the
// heading row. Note bodies become footnote definitions at the end.
#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_set>
#include <vector>

#include "output/WriterKinds.h"

namespace docsift {

namespace {

bool IsAsciiAlnum(char16_t C) {
  return (C >= u'0' && C <= u'9') || (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z');
}

// A footnote label: no spaces, brackets or backslashes.
std::string LabelOf(std::u16string_view Label) {
  std::string L;
  for (char16_t C : Label)
    if (IsAsciiAlnum(C) || C == u'-' || C == u'_') L.push_back(static_cast<char>(C));
  if (L.empty())
    for (char16_t C : Label) L += std::to_string(static_cast<unsigned>(C));
  return L;
}

class TMarkdownWriter : public TTextWriter {
public:
  using TTextWriter::TTextWriter;

protected:
  void DoDocumentEnd() override {
    if (!FNotes.empty()) {
      Separate(FOut, false);
      FOut += FNotes;
    }
    if (!FOut.empty() && FOut.back() != '\n') FOut.push_back('\n');
  }
  // A rule before the first block of each secondary part that has one.
  void DoPartStart(TDocumentPart) override {
    FLastItem = false;
    FRulePending = !FOut.empty();
  }
  void DoBlockStart(const TBlockInfo&) override { FLine.clear(); }
  void DoBlockEnd(const TBlockInfo& Block) override {
    TrimEnd(FLine);
    if (Depth(fkCell) > 0) {
      if (!FTableRows.empty() && !FTableRows.back().empty()) {
        std::string& Cell = FTableRows.back().back().Text;
        std::string Flat = Flatten(FLine, " ");
        if (!Flat.empty()) {
          if (!Cell.empty()) Cell.push_back(' ');
          Cell += Flat;
        }
      }
      return;
    }
    std::string& D = InNote() ? FNotes : FOut;
    if (FLine.empty() && Block.Kind != bkListItem) return;
    std::string Prefix, Indent;
    if (InNote() && FLooseNote) {
      Prefix = FLooseLabel;  // the label before the note's first block only
      FLooseLabel.clear();
      Separate(D, false);
    } else if (InNote()) {
      Indent = "    ";
      if (!FNoteLabel.empty()) {
        Prefix = "[^" + FNoteLabel + "]: ";
        FNoteLabel.clear();
      } else {
        Prefix = Indent;
      }
      Separate(D, false);
    } else if (Block.Kind == bkHeading) {
      Separate(D, false);
      D += std::string(static_cast<size_t>(Block.Level), '#');
      if (!FLine.empty()) D += " " + Flatten(FLine, " ");
      D += "\n";
      FLastItem = false;
      return;
    } else if (Block.Kind == bkListItem) {
      Separate(D, FLastItem);
      ListPrefix(Block, Prefix, Indent);
      FLastItem = true;
      D += Prefix + Lines(FLine, Indent) + "\n";
      return;
    } else {
      Separate(D, false);
    }
    FLastItem = false;
    if (!InNote()) FItemNumbers.clear();  // a list ends at a paragraph
    D += Prefix + Lines(FLine, Indent) + "\n";
  }
  void DoTableStart() override {
    if (Depth(fkTable) == 1) FTableRows.clear();
  }
  void DoTableEnd() override {
    if (Depth(fkTable) != 0) return;
    size_t Columns = 0;
    for (auto& Row : FTableRows) {
      size_t N = 0;
      for (const TCell& C : Row) N += static_cast<size_t>(C.Span);
      Columns = std::max(Columns, N);
    }
    if (Columns == 0) return;
    std::string& D = InNote() ? FNotes : FOut;
    Separate(D, false);
    FLastItem = false;
    for (size_t R = 0; R < FTableRows.size(); ++R) {
      size_t N = 0;
      D += "|";
      for (const TCell& C : FTableRows[R]) {
        D += " " + C.Text + " |";
        for (int S = 1; S < C.Span; ++S) D += "  |";
        N += static_cast<size_t>(C.Span);
      }
      for (; N < Columns; ++N) D += "  |";
      D += "\n";
      if (R == 0) {
        D += "|";
        for (size_t K = 0; K < Columns; ++K) D += " --- |";
        D += "\n";
      }
    }
    FTableRows.clear();
  }
  void DoRowStart() override {
    if (Depth(fkRow) == 1) FTableRows.emplace_back();
  }
  void DoCellStart(int ColSpan, int) override {
    if (Depth(fkCell) == 1 && !FTableRows.empty()) FTableRows.back().push_back({std::string(), ColSpan});
  }
  // A note becomes a footnote definition when the text refers to its label
  // and no note defined it yet: a definition nothing refers to is not
  // shown by GFM, so other notes are paragraphs led by their label.
  void DoNoteStart(std::u16string_view Label) override {
    std::string L = LabelOf(Label);
    FLooseNote = !(FReferenced.count(L) && FDefined.insert(L).second);
    FNoteLabel = FLooseNote ? std::string() : L;
    FLooseLabel.clear();
    if (FLooseNote && !Label.empty()) {
      FLooseLabel = "<sup>";
      for (char16_t C : Label) {
        if (C < 0x80 && std::ispunct(static_cast<unsigned char>(C))) FLooseLabel.push_back('\\');
        char16_t One[1] = {C};
        AppendOutputUtf8(FLooseLabel, std::u16string_view(One, 1));
      }
      FLooseLabel += "</sup> ";
    }
    FLastItem = false;
  }
  void DoNoteEnd() override {
    if (!FNoteLabel.empty()) {  // a note without text
      Separate(FNotes, false);
      FNotes += "[^" + FNoteLabel + "]: \n";
      FNoteLabel.clear();
    }
    FLooseNote = false;
    FLooseLabel.clear();
  }
  void DoText(std::u16string_view Text) override {
    for (size_t I = 0; I < Text.size(); ++I) {
      char16_t C = Text[I];
      if (C == u'\n' || C == u'\r') {
        if (C == u'\r' && I + 1 < Text.size() && Text[I + 1] == u'\n') ++I;
        DoLineBreak();
        continue;
      }
      bool LineStart = FLine.empty() || FLine.back() == '\n';
      if (LineStart && (C == u' ' || C == u'\t')) continue;
      if ((C == u' ' || C == u'\t') && FInLink && FLine.size() == FLinkStart + 1) {
        FLine.insert(FLinkStart++, 1, ' ');  // spaces before the link text go before the link
        continue;
      }
      if (LineStart) {
        OpenPendingStyles();
        LineStart = FLine.empty() || FLine.back() == '\n';
      } else if (!FPendingOpen.empty() && C != u' ' && C != u'\t') {
        OpenPendingStyles();
      }
      switch (C) {
        case u'\\': case u'`': case u'*': case u'_': case u'[': case u']': case u'<': case u'>':
        case u'|': case u'~': case u'#': case u'!':
          FLine.push_back('\\');
          FLine.push_back(static_cast<char>(C));
          continue;
        case u'&':
          if (LooksLikeEntity(Text.substr(I + 1))) FLine.push_back('\\');
          FLine.push_back('&');
          continue;
        case u'-': case u'+': case u'=':
          if (LineStart) FLine.push_back('\\');
          FLine.push_back(static_cast<char>(C));
          continue;
        default:
          break;
      }
      if (LineStart && C >= u'0' && C <= u'9') {
        // "12." or "3)" at a line start would begin an ordered list.
        size_t J = I;
        while (J < Text.size() && Text[J] >= u'0' && Text[J] <= u'9') ++J;
        if (J < Text.size() && (Text[J] == u'.' || Text[J] == u')')) {
          AppendOutputUtf8(FLine, Text.substr(I, J - I));
          FLine.push_back('\\');
          FLine.push_back(static_cast<char>(Text[J]));
          I = J;
          continue;
        }
      }
      size_t From = I;
      while (I + 1 < Text.size() && IsPlain(Text[I + 1]) && (FPendingOpen.empty() || Text[I + 1] == u' ')) ++I;
      AppendOutputUtf8(FLine, Text.substr(From, I - From + 1));
    }
  }
  void DoLineBreak() override {
    TrimEnd(FLine);
    if (!FLine.empty() && FLine.back() != '\n') FLine.push_back('\n');
  }
  void DoTab() override {
    if (!FLine.empty() && FLine.back() != '\n') FLine.push_back('\t');
  }
  void DoNoteReference(std::u16string_view Label) override {
    OpenPendingStyles();
    std::string L = LabelOf(Label);
    FReferenced.insert(L);
    FLine += "[^" + L + "]";
  }
  void DoStyleChange(uint8_t From, uint8_t To) override {
    // Emphasis must hug its text: opening marks wait for the first
    // character that is not a space, and closing marks go before the
    // trailing spaces. A span without text leaves no marks.
    int Keep = 0;
    while (Keep < static_cast<int>(FOpenStyles.size()) && (To & (1u << FOpenStyles[Keep]))) ++Keep;
    for (int I = static_cast<int>(FOpenStyles.size()); I-- > Keep;) CloseStyle(FOpenStyles[I]);
    FOpenStyles.resize(static_cast<size_t>(Keep));
    for (int B = 0; B < 5; ++B) {
      if (!(To & (1u << B)) || (B == 2)) continue;  // no underline in Markdown
      if (std::find(FOpenStyles.begin(), FOpenStyles.end(), B) != FOpenStyles.end()) continue;
      FOpenStyles.push_back(B);
      FPendingOpen.push_back(B);
    }
  }
  void DoLinkStart(std::u16string_view Target) override {
    OpenPendingStyles();
    FLinkTarget.clear();
    for (char16_t C : Target) {
      if (C == u' ') {
        FLinkTarget += "%20";
      } else if (C > u' ' && C != u'<' && C != u'>' && C != u'\\') {
        char16_t One[1] = {C};
        AppendOutputUtf8(FLinkTarget, std::u16string_view(One, 1));
      }
    }
    FLinkStart = FLine.size();
    FLine.push_back('[');
    FInLink = true;
  }
  void DoLinkEnd() override {
    FInLink = false;
    // Spaces at the end of the link text go after the link: "[the](<u>) next".
    size_t End = FLine.size();
    while (End > FLinkStart + 1 && (FLine[End - 1] == ' ' || FLine[End - 1] == '\t' || FLine[End - 1] == '\n')) --End;
    std::string Tail = FLine.substr(End);
    FLine.resize(End);
    if (FLine.size() <= FLinkStart + 1 || FLinkTarget.empty()) {
      FLine.erase(FLinkStart, 1);  // no text: no link
    } else {
      FLine += "](<" + FLinkTarget + ">)";
    }
    FLine += Tail;
  }

private:
  struct TCell {
    std::string Text;
    int Span;
  };
  // "amp;", "#38;": what would be read as a character reference after '&'.
  static bool LooksLikeEntity(std::u16string_view After) {
    size_t I = 0;
    if (I < After.size() && After[I] == u'#') ++I;
    size_t Start = I;
    while (I < After.size() && I < 40 && IsAsciiAlnum(After[I])) ++I;
    return I > Start && I < After.size() && After[I] == u';';
  }
  static bool IsPlain(char16_t C) {
    return IsAsciiAlnum(C) || C == u' ' || C == u',' || C == u'.' || C == u';' || C == u':' || C == u'\'' ||
           C == u'"' || C == u'?' || C == u'(' || C == u')' || C == u'/' || C >= 0x80;
  }
  // Bold and italic as asterisks; as HTML tags where asterisks would run
  // into the ones just written ("**co**<i>op</i>": "**co***op*" would not
  // read back).
  static const char* Mark(int B, bool Closing, bool Html) {
    switch (B) {
      case 0: return Html ? (Closing ? "</b>" : "<b>") : "**";
      case 1: return Html ? (Closing ? "</i>" : "<i>") : "*";
      case 3: return Closing ? "</sup>" : "<sup>";
      case 4: return Closing ? "</sub>" : "<sub>";
      default: return "";
    }
  }
  void OpenPendingStyles() {
    for (int B : FPendingOpen) {
      FHtmlMark[B] = !FLine.empty() && FLine.back() == '*';
      FOpenAt[B] = FLine.size();
      FLine += Mark(B, false, FHtmlMark[B]);
    }
    FPendingOpen.clear();
  }
  void CloseStyle(int B) {
    auto P = std::find(FPendingOpen.begin(), FPendingOpen.end(), B);
    if (P != FPendingOpen.end()) {  // never opened: nothing to close
      FPendingOpen.erase(P);
      return;
    }
    size_t End = FLine.size();
    while (End > 0 && (FLine[End - 1] == ' ' || FLine[End - 1] == '\t')) --End;
    // Asterisks after punctuation may not close ("end*.*" reads as it is):
    // such a span is written with tags, its opening mark rewritten.
    unsigned char Prev = End > 0 ? static_cast<unsigned char>(FLine[End - 1]) : 0;
    if (B <= 1 && !FHtmlMark[B] && Prev < 0x80 && Prev != '*' && std::ispunct(Prev)) {
      std::string Open = Mark(B, false, false);
      if (FLine.compare(FOpenAt[B], Open.size(), Open) == 0) {
        std::string Tag = Mark(B, false, true);
        FLine.replace(FOpenAt[B], Open.size(), Tag);
        End += Tag.size() - Open.size();
        FHtmlMark[B] = true;
      }
    }
    std::string Tail = FLine.substr(End);
    FLine.resize(End);
    FLine += Mark(B, true, FHtmlMark[B]);
    FLine += Tail;
  }
  static void TrimEnd(std::string& S) {
    while (!S.empty() && (S.back() == ' ' || S.back() == '\t' || S.back() == '\n')) S.pop_back();
  }
  static std::string Flatten(const std::string& S, const char* Break) {
    std::string R;
    for (char C : S) {
      if (C == '\n') R += Break;
      else if (C == '\t') R.push_back(' ');
      else R.push_back(C);
    }
    return R;
  }
  // Lines after the first continue the block after a hard break.
  static std::string Lines(const std::string& S, const std::string& Indent) {
    std::string R;
    for (char C : S) {
      if (C == '\n') R += "\\\n" + Indent;
      else R.push_back(C);
    }
    return R;
  }
  // A blank line between blocks; list items of one list only a line break.
  void Separate(std::string& D, bool Tight) {
    if (&D == &FOut && FRulePending) {
      FRulePending = false;
      Separate(D, false);
      D += "---\n";
    }
    if (D.empty()) return;
    if (D.back() != '\n') D.push_back('\n');
    if (!Tight && (D.size() < 2 || D[D.size() - 2] != '\n')) D.push_back('\n');
  }
  void ListPrefix(const TBlockInfo& Block, std::string& Prefix, std::string& Indent) {
    size_t Level = static_cast<size_t>(Block.Level);
    FItemIndents.resize(Level, 2);
    FItemNumbers.resize(Level, 0);  // deeper lists end: their numbers start again
    std::string Lead;
    for (size_t L = 0; L + 1 < Level; ++L) Lead += std::string(FItemIndents[L], ' ');
    std::string Marker = "-";
    if (Block.Ordered) {
      // A marker that is a number ("7." "12)") keeps it; others ("a)",
      // "2.1.", "iv.") are counted.
      unsigned long N = 0;
      size_t D = 0;
      while (D < Block.Marker.size() && D < 9 && Block.Marker[D] >= u'0' && Block.Marker[D] <= u'9')
        N = N * 10 + (Block.Marker[D++] - u'0');
      bool Number = D > 0 && (D == Block.Marker.size() ||
                              (D + 1 == Block.Marker.size() && (Block.Marker[D] == u'.' || Block.Marker[D] == u')')));
      if (!Number) N = FItemNumbers[Level - 1] + 1;
      FItemNumbers[Level - 1] = N;
      Marker = std::to_string(N) + ".";
    }
    FItemIndents[Level - 1] = Marker.size() + 1;
    Prefix = Lead + Marker + " ";
    Indent = Lead + std::string(Marker.size() + 1, ' ');
  }

  std::string FLine;                         // the open block's text
  std::string FNotes;                        // footnote definitions
  std::string FNoteLabel;                    // the open note's label until its first block
  std::vector<std::vector<TCell>> FTableRows;  // the open outermost table
  std::vector<size_t> FItemIndents;          // content indent of each list level
  std::vector<unsigned long> FItemNumbers;   // last number of each list level
  std::vector<int> FOpenStyles, FPendingOpen;
  bool FHtmlMark[5] = {};  // each open style written as an HTML tag
  size_t FOpenAt[5] = {};  // where each open style's mark stands in FLine
  std::string FLinkTarget;
  size_t FLinkStart = 0;
  bool FInLink = false;
  bool FLastItem = false;
  bool FRulePending = false;
  std::unordered_set<std::string> FReferenced, FDefined;  // footnote labels
  bool FLooseNote = false;    // the open note is written as paragraphs
  std::string FLooseLabel;    // its label, until its first block
};

}  // namespace

std::unique_ptr<TTextWriter> NewMarkdownWriter(const TWriterOptions& Options) {
  return std::make_unique<TMarkdownWriter>(Options);
}

void AppendEmbeddedMarkdown(std::string& Out, std::string_view Path, std::string_view Child, std::string_view Prefix) {
  if (Child.find_first_not_of(" \n") == std::string_view::npos) return;  // no text, as in plain text
  if (!Out.empty() && Out.back() != '\n') Out.push_back('\n');
  if (!Out.empty()) Out.push_back('\n');
  Out += "\\=\\=\\> ";
  for (char C : Path) {
    if (static_cast<unsigned char>(C) < 0x80 && std::ispunct(static_cast<unsigned char>(C))) Out.push_back('\\');
    Out.push_back(C);
  }
  Out += " \\<\\=\\=\n\n";
  // Footnote references and definitions ("[^" not escaped: an even number
  // of backslashes before it) get the child's own labels.
  size_t Backslashes = 0;
  for (size_t I = 0; I < Child.size(); ++I) {
    char C = Child[I];
    Out.push_back(C);
    if (C == '[' && Backslashes % 2 == 0 && I + 1 < Child.size() && Child[I + 1] == '^') {
      Out.push_back('^');
      Out += Prefix;
      ++I;
    }
    Backslashes = C == '\\' ? Backslashes + 1 : 0;
  }
}

}  // namespace docsift
