// RTF: one {\rtf1 ...} group. Only ASCII is written as it is (code page
// 1252 declared, which agrees with ASCII); every other character is \uN?.
// Headings use the heading styles (with outline levels), list items their
// marker and a hanging indent, tables \trowd rows (a nested table's cells
// become paragraphs of the outer cell), headers and footers {\header} and
// {\footer} groups before the body, the other parts paragraphs after it.
#include <cstdio>
#include <string>
#include <vector>

#include "output/WriterKinds.h"

namespace docsift {

namespace {

void AppendRTFEscaped(std::string& Out, std::u16string_view Text) {
  for (size_t I = 0; I < Text.size(); ++I) {
    char16_t C = Text[I];
    if (C == u'\\' || C == u'{' || C == u'}') {
      Out.push_back('\\');
      Out.push_back(static_cast<char>(C));
    } else if (C == u'\n') {
      Out += "\\line ";
    } else if (C == u'\t') {
      Out += "\\tab ";
    } else if (C < 0x20 || C == 0x7F || (C >= 0x80 && C < 0xA0) || C == 0xFFFE || C == 0xFFFF) {
      Out.push_back(' ');  // control characters only part words
    } else if (C < 0x80) {
      Out.push_back(static_cast<char>(C));
    } else {
      // Surrogate pairs are written as two \u values, as RTF writers do.
      char Buf[16];
      int N = std::snprintf(Buf, sizeof Buf, "\\u%d?", static_cast<int>(static_cast<int16_t>(C)));
      Out.append(Buf, static_cast<size_t>(N));
    }
  }
}

class TRTFWriter : public TTextWriter {
public:
  using TTextWriter::TTextWriter;

protected:
  void DoDocumentEnd() override {
    std::string Doc;
    Doc.reserve(FBody.size() + FHeader.size() + FFooter.size() + 512);
    Doc += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}}\n";
    Doc += "{\\stylesheet{\\s0\\fs24 Normal;}";
    for (int L = 1; L <= 6; ++L) {
      Doc += "{\\s" + std::to_string(L) + "\\sbasedon0\\snext0\\outlinelevel" + std::to_string(L - 1) + "\\b\\fs" +
             std::to_string(HeadingSize(L)) + " heading " + std::to_string(L) + ";}";
    }
    Doc += "}\n{\\*\\generator docsift;}{\\info{\\title ";
    AppendRTFEscaped(Doc, Title());
    Doc += "}}\n";
    if (!FHeader.empty()) Doc += "{\\header " + FHeader + "}\n";
    if (!FFooter.empty()) Doc += "{\\footer " + FFooter + "}\n";
    Doc += FBody;
    Doc += "}\n";
    FOut = std::move(Doc);
  }
  void DoPartStart(TDocumentPart Part) override {
    if (Part != dpHeaders && Part != dpFooters && !FBody.empty()) FBody += "\\pard\\plain\\par\n";
  }
  void DoPageBreak(int) override { Dest() += "\\page\n"; }
  void DoBlockStart(const TBlockInfo& Block) override {
    std::string& D = Dest();
    if (InCell()) {
      if (FCellBlocks++ > 0) D += "\\par ";
    } else {
      switch (Block.Kind) {
        case bkHeading: {
          std::string L = std::to_string(Block.Level);
          D += "\\pard\\plain\\s" + L + "\\outlinelevel" + std::to_string(Block.Level - 1) + "\\b\\fs" +
               std::to_string(HeadingSize(Block.Level)) + " ";
          break;
        }
        case bkListItem: {
          D += "\\pard\\plain\\fi-360\\li" + std::to_string(360 * Block.Level) + " ";
          if (!Block.Marker.empty()) AppendRTFEscaped(D, Block.Marker);
          else AppendRTFEscaped(D, Block.Ordered ? u"" : u"\u2022");
          D += "\\tab ";
          break;
        }
        default:
          D += "\\pard\\plain ";
      }
    }
    if (!FNoteLabel.empty()) {
      D += "{\\super ";
      AppendRTFEscaped(D, FNoteLabel);
      D += "} ";
      FNoteLabel.clear();
    }
  }
  void DoBlockEnd(const TBlockInfo&) override {
    if (!InCell()) Dest() += "\\par\n";
  }
  void DoRowStart() override {
    if (Depth(fkRow) == 1) FCells.clear();
  }
  void DoRowEnd() override {
    if (Depth(fkRow) != 0 || FCells.empty()) return;  // a nested row: its cells went to the outer cell
    std::string& D = Dest();
    int Columns = 0;
    for (const TCell& C : FCells) Columns += C.Span;
    int Width = Columns > 0 ? 9000 / Columns : 9000;
    D += "\\trowd\\trgaph108\\trleft0";
    int Right = 0;
    for (const TCell& C : FCells) {
      Right += Width * C.Span;
      D += "\\cellx" + std::to_string(Right);
    }
    D += "\n";
    for (const TCell& C : FCells) D += "\\pard\\plain\\intbl " + C.Text + "\\cell\n";
    D += "\\row\n\\pard\\plain\n";
    FCells.clear();
  }
  void DoCellStart(int ColSpan, int) override {
    if (Depth(fkCell) == 1) {
      FCells.push_back({std::string(), ColSpan});
      FCellBlocks = 0;
    } else if (!FCells.empty() && FCellBlocks > 0) {
      FCells.back().Text += " ";
    }
  }
  void DoNoteStart(std::u16string_view Label) override { FNoteLabel.assign(Label); }
  void DoNoteEnd() override { FNoteLabel.clear(); }
  void DoText(std::u16string_view Text) override { AppendRTFEscaped(Dest(), Text); }
  void DoLineBreak() override { Dest() += "\\line "; }
  void DoTab() override { Dest() += "\\tab "; }
  void DoNoteReference(std::u16string_view Label) override {
    std::string& D = Dest();
    D += "{\\super ";
    AppendRTFEscaped(D, Label);
    D += "}";
  }
  void DoStyleChange(uint8_t From, uint8_t To) override {
    std::string& D = Dest();
    uint8_t Off = From & ~To, On = To & ~From;
    if (Off & isBold) D += "\\b0";
    if (Off & isItalic) D += "\\i0";
    if (Off & isUnderline) D += "\\ulnone";
    if (Off & (isSuperscript | isSubscript)) D += "\\nosupersub";
    if (On & isBold) D += "\\b";
    if (On & isItalic) D += "\\i";
    if (On & isUnderline) D += "\\ul";
    if (To & isSuperscript) D += "\\super";
    else if (To & isSubscript) D += "\\sub";
    D += " ";
  }
  void DoLinkStart(std::u16string_view Target) override {
    std::string& D = Dest();
    D += "{\\field{\\*\\fldinst HYPERLINK \"";
    for (char16_t C : Target)
      if (C != u'"') AppendRTFEscaped(D, std::u16string_view(&C, 1));
    D += "\"}{\\fldrslt ";
  }
  void DoLinkEnd() override { Dest() += "}}"; }

private:
  struct TCell {
    std::string Text;
    int Span;
  };
  static int HeadingSize(int Level) { return Level <= 1 ? 36 : Level == 2 ? 32 : Level == 3 ? 28 : 24; }
  bool InCell() const { return !FCells.empty() && Depth(fkCell) > 0; }
  std::string& Dest() {
    if (InCell()) return FCells.back().Text;
    if (Part() == dpHeaders) return FHeader;
    if (Part() == dpFooters) return FFooter;
    return FBody;
  }

