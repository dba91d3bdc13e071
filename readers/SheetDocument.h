// The common base of the spreadsheet readers (XLSX, XLS): a workbook is
// written sheet by sheet, each a caption with the sheet's name (a heading
// in the structured forms, left out of plain text) and then a table of its
// rows (a row per line in plain text, cells separated by TAB,
// gaps kept as empty cells, empty rows left out; a sheet without cells
// leaves no heading). Cells arrive in reading
// order from the readers; the current row is held until the next begins,
// so memory stays flat however long the sheet. Cell comments, headers,
// footers and drawing text boxes go to the secondary lists ("annotations",
// "headers", "footers", "text_boxes").
// Merged cells need no bookkeeping: the first cell holds the text and the
// cells it covers are empty, so the text comes out once. The summary
// record and the lists are those of the Word readers' base.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/DocumentSink.h"
#include "readers/NumberFormat.h"
#include "word/MSWord.h"

namespace docsift {

// Largest row and column indexes (0-based) a sheet may address: cells
// beyond them are references out of range and are dropped with a warning.
inline constexpr uint32_t kSheetMaxRow = 1048575;
inline constexpr uint32_t kSheetMaxCol = 16383;

// "A1" style reference to 0-based row and column; false when malformed or
// out of range.
bool ParseCellRef(std::u16string_view Ref, uint32_t& Row, uint32_t& Col);
// "A1:C3" (or a single cell); false when malformed.
bool ParseRangeRef(std::u16string_view Ref, uint32_t& Row1, uint32_t& Col1, uint32_t& Row2, uint32_t& Col2);
// A header or footer as shown: the "&" codes removed (fonts, sizes,
// styles), fields replaced (&A sheet name, &F file name, &P page "1", &N
// pages "1"; dates and times left out), the left, centre and right
// sections as one line separated by blanks.
WideString HeaderFooterText(std::u16string_view Code, std::u16string_view SheetName, std::u16string_view FileName);

class TReaderOutput;

class TSpreadsheetDocument : public TMSCustomWordDocument {
public:
  explicit TSpreadsheetDocument(TComponent* AOwner = nullptr);
  ~TSpreadsheetDocument() override;
  void ClearInternalLists() override;

  std::vector<TNamedTextList> SecondaryTexts() const override;
  bool ReportsStructure() const override { return true; }
  void SetDocumentPassword(const std::string& Password) override {
    FPassword = Password;
    FHasPassword = true;
  }

protected:
  // Output of one workbook through the structure sink: BeginOutput, then
  // per sheet BeginSheet, cells, EndSheet; secondary paragraphs at any
  // time (they follow the body, part by part); FinishOutput ends it.
  void BeginOutput();
  void BeginSheet(std::u16string_view Name, uint32_t FirstCol = 0);
  // One cell's shown text; empty text is no cell. Cells of one row come
  // together; a row that comes back later starts a new line.
  void AddCell(uint32_t Row, uint32_t Col, WideString Text);
  void EndSheet();
  // One paragraph of a secondary part (dpHeaders, dpFooters, dpComments,
  // dpTextBoxes).
  void AddSecondary(TDocumentPart Part, std::u16string_view Text);
  void FinishOutput();
  bool IncludeHidden() const { return FParseItems.Contains(wpiHiddenText); }
  // Counts a dropped cell reference (one warning per document).
  void OutOfRange();

  TNumberFormats FFormats;
  std::string FPassword;
  bool FHasPassword = false;

private:
  struct TCell {
    uint32_t Col;
    WideString Text;
  };
  void FlushRow();
  void WriteHeading();
  std::unique_ptr<TReaderOutput> FOutput;
  std::vector<TCell> FRow;
  uint32_t FRowIndex = 0;
  uint32_t FFirstCol = 0;
  bool FHasRow = false, FInSheet = false, FHeaded = false, FOutOfRangeWarned = false;
  WideString FSheetName;
  std::vector<std::pair<TDocumentPart, WideString>> FSecondary;
};

}  // namespace docsift
