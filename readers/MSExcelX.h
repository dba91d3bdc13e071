// Excel XML workbooks (.xlsx, .xlsm, .xltx, .xltm): a ZIP package of
// SpreadsheetML parts. The workbook part (found through the package
// relationships) lists the sheets in order; each worksheet is read as a
// stream of rows and cells: shared strings (rich-text runs joined, phonetic
// guides left out), inline strings, numbers shown through the cell style's
// number format (styles.xml: cellXfs -> numFmts or the built-in formats,
// the workbook's 1900 or 1904 date system), booleans, errors and the cached
// results of formulas. Hidden sheets are read only with wpiHiddenText;
// chart and dialog sheets have no cells. Cell comments, headers and footers
// go to their lists; docProps fill the summary. A compound file holding an
// encrypted package is decrypted with the document password (or the
// default "VelvetSweatshop").
#pragma once
#include <string>
#include <string_view>

#include "archive/DetectProbe.h"
#include "readers/SheetDocument.h"

namespace docsift {

class TZipArchive;

class TMSExcelXDocument : public TSpreadsheetDocument {
public:
  explicit TMSExcelXDocument(TComponent* AOwner = nullptr);
  ~TMSExcelXDocument() override;

  void LoadFromFile(const std::string& AFileName) override;
  void LoadFromStream(TStream& Stream) override;
  void InternalLoadFromOLEStream(TStream& Stream) override;

  // 3 for a ZIP package with SpreadsheetML parts or a compound file with an
  // encrypted package (the extension decides between this and the other
  // package readers), else 0.
  static int DetectSignature(TDetectProbe& Probe);

private:
  struct TWorkbook;
  void LoadPackage(std::string_view Bytes);
  void ReadSharedStrings(std::string_view Xml, TWorkbook& Book);
  void ReadStyles(std::string_view Xml, TWorkbook& Book);
  void ReadSheet(std::string_view Xml, std::u16string_view Name, TWorkbook& Book);
  void ReadComments(std::string_view Xml);
  // The text boxes of a sheet's drawing part, to the text boxes part.
  void ReadDrawing(std::string_view Xml);
};

}  // namespace docsift
