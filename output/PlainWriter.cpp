// Plain text: a block per line; a table row per line with its cells
// separated by TAB (blocks inside a cell and nested tables joined by
// spaces); list items with their marker as shown; a form feed before each
// page after the first; each secondary part after a blank line.
#include <vector>

#include "output/WriterKinds.h"

namespace docsift {

namespace {

class TPlainWriter : public TTextWriter {
public:
  using TTextWriter::TTextWriter;

protected:
  void DoPartStart(TDocumentPart) override {
    if (!FOut.empty()) FOut.push_back('\n');
  }
  void DoPageBreak(int) override { FOut.push_back('\f'); }
  void DoBlockStart(const TBlockInfo& Block) override {
    if (InTable()) {
      Separate(' ');
      return;
    }
    if (Block.Kind == bkListItem && !Block.Marker.empty()) {
      AppendOutputUtf8(FOut, Block.Marker);
      FOut.push_back(' ');
    }
  }
  void DoBlockEnd(const TBlockInfo&) override {
    if (!InTable()) FOut.push_back('\n');
  }
  void DoRowStart() override { FCellCounts.push_back(0); }
  void DoRowEnd() override {
    FCellCounts.pop_back();
    if (FCellCounts.empty()) FOut.push_back('\n');
  }
  void DoCellStart(int, int) override {
    if (FCellCounts.empty()) return;
    if (FCellCounts.back()++ > 0) FOut.push_back(FCellCounts.size() == 1 ? '\t' : ' ');
    else if (FCellCounts.size() > 1) Separate(' ');  // a table nested in a cell
    FCellStart = FOut.size();
  }
  void DoText(std::u16string_view Text) override {
    size_t From = FOut.size();
    AppendOutputUtf8(FOut, Text);
    if (InTable())
      for (size_t I = From; I < FOut.size(); ++I)
        if (FOut[I] == '\t' || FOut[I] == '\n' || FOut[I] == '\r') FOut[I] = ' ';
  }
  void DoLineBreak() override { FOut.push_back(InTable() ? ' ' : '\n'); }
  void DoTab() override { FOut.push_back(InTable() ? ' ' : '\t'); }

private:
  // A space between two blocks of one cell.
  void Separate(char C) {
    if (FOut.size() > FCellStart && FOut.back() != '\t' && FOut.back() != ' ') FOut.push_back(C);
  }
  std::vector<int> FCellCounts;  // cells so far in each open row
  size_t FCellStart = 0;
};

}  // namespace

std::unique_ptr<TTextWriter> NewPlainWriter(const TWriterOptions& Options) {
  return std::make_unique<TPlainWriter>(Options);
}

}  // namespace docsift
