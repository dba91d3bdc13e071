/*
 * Tests the xlsx reader end to end. Workbook assembles a SpreadsheetML zip package in memory from
 * TSheet specs plus optional shared strings, styles, workbook properties and extra parts. TLoaded
 * feeds those bytes to TMSExcelXDocument with a chosen text formatting and, optionally, hidden
 * text included. The tests then check plain and HTML text, headers and footers, comments, core
 * properties, warnings, work limits, reader detection, ExtractBytes, and the command line. The
 * corpus tests skip themselves when CorpusDir is empty and skip any file that is not present.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "design/MSWordReg.h"
#include "extract/Extract.h"
#include "framework/Classes.h"
#include "readers/MSExcelX.h"
#include "support/CliRunner.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"

using namespace docsift;
using namespace docsift::test;

namespace {
// These namespace attributes are appended to every root element the builder writes (workbook,
// worksheet, sst, styleSheet, comments), so the r:id attributes on sheet entries resolve to the
// relationships namespace.
const char* kNs = " xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\""
                  " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Xml is placed verbatim inside the worksheet element. An empty State writes no state attribute. A
// non-empty Comments adds a comments part and a relationship to it for that sheet.
struct TSheet {
  TSheet(std::string AName, std::string AXml, std::string AState = "", std::string AComments = "")
      : Name(std::move(AName)), Xml(std::move(AXml)), State(std::move(AState)), Comments(std::move(AComments)) {}
  std::string Name, Xml, State, Comments;
};

// Type is appended to the kRel base, so "worksheet" becomes the full relationship type URI ending
// in /worksheet.
std::string Rel(const std::string& Id, const std::string& Type, const std::string& Target) {
  return "<Relationship Id=\"" + Id + "\" Type=\"" + kRel + Type + "\" Target=\"" + Target + "\"/>";
}

// A workbook package: the sheets in order (Xml is the sheetData and what
// follows it), shared strings, styles and the workbook properties.
std::string Workbook(const std::vector<TSheet>& Sheets, const std::string& SharedStrings = "",
                     const std::string& Styles = "", const std::string& WorkbookPr = "",
                     const std::vector<std::pair<std::string, std::string>>& Extra = {}) {
  // The list of (part path, content) pairs is passed to MakeZip in this order. Extra goes last,
  // letting a test add parts such as docProps/core.xml or a sheet's drawing relationships.
  std::vector<std::pair<std::string, std::string>> M;
  M.push_back({"[Content_Types].xml", "<Types/>"});
  M.push_back({"_rels/.rels", "<Relationships>" + Rel("rId1", "officeDocument", "xl/workbook.xml") + "</Relationships>"});
  std::string Book = "<?xml version=\"1.0\"?><workbook" + std::string(kNs) + ">" + WorkbookPr + "<sheets>";
  std::string Rels = "<Relationships>";
  // Sheets are numbered from 1, and that number ties the entries together: the second sheet gets
  // sheetId 2, relationship rIdS2 and part xl/worksheets/sheet2.xml. The name goes into the
  // attribute unescaped, so callers pass already escaped names such as "Data &amp; more".
  for (size_t I = 0; I < Sheets.size(); ++I) {
    std::string N = std::to_string(I + 1);
    Book += "<sheet name=\"" + Sheets[I].Name + "\" sheetId=\"" + N + "\" r:id=\"rIdS" + N + "\"" +
            (Sheets[I].State.empty() ? "" : " state=\"" + Sheets[I].State + "\"") + "/>";
    Rels += Rel("rIdS" + N, "worksheet", "worksheets/sheet" + N + ".xml");
    M.push_back({"xl/worksheets/sheet" + N + ".xml",
                 "<?xml version=\"1.0\"?><worksheet" + std::string(kNs) + ">" + Sheets[I].Xml + "</worksheet>"});
    // The target ../commentsN.xml is relative to xl/worksheets and so resolves to
    // xl/commentsN.xml. The single author Ann is what authorId 0 refers to.
    if (!Sheets[I].Comments.empty()) {
      M.push_back({"xl/worksheets/_rels/sheet" + N + ".xml.rels",
                   "<Relationships>" + Rel("c1", "comments", "../comments" + N + ".xml") + "</Relationships>"});
      M.push_back({"xl/comments" + N + ".xml", "<comments" + std::string(kNs) + "><authors><author>Ann</author></authors>"
                                                   "<commentList>" + Sheets[I].Comments + "</commentList></comments>"});
    }
  }
  Book += "</sheets></workbook>";
  // The shared strings and styles parts are written only when their argument is non-empty. Tests
  // that pass nothing therefore check cells read without either part.
  if (!SharedStrings.empty()) {
    Rels += Rel("rIdSS", "sharedStrings", "sharedStrings.xml");
    M.push_back({"xl/sharedStrings.xml", "<?xml version=\"1.0\"?><sst" + std::string(kNs) + ">" + SharedStrings + "</sst>"});
  }
  if (!Styles.empty()) {
    Rels += Rel("rIdST", "styles", "styles.xml");
    M.push_back({"xl/styles.xml", "<?xml version=\"1.0\"?><styleSheet" + std::string(kNs) + ">" + Styles + "</styleSheet>"});
  }
  // workbook.xml and its relationships are pushed only after the loop, because Book and Rels
  // collect entries for every sheet, the shared strings and the styles first.
  M.push_back({"xl/workbook.xml", Book});
  M.push_back({"xl/_rels/workbook.xml.rels", Rels + "</Relationships>"});
  for (const auto& E : Extra) M.push_back(E);
  return MakeZip(M);
}

// Text formatting and the hidden-text parse item are set on the document before LoadFromStream
// runs. Text joins whatever Doc.Text() returns.
struct TLoaded {
  TMSExcelXDocument Doc;
  explicit TLoaded(const std::string& Bytes, TMSTextFormating Form = tfPlainText, bool Hidden = false) {
    Doc.SetTextFormating(Form);
    if (Hidden) {
      TQDWParseItems Items = Doc.ParseItems();
      Items.Include(wpiHiddenText);
      Doc.SetParseItems(Items);
    }
    auto S = TMemoryStream::View(Bytes);
    Doc.LoadFromStream(*S);
  }
  std::string Text() { return Joined(Doc.Text()); }
};

// The s attribute of a cell indexes cellXfs: 0 General, 1 yyyy-mm-dd, 2 built-in 10 (percent), 3
// the euro currency, 4 [h]:mm, 5 built-in 14 (short date). For example, s="4" with value 1.5 days
// shows as 36:00 elapsed hours.
const char* kStyles =
    "<numFmts count=\"3\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"&quot;€&quot;#,##0.00\"/><numFmt numFmtId=\"166\" formatCode=\"[h]:mm\"/></numFmts>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"10\"/></cellStyleXfs>"
    "<cellXfs count=\"6\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"10\"/><xf numFmtId=\"165\"/>"
    "<xf numFmtId=\"166\"/><xf numFmtId=\"14\"/></cellXfs>";
}  // namespace

// The serial 45306 shows as 2024-01-15 under style 1, and 0.1278 shows as 12.78% under style 2.
// The missing B3 and E3 become empty fields between their neighbours. Row 4 holds only a valueless
// styled cell and is left out entirely.
TEST(ExcelX, CellsAsShownRowByRow) {
  // Shared strings (plain, rich runs, a phonetic guide left out), inline
  // strings, numbers through their styles, booleans, errors, cached formula
  // results; gaps between cells stay empty cells, empty rows are left out.
  std::string Sst = "<si><t>Name</t></si><si><r><t>Ri</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">ch text</t></r></si>"
                    "<si><t>東京</t><rPh sb=\"0\" eb=\"2\"><t>トウキョウ</t></rPh></si><si><t>a &amp; b</t></si>";
  // Row 5 lists B5 before A5, yet the expected line is "a & b\t2", so cells are placed by their
  // reference, not their order. C5 points at string 99, beyond the four entries, and no trailing
  // field appears for it.
  std::string Sheet1 =
      "<dimension ref=\"A1:F5\"/><sheetData>"
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>45306</v></c><c r=\"B2\" s=\"2\"><v>0.1278</v></c><c r=\"C2\" s=\"3\"><v>1234.5</v></c>"
      "<c r=\"D2\" s=\"4\"><v>1.5</v></c><c r=\"E2\" s=\"5\"><v>45306</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"b\"><v>1</v></c><c r=\"C3\" t=\"e\"><v>#DIV/0!</v></c>"
      "<c r=\"D3\" t=\"str\"><f>A1&amp;\"x\"</f><v>Namex</v></c><c r=\"F3\" t=\"inlineStr\"><is><t>inline</t></is></c></row>"
      "<row r=\"4\"><c r=\"A4\" s=\"2\"/></row>"
      "<row r=\"5\"><c r=\"B5\"><f>1+1</f><v>2</v></c><c r=\"A5\" t=\"s\"><v>3</v></c><c r=\"C5\" t=\"s\"><v>99</v></c></row>"
      "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/></mergeCells>";
  // Sheet2's only cell is B2. Its empty first row produces no line, but the empty column A still
  // produces a leading tab.
  std::string Sheet2 = "<sheetData><row r=\"2\"><c r=\"B2\"><v>-3.25</v></c></row></sheetData>";
  std::string Book = Workbook({{"Data &amp; more", Sheet1}, {"Empty", "<sheetData/>"}, {"Second", Sheet2}}, Sst, kStyles);
  TLoaded L(Book);
  // Sheet names are captions: headings in HTML, not text in plain.
  EXPECT_EQ(L.Text(),
            "Name\tRich text\t東京\n"
            "2024-01-15\t12.78%\t€1,234.50\t36:00\t01/15/2024\n"
            "TRUE\t\t#DIV/0!\tNamex\t\tinline\n"
            "a & b\t2\n"
            "\t-3.25");
  // The out-of-table string index in C5 raises no warning here.
  EXPECT_TRUE(L.Doc.Warnings().empty());

  // HTML: a heading and a table per sheet, text escaped.
  TLoaded H(Book, tfHTML);
  std::string Html = H.Text();
  EXPECT_NE(Html.find("<h2>Data &amp; more</h2>\n<table>\n<tr><td><p>Name</p>\n</td><td><p>Rich text</p>"), std::string::npos)
      << Html;
  EXPECT_NE(Html.find("<td><p>a &amp; b</p>\n</td><td><p>2</p>\n</td></tr>\n</table>\n<h2>Second</h2>"), std::string::npos)
      << Html;
  // A sheet with no cells gets neither a heading nor a table in HTML.
  EXPECT_EQ(Html.find("Empty"), std::string::npos);
}

TEST(ExcelX, HiddenSheetsDateSystemAndCellsWithoutReferences) {
  // Cells and rows without an r attribute follow their predecessors: 1 and 2 land in A1 and B1,
  // and the next row's cell in A2. With date1904 set, serial 0 under style 1 shows as 1904-01-01.
  std::string Visible = "<sheetData><row><c><v>1</v></c><c><v>2</v></c></row><row><c s=\"1\"><v>0</v></c></row></sheetData>";
  std::string Hidden = "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>secret</t></is></c></row></sheetData>";
  std::string Book = Workbook({{"One", Visible}, {"Two", Hidden, "hidden"}, {"Three", Hidden, "veryHidden"}}, "", kStyles,
                              "<workbookPr date1904=\"1\"/>");
  EXPECT_EQ(TLoaded(Book).Text(), "1\t2\n1904-01-01");
  // With hidden text included, both hidden and veryHidden sheets are read, in workbook order after
  // the visible one.
  EXPECT_EQ(TLoaded(Book, tfPlainText, true).Text(), "1\t2\n1904-01-01\nsecret\nsecret");
  std::string Html = TLoaded(Book, tfHTML, true).Text();
  EXPECT_NE(Html.find("<h2>Two</h2>"), std::string::npos) << Html;
  EXPECT_NE(Html.find("<h2>Three</h2>"), std::string::npos) << Html;
  EXPECT_EQ(TLoaded(Book, tfHTML).Text().find("<h2>Two</h2>"), std::string::npos);
}

TEST(ExcelX, CommentsHeadersFootersAndProperties) {
  // In the header, &L, &C and &R open sections, &"Arial,Bold" and &12 are formatting and dropped,
  // &A is the sheet name, and &P and &N are 1 and 1; sections are joined by spaces. Each sheet's
  // &A differs, giving two header lines, while the identical footer appears once, with && reduced
  // to &.
  std::string Sheet = "<sheetData><row r=\"1\"><c r=\"A1\"><v>7</v></c></row></sheetData>"
                      "<headerFooter><oddHeader>&amp;L&amp;\"Arial,Bold\"Left &amp;A&amp;C&amp;12Budget&amp;RPage &amp;P of &amp;N"
                      "</oddHeader><oddFooter>&amp;CConfidential &amp;&amp; internal</oddFooter></headerFooter>";
  // The newline opening the second run becomes the single space in the expected "Ann: check this".
  std::string Comments = "<comment ref=\"A1\" authorId=\"0\"><text><r><rPr><b/></rPr><t>Ann:</t></r>"
                         "<r><t xml:space=\"preserve\">\ncheck this</t></r></text></comment>";
  std::string Core = "<?xml version=\"1.0\"?><cp:coreProperties xmlns:cp=\"c\" xmlns:dc=\"d\"><dc:title>Budget</dc:title>"
                     "<dc:creator>Ann</dc:creator></cp:coreProperties>";
  std::string Book = Workbook({{"S1", Sheet, "", Comments}, {"S2", Sheet}}, "", "", "", {{"docProps/core.xml", Core}});
  TLoaded L(Book);
  EXPECT_EQ(L.Text(), "7\n7");
  EXPECT_EQ(Joined(L.Doc.HeaderText()), "Left S1 Budget Page 1 of 1\nLeft S2 Budget Page 1 of 1");
  EXPECT_EQ(Joined(L.Doc.FooterText()), "Confidential & internal");  // the same footer once
  EXPECT_EQ(Joined(L.Doc.AnnotationText()), "Ann: check this");
  EXPECT_EQ(Utf8(L.Doc.SummaryInformation().Title), "Budget");
  EXPECT_EQ(Utf8(L.Doc.SummaryInformation().Author), "Ann");
}

// XFE1 is one column past XFD, A1048577 is one row past the last, and ZZZZZ9 and row 99999999999
// are far outside. String indexes -1 and 2^32 give empty cells, and style 999999 beyond cellXfs
// still shows 5. All these dropped cells produce exactly one warning.
TEST(ExcelX, HostileWorkbooks) {
  // References out of range are dropped with a warning; the rest is read.
  std::string Sheet = "<sheetData><row r=\"1\"><c r=\"XFE1\"><v>1</v></c><c r=\"A1048577\"><v>2</v></c>"
                      "<c r=\"ZZZZZ9\"><v>3</v></c><c r=\"A1\"><v>4</v></c><c r=\"B1\" t=\"s\"><v>-1</v></c>"
                      "<c r=\"C1\" t=\"s\"><v>4294967296</v></c><c r=\"D1\" s=\"999999\"><v>5</v></c></row>"
                      "<row r=\"99999999999\"><c><v>6</v></c></row></sheetData>";
  TLoaded L(Workbook({{"S", Sheet}}, "<si><t>x</t></si>"));
  EXPECT_EQ(L.Text(), "4\t\t\t5");
  ASSERT_EQ(L.Doc.Warnings().size(), 1u);
  EXPECT_NE(L.Doc.Warnings()[0].find("outside the sheet"), std::string::npos);

  // A cell far to the right is one row of empty cells, not more.
  TLoaded Far(Workbook({{"S", "<sheetData><row r=\"1\"><c r=\"XFD1\"><v>1</v></c></row></sheetData>"}}));
  // XFD is column 16384, so 16383 empty cells, and hence tabs, precede the 1.
  EXPECT_EQ(Far.Text(), std::string(16383, '\t') + "1");

  // No workbook part, or not a package at all.
  std::string NoBook = MakeZip({{"[Content_Types].xml", "<Types/>"}, {"xl/styles.xml", "<styleSheet/>"}});
  EXPECT_THROW(TLoaded{NoBook}, Exception);
  EXPECT_THROW(TLoaded{std::string("not a zip")}, Exception);

  // A huge shared-string table stops at the work budget.
  std::string Sst;
  // 2000 strings of 100 characters each are about 200000 characters, more than the MaxDecoded
  // limit of 150000 set below, so loading stops with a warning.
  for (int I = 0; I < 2000; ++I) Sst += "<si><t>" + std::string(100, 'a') + "</t></si>";
  TMSExcelXDocument Doc;
  TWorkLimits Limits;
  Limits.MaxDecoded = 150000;
  Doc.SetWorkLimits(Limits);
  std::string Book = Workbook({{"S", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>"}}, Sst);
  auto S = TMemoryStream::View(Book);
  Doc.LoadFromStream(*S);
  EXPECT_FALSE(Doc.Warnings().empty());
}

TEST(ExcelX, DetectedAndExtractedInOneCall) {
  std::string Book = Workbook({{"S", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1.5</v></c></row></sheetData>"}});
  // The probe's file name is book.bin, so the reader is identified as xlsx from the content alone.
  TDetectProbe Probe(Book, "book.bin");
  const TReaderInfo* Info = DetectReader(Probe);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->Name, "xlsx");
  TExtractOptions O;
  O.FileName = "book.xlsx";
  TExtraction R = ExtractBytes(Book, O);
  EXPECT_EQ(R.Status, esOk) << R.Message;
  EXPECT_EQ(R.Reader, "xlsx");
  EXPECT_EQ(R.MimeType, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  // Extraction ends the text with a newline, unlike Doc.Text() joined by TLoaded.
  EXPECT_EQ(R.Text, "1.5\n");
}

TEST(ExcelX, CommandLine) {
  std::string Path = CliTempPath("book.xlsx");
  PutFile(Path, Workbook({{"Visible", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c></row></sheetData>"},
                          {"Hid", "<sheetData><row r=\"1\"><c r=\"A1\"><v>3</v></c></row></sheetData>", "hidden"}}));
  TCliRun R = RunCli(ShellQuote(Path));
  EXPECT_EQ(R.Status, 0) << R.Err;
  // Without --include hidden, the cell in the hidden sheet Hid is not in the output.
  EXPECT_EQ(R.Out, "1\t2\n");
  TCliRun H = RunCli("--include hidden " + ShellQuote(Path));
  EXPECT_EQ(H.Out, "1\t2\n3\n");
  // The sheet names head their tables in the structured forms.
  TCliRun M = RunCli("--include hidden --format md " + ShellQuote(Path));
  EXPECT_NE(M.Out.find("## Visible\n\n| 1 | 2 |"), std::string::npos) << M.Out;
  EXPECT_NE(M.Out.find("## Hid\n\n| 3 |"), std::string::npos) << M.Out;
  TCliRun L = RunCli("--list-readers");
  EXPECT_NE(L.Out.find("xlsx"), std::string::npos);
}

TEST(ExcelX, Corpus) {
  std::string Dir = CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "no corpus";
  // Encrypted with the password "tika": refused without it, read with it.
  std::string Enc = Dir + "/public/xlsx/tika-encrypted-pass-tika.xlsx";
  if (std::filesystem::exists(Enc)) {
    TExtraction Refused = Extract(Enc);
    EXPECT_EQ(Refused.Status, esEncrypted);
    TExtractOptions O;
    O.Passwords = {"wrong", "tika"};
    TExtraction R = Extract(Enc, O);
    EXPECT_EQ(R.Status, esOk) << R.Message;
    EXPECT_NE(R.Text.find("This is an Encrypted Excel spreadsheet"), std::string::npos) << R.Text;
  }
  // Every cell of the generated workbooks as its cells.tsv shows it.
  for (const char* Id : {"s01-budget", "s02-multilingual"}) {
    std::string Base = Dir + "/generated/" + Id + "/" + Id;
    if (!std::filesystem::exists(Base + ".xlsx")) continue;
    TExtraction R = Extract(Base + ".xlsx");
    EXPECT_EQ(R.Status, esOk);
    std::string Cells = ReadFileBytes(Base + ".cells.tsv");
    // The first line of cells.tsv is skipped as a header. On each later line, the field after the
    // last tab is the value as shown, and only the part before a literal backslash-n is searched
    // for. When the last line has no newline, End is npos, so substr takes the rest and Pos ends
    // the loop.
    size_t Pos = Cells.find('\n') + 1;
    while (Pos < Cells.size()) {
      size_t End = Cells.find('\n', Pos);
      std::string Line = Cells.substr(Pos, End - Pos);
      Pos = End == std::string::npos ? Cells.size() : End + 1;
      std::string Shown = Line.substr(Line.rfind('\t') + 1);
      size_t Nl = Shown.find("\\n");
      if (Nl != std::string::npos) Shown = Shown.substr(0, Nl);
      EXPECT_NE(R.Text.find(Shown), std::string::npos) << Id << ": " << Line;
    }
  }
}

TEST(ExcelX, DrawingTextBoxesAreAPart) {
  // The drawing is reached through r:id d1. Its sheet relationships part comes through Extra,
  // since Workbook writes sheet relationships only for comments.
  std::string Sheet = "<sheetData><row r=\"1\"><c r=\"A1\"><v>7</v></c></row></sheetData><drawing r:id=\"d1\"/>";
  const char* kDrawingNs = " xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\""
                           " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"";
  // Two shapes: runs whose blanks part words, a break, an entity; a picture without text.
  std::string Drawing =
      std::string("<?xml version=\"1.0\"?><xdr:wsDr") + kDrawingNs + "><xdr:twoCellAnchor><xdr:sp><xdr:txBody>"
      "<a:bodyPr/><a:p><a:r><a:t>this is</a:t></a:r><a:r><a:t> some text</a:t></a:r></a:p>"
      "<a:p><a:r><a:t>second</a:t></a:r><a:br/><a:r><a:t>line &amp; more</a:t></a:r></a:p><a:p/>"
      "</xdr:txBody></xdr:sp></xdr:twoCellAnchor><xdr:twoCellAnchor><xdr:pic><xdr:nvPicPr/></xdr:pic>"
      "</xdr:twoCellAnchor><xdr:oneCellAnchor><xdr:sp><xdr:txBody><a:p><a:r><a:t>Other box</a:t></a:r></a:p>"
      "</xdr:txBody></xdr:sp></xdr:oneCellAnchor></xdr:wsDr>";
  std::string Book = Workbook({{"S1", Sheet}}, "", "", "",
                              {{"xl/worksheets/_rels/sheet1.xml.rels",
                                "<Relationships>" + Rel("d1", "drawing", "../drawings/drawing1.xml") + "</Relationships>"},
                               {"xl/drawings/drawing1.xml", Drawing}});
  TLoaded L(Book);
  EXPECT_EQ(L.Text(), "7");
  // Runs join without an added blank, a:br becomes a space, and the entity is decoded. The empty
  // paragraph and the picture add nothing, and the shape in the one-cell anchor is read as well.
  EXPECT_EQ(Joined(L.Doc.TextBoxText()), "this is some text\nsecond line & more\nOther box");
  TExtractOptions O;
  TExtraction R = ExtractBytes(Book, O);
  // ExtractBytes reports the text boxes as a separate part named text_boxes.
  ASSERT_EQ(R.Parts.size(), 1u);
  EXPECT_EQ(R.Parts[0].Name, "text_boxes");
}