  std::string FBody, FHeader, FFooter;
  std::vector<TCell> FCells;  // the cells of the open outermost row
  int FCellBlocks = 0;        // blocks so far in the open outermost cell
  WideString FNoteLabel;      // shown before the note's first block
};

}  // namespace

std::unique_ptr<TTextWriter> NewRTFWriter(const TWriterOptions& Options) {
  return std::make_unique<TRTFWriter>(Options);
}

namespace {

// The index of the brace that closes the group opening at Group[0].
size_t GroupEnd(std::string_view Group) {
  int Depth = 0;
  for (size_t I = 0; I < Group.size(); ++I) {
    if (Group[I] == '\\') {
      ++I;
    } else if (Group[I] == '{') {
      ++Depth;
    } else if (Group[I] == '}' && --Depth == 0) {
      return I;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool AppendEmbeddedRTF(std::string& Out, std::string_view Path, std::string_view Child) {
  static constexpr std::string_view Rtf = "{\\rtf1", Info = "{\\info", InfoEnd = "}}\n";
  size_t OutEnd = Out.rfind('}'), InfoAt = Child.find(Info);
  if (Out.compare(0, Rtf.size(), Rtf) != 0 || OutEnd == std::string::npos || Child.substr(0, Rtf.size()) != Rtf ||
      InfoAt == std::string_view::npos)
    return false;  // not documents of this writer
  // The title is escaped, so the first "}}" and line feed end the info group.
  size_t From = Child.find(InfoEnd, InfoAt), ChildEnd = Child.rfind('}');
  if (From == std::string_view::npos || ChildEnd < From + InfoEnd.size()) return false;
  std::string_view Rest = Child.substr(From + InfoEnd.size(), ChildEnd - From - InfoEnd.size());
  // Its header and footer come after its body, as paragraphs.
  std::string Parts;
  for (std::string_view Group : {std::string_view("{\\header "), std::string_view("{\\footer ")}) {
    if (Rest.substr(0, Group.size()) != Group) continue;
    size_t End = GroupEnd(Rest);
    if (End == std::string_view::npos) return false;
    Parts += "\\pard\\plain\\par\n";
    Parts += Rest.substr(Group.size(), End - Group.size());
    Rest.remove_prefix(End + 1);
    if (!Rest.empty() && Rest[0] == '\n') Rest.remove_prefix(1);
  }
  if (Rest.empty() && Parts.empty()) return true;  // no text, as in plain text
  std::string S = "\\pard\\plain\\par\n\\pard\\plain ==> ";
  AppendRTFEscaped(S, Utf8ToWide(Path));
  S += " <==\\par\n";
  S += Rest;
  S += Parts;
  Out.insert(OutEnd, S);
  return true;
}

}  // namespace docsift
