#include "output/PlainWriter.h"

#include "output/WriterKinds.h"

namespace docsift {

void TPlainWriter::EndLine() {
  if (OnLine) {
    OnLine(Part(), FLine);
  } else {
    AppendOutputUtf8(FOut, FLine);
    FOut.push_back('\n');
  }
  FAnyLine = true;
  FLine.clear();
}

void TPlainWriter::DoPartStart(TDocumentPart) {
  FLine.clear();  // page breaks after the body's last line belong to no line
  if (!OnLine && FAnyLine) FOut.push_back('\n');
}

void TPlainWriter::DoBlockStart(const TBlockInfo& Block) {
  if (Block.Caption) return;
  if (InTable()) {
    Separate();
    return;
  }
  if (Block.Kind == bkListItem && !Block.Marker.empty()) {
    FLine += Block.Marker;
    FLine.push_back(u' ');
  }
}

void TPlainWriter::DoBlockEnd(const TBlockInfo& Block) {
  if (!InTable() && !Block.Caption) EndLine();
}

void TPlainWriter::DoRowEnd() {
  FCellCounts.pop_back();
  if (FCellCounts.empty()) EndLine();
}

void TPlainWriter::DoCellStart(int, int) {
  if (FCellCounts.empty()) return;
  if (FCellCounts.back()++ > 0) FLine.push_back(FCellCounts.size() == 1 ? u'\t' : u' ');
  else if (FCellCounts.size() > 1) Separate();  // a table nested in a cell
  FCellStart = FLine.size();
}

void TPlainWriter::DoText(std::u16string_view Text) {
  size_t From = FLine.size();
  FLine += Text;
  if (InTable())
    for (size_t I = From; I < FLine.size(); ++I)
      if (FLine[I] == u'\t' || FLine[I] == u'\n' || FLine[I] == u'\r') FLine[I] = u' ';
}

void TPlainWriter::DoDocumentEnd() {
  if (FLine.find_first_not_of(u'\f') != WideString::npos) EndLine();  // not a lone page break
}

void TPlainWriter::Separate() {
  if (FLine.size() > FCellStart && FLine.back() != u'\t' && FLine.back() != u' ') FLine.push_back(u' ');
}

std::unique_ptr<TTextWriter> NewPlainWriter(const TWriterOptions& Options) {
  return std::make_unique<TPlainWriter>(Options);
}

}  // namespace docsift
