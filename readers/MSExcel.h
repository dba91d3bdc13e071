// Excel binary workbooks (.xls, .xlt): the BIFF record stream of a compound
// file ("Workbook" for BIFF8 of Excel 97-2003, "Book" for BIFF5/7 of Excel
// 5/95), or a bare BIFF2-4 worksheet file of Excel 2 to 4.
//
// The workbook globals give the code page, the date system, the number
// formats (FORMAT) and cell styles (XF), the sheets (BOUNDSHEET: position,
// visibility, kind) and the shared string table (SST, continued across
// CONTINUE records, each continuation restarting its characters with a
// flag byte). Each worksheet is then read from its position: LABELSST,
// LABEL, RSTRING, NUMBER, RK, MULRK, BOOLERR and FORMULA with its cached
// result (a string result in the STRING record that follows), numbers shown
// through XF -> FORMAT (readers/NumberFormat.h). Chart, macro and module
// sheets are skipped with a warning; hidden sheets are read only with
// wpiHiddenText. Cell notes (TXO text, BIFF5 NOTE) and headers and footers
// go to their lists; the property-set streams fill the summary.
//
// Encrypted workbooks (FILEPASS): RC4 and RC4 CryptoAPI (record data
// decrypted in 1024-byte blocks by stream position, record headers and a
// few records in the clear) and XOR obfuscation; the default password
// "VelvetSweatshop" is tried first, as Excel does, then the document
// password.
//
// Every record length, count and position is checked against the stream;
// a string table that claims more strings than it holds ends with its data,
// and the strings kept are charged to the document's work budget.
#pragma once
#include <string>
#include <string_view>

#include "archive/DetectProbe.h"
#include "readers/SheetDocument.h"

namespace docsift {

class TMSExcelDocument : public TSpreadsheetDocument {
public:
  explicit TMSExcelDocument(TComponent* AOwner = nullptr);
  ~TMSExcelDocument() override;

  void LoadFromFile(const std::string& AFileName) override;
  void LoadFromStream(TStream& Stream) override;
  void InternalLoadFromOLEStream(TStream& Stream) override;
  // The property sets' file times are kept as local times, like Word's.
  bool LocalPropertyDates() const override { return true; }

  // 3 for a compound file with a "Workbook" or "Book" stream, 2 for a bare
  // BIFF2-4 worksheet, else 0.
  static int DetectSignature(TDetectProbe& Probe);

  struct TBook;

private:
  void ReadWorkbook(std::string_view Stream);
  void ReadSheet(TBook& Book, size_t Pos, std::u16string_view Name);
  void Decrypt(TBook& Book, std::string_view FilePass, size_t After);
};

}  // namespace docsift
