// Plain text: a block per line; a table row per line with its cells
// separated by TAB (blocks inside a cell and nested tables joined by
// spaces); list items with their marker as shown; a form feed before each
// page after the first; each secondary part after a blank line. Captions
// (a sheet's name over its table) are left out: plain text holds the
// document's own words.
// With OnLine set, finished lines go to it (with their part) instead of
// the output: readers fill their text lists this way.
#pragma once
#include <functional>
#include <vector>

#include "output/TextWriter.h"

namespace docsift {

class TPlainWriter : public TTextWriter {
public:
  using TTextWriter::TTextWriter;
  std::function<void(TDocumentPart Part, WideString& Line)> OnLine;

protected:
  bool ShowsCaptions() const override { return false; }
  void DoPartStart(TDocumentPart) override;
  void DoPageBreak(int) override { FLine.push_back(u'\f'); }
  void DoBlockStart(const TBlockInfo& Block) override;
  void DoBlockEnd(const TBlockInfo& Block) override;
  void DoRowStart() override { FCellCounts.push_back(0); }
  void DoRowEnd() override;
  void DoCellStart(int, int) override;
  void DoText(std::u16string_view Text) override;
  // Lines for lists keep a break as CR LF inside the line.
  void DoLineBreak() override { FLine += InTable() ? u" " : OnLine ? u"\r\n" : u"\n"; }
  void DoTab() override { FLine.push_back(InTable() ? u' ' : u'\t'); }
  void DoDocumentEnd() override;

private:
  void Separate();  // a space between two blocks of one cell
  void EndLine();

  WideString FLine;
  std::vector<int> FCellCounts;  // cells so far in each open row
  size_t FCellStart = 0;
  bool FAnyLine = false;
};

}  // namespace docsift
