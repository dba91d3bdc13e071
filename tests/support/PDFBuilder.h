// Builds small PDF files in code for tests, fuzz seeds and benchmarks:
// objects given as their PDF text, with a classic cross-reference table, a
// cross-reference stream, or none at all.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace docsift::test {

// zlib-compresses Data (for /FlateDecode streams).
std::string Deflate(const std::string& Data);

class TPDFBuilder {
public:
  enum TXRefStyle { xsTable, xsStream, xsNone };
  // Object Num with Body as its value text ("<< /Type /Catalog ... >>").
  TPDFBuilder& Add(int Num, const std::string& Body);
  // A stream object: Dict holds the keys besides /Length.
  TPDFBuilder& AddStream(int Num, const std::string& Dict, const std::string& Data);
  // Trailer keys (besides /Size), e.g. "/Root 1 0 R /Info 2 0 R".
  std::string Trailer = "/Root 1 0 R";
  std::string Header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  // The file; Offsets then holds each object's byte offset.
  std::string Build(TXRefStyle Style = xsTable);
  std::map<int, size_t> Offsets;

private:
  std::map<int, std::string> FObjects;  // full "N 0 obj ... endobj\n" text
};

// A letter-size document with one page per content stream in Contents;
// the pages' resources name /F1 Helvetica, /F2 Helvetica-Bold and
// /F3 Times-Roman (WinAnsi encoding).
std::string PagedPDF(const std::vector<std::string>& Contents);

// One line of text for such a page: "BT /F1 12 Tf 72 700 Td (Text) Tj ET".
std::string PDFTextLine(double X, double Y, double Size, const std::string& Text, const char* Font = "F1");

}  // namespace docsift::test
