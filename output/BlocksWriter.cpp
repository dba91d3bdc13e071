// JSON blocks: one array, a line per block, for indexing and retrieval:
//   {"type":"heading","text":"...","level":2,"part":"body","page":3}
// Types: paragraph, heading (level), list_item (level, ordered, marker),
// table (rows: arrays of cell texts; text: cells joined by TAB, rows by
// LF). Blocks of a note carry its label in "note". "page" appears for
// formats that know pages. Inline styles and links are left out.
#include <string>
#include <vector>

#include "output/Json.h"
#include "output/WriterKinds.h"

namespace docsift {

namespace {

class TBlocksWriter : public TTextWriter {
public:
  using TTextWriter::TTextWriter;

protected:
  void DoDocumentStart() override { FOut += "["; }
  void DoDocumentEnd() override { FOut += FBlocks ? "\n]\n" : "]\n"; }
  void DoNoteStart(std::u16string_view Label) override {
    FNoteLabels.emplace_back();
    AppendOutputUtf8(FNoteLabels.back(), Label);
  }
  void DoNoteEnd() override { FNoteLabels.pop_back(); }
  void DoBlockStart(const TBlockInfo&) override {
    if (Depth(fkCell) == 0) FText.clear();
  }
  void DoBlockEnd(const TBlockInfo& Block) override {
    if (Depth(fkCell) > 0) {
      FText.push_back(' ');
      return;
    }
    const char* Type = Block.Kind == bkHeading ? "heading" : Block.Kind == bkListItem ? "list_item" : "paragraph";
    if (FText.empty() && Block.Kind == bkParagraph) return;
    std::string Extra;
    if (Block.Kind != bkParagraph) Extra += ",\"level\":" + std::to_string(Block.Level);
    if (Block.Kind == bkListItem) {
      Extra += Block.Ordered ? ",\"ordered\":true" : ",\"ordered\":false";
      if (!Block.Marker.empty()) {
        Extra += ",\"marker\":";
        std::string M;
        AppendOutputUtf8(M, Block.Marker);
        AppendJsonString(Extra, M);
      }
    }
    Emit(Type, FText, Extra);
  }
  void DoTableStart() override {
    if (Depth(fkTable) == 1) FRows.clear();
  }
  void DoTableEnd() override {
    if (Depth(fkTable) != 0 || FRows.empty()) return;
    std::string Text, Rows = ",\"rows\":[";
    for (size_t R = 0; R < FRows.size(); ++R) {
      if (R) {
        Rows.push_back(',');
        Text.push_back('\n');
      }
      Rows.push_back('[');
      for (size_t C = 0; C < FRows[R].size(); ++C) {
        if (C) {
          Rows.push_back(',');
          Text.push_back('\t');
        }
        AppendJsonString(Rows, FRows[R][C]);
        Text += FRows[R][C];
      }
      Rows.push_back(']');
    }
    Rows.push_back(']');
    Emit("table", Text, Rows);
    FRows.clear();
  }
  void DoRowStart() override {
    if (Depth(fkRow) == 1) FRows.emplace_back();
  }
  void DoCellStart(int, int) override {
    if (Depth(fkCell) == 1) FText.clear();
  }
  void DoCellEnd() override {
    if (Depth(fkCell) != 0 || FRows.empty()) return;
    while (!FText.empty() && FText.back() == ' ') FText.pop_back();
    FRows.back().push_back(std::move(FText));
    FText.clear();
  }
  void DoText(std::u16string_view Text) override { AppendOutputUtf8(FText, Text); }
  void DoLineBreak() override { FText.push_back(Depth(fkCell) ? ' ' : '\n'); }
  void DoTab() override { FText.push_back(Depth(fkCell) ? ' ' : '\t'); }

private:
  void Emit(const char* Type, const std::string& Text, const std::string& Extra) {
    FOut += FBlocks++ ? ",\n{\"type\":\"" : "\n{\"type\":\"";
    FOut += Type;
    FOut += "\",\"text\":";
    AppendJsonString(FOut, Text);
    FOut += Extra;
    FOut += ",\"part\":\"";
    FOut += DocumentPartName(Part());
    FOut += "\"";
    if (Page() > 0) FOut += ",\"page\":" + std::to_string(Page());
    if (!FNoteLabels.empty()) {
      FOut += ",\"note\":";
      AppendJsonString(FOut, FNoteLabels.back());
    }
    FOut += "}";
  }

  std::string FText;                             // the open block's or cell's text
  std::vector<std::vector<std::string>> FRows;   // the open outermost table
  std::vector<std::string> FNoteLabels;
  size_t FBlocks = 0;
};

}  // namespace

std::unique_ptr<TTextWriter> NewBlocksWriter(const TWriterOptions& Options) {
  return std::make_unique<TBlocksWriter>(Options);
}

bool AppendEmbeddedBlocks(std::string& Out, std::string_view Path, std::string_view Child) {
  // Each block is a line "{...}" or "{...},"; strings hold no raw line feed.
  size_t OutEnd = Out.rfind(']'), ChildEnd = Child.rfind(']');
  if (Out.empty() || Out[0] != '[' || OutEnd == std::string::npos || Child.empty() || Child[0] != '[' ||
      ChildEnd == std::string_view::npos)
    return false;  // not documents of this writer
  std::string Field = ",\"embedded\":";
  AppendJsonString(Field, Path);
  std::string Items;
  std::string_view Rest = Child.substr(1, ChildEnd - 1);
  while (!Rest.empty()) {
    size_t Eol = Rest.find('\n');
    std::string_view Line = Rest.substr(0, Eol);
    Rest = Eol == std::string_view::npos ? std::string_view() : Rest.substr(Eol + 1);
    if (!Line.empty() && Line.back() == ',') Line.remove_suffix(1);
    if (Line.size() < 2 || Line.front() != '{' || Line.back() != '}') continue;
    if (!Items.empty()) Items += ",\n";
    Items += Line.substr(0, Line.size() - 1);
    Items += Field;
    Items.push_back('}');
  }
  if (Items.empty()) return true;
  Out.resize(OutEnd);
  while (!Out.empty() && Out.back() == '\n') Out.pop_back();
  Out += Out.size() > 1 ? ",\n" : "\n";
  Out += Items;
  Out += "\n]\n";
  return true;
}

}  // namespace docsift
