// FictionBook 2 e-books: one XML file (or a ZIP archive holding one, the
// usual ".fb2.zip"). The description gives the summary properties; the
// first body is the text, later named bodies hold the notes.
//
// The book is reported as structure: titles as headings by section depth,
// paragraphs and verses, tables, inline styles and links; the notes
// bodies are the footnotes part (a note per section, under its title's
// label), their marks (links of type "note") note references.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/DetectProbe.h"
#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"

namespace docsift {

class TQDXMLItem;
class TReaderOutput;

class TFictionBook : public TMSWBaseDocument {
public:
  explicit TFictionBook(TComponent* AOwner = nullptr);
  ~TFictionBook() override;

  void ClearInternalLists() override;
  void LoadFromFile(const std::string& AFileName) override;
  void LoadFromStream(TStream& Stream) override;

  bool ReportsStructure() const override { return true; }
  TQDWordSummaryInformation* SummaryInfo() override { return FSummaryInformation.get(); }
  std::vector<TNamedTextList> SecondaryTexts() const override { return {{"footnotes", &FFootnotes}}; }

  TQDWordSummaryInformation& SummaryInformation() { return *FSummaryInformation; }
  void SetSummaryInformation(const TQDWordSummaryInformation& Value) { FSummaryInformation->Assign(&Value); }
  // The text of the notes bodies.
  TWideStrings& Footnotes() { return FFootnotes; }

  // Parses the book's XML into Strings (and the notes list).
  void LoadXMLFilePart(std::string_view Xml, TWideStrings* Strings);

  // 3 for a FictionBook document (or a ZIP archive holding one), else 0.
  static int DetectSignature(TDetectProbe& Probe);
  static int DetectSignature(std::string_view Data) {
    TDetectProbe Probe(Data);
    return DetectSignature(Probe);
  }

private:
  class TBookParser;
  void ReadDescription(TQDXMLItem* D);

  std::unique_ptr<TQDWordSummaryInformation> FSummaryInformation;
  TWideStrings FFootnotes;
  TReaderOutput* FOutput = nullptr;  // while a book loads
};

}  // namespace docsift
