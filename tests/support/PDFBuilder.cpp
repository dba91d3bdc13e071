#include "support/PDFBuilder.h"

#include <zlib.h>

#include <cstdio>

namespace docsift::test {

std::string Deflate(const std::string& Data) {
  uLongf Size = compressBound(static_cast<uLong>(Data.size()));
  std::string Out(Size, '\0');
  compress2(reinterpret_cast<Bytef*>(Out.data()), &Size, reinterpret_cast<const Bytef*>(Data.data()),
            static_cast<uLong>(Data.size()), 6);
  Out.resize(Size);
  return Out;
}

TPDFBuilder& TPDFBuilder::Add(int Num, const std::string& Body) {
  FObjects[Num] = std::to_string(Num) + " 0 obj\n" + Body + "\nendobj\n";
  return *this;
}

TPDFBuilder& TPDFBuilder::AddStream(int Num, const std::string& Dict, const std::string& Data) {
  FObjects[Num] = std::to_string(Num) + " 0 obj\n<< /Length " + std::to_string(Data.size()) + " " + Dict +
                  " >>\nstream\n" + Data + "\nendstream\nendobj\n";
  return *this;
}

std::string TPDFBuilder::Build(TXRefStyle Style) {
  std::string F = Header;
  Offsets.clear();
  int MaxNum = 0;
  for (const auto& [Num, Text] : FObjects) {
    Offsets[Num] = F.size();
    F += Text;
    MaxNum = Num;
  }
  size_t XRef = F.size();
  if (Style == xsTable) {
    F += "xref\n0 " + std::to_string(MaxNum + 1) + "\n0000000000 65535 f\r\n";
    for (int N = 1; N <= MaxNum; ++N) {
      char Line[32];
      auto It = Offsets.find(N);
      if (It == Offsets.end()) std::snprintf(Line, sizeof Line, "%010d %05d f\r\n", 0, 0);
      else std::snprintf(Line, sizeof Line, "%010zu %05d n\r\n", It->second, 0);
      F += Line;
    }
    F += "trailer\n<< /Size " + std::to_string(MaxNum + 1) + " " + Trailer + " >>\n";
  } else if (Style == xsStream) {
    int XNum = MaxNum + 1;
    std::string Rows;
    auto Row = [&](int Type, size_t Off, int Gen) {
      Rows.push_back(static_cast<char>(Type));
      for (int K = 3; K >= 0; --K) Rows.push_back(static_cast<char>((Off >> (8 * K)) & 0xFF));
      Rows.push_back(static_cast<char>(Gen));
    };
    Row(0, 0, 255);
    for (int N = 1; N <= MaxNum; ++N) {
      auto It = Offsets.find(N);
      if (It == Offsets.end()) Row(0, 0, 0);
      else Row(1, It->second, 0);
    }
    Row(1, XRef, 0);
    std::string Data = Deflate(Rows);
    F += std::to_string(XNum) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(XNum + 1) +
         " /W [1 4 1] /Filter /FlateDecode /Length " + std::to_string(Data.size()) + " " + Trailer +
         " >>\nstream\n" + Data + "\nendstream\nendobj\n";
  }
  if (Style != xsNone) F += "startxref\n" + std::to_string(XRef) + "\n%%EOF\n";
  return F;
}

std::string PagedPDF(const std::vector<std::string>& Contents) {
  TPDFBuilder B;
  B.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string Kids;
  for (size_t I = 0; I < Contents.size(); ++I) {
    int Page = 10 + static_cast<int>(I) * 2;
    Kids += std::to_string(Page) + " 0 R ";
    B.Add(Page, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(Page + 1) + " 0 R >>");
    B.AddStream(Page + 1, "", Contents[I]);
  }
  B.Add(2, "<< /Type /Pages /Kids [" + Kids + "] /Count " + std::to_string(Contents.size()) +
               " /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R >> >> >>");
  for (const auto& [Num, Name] : {std::pair<int, const char*>{3, "Helvetica"}, {4, "Helvetica-Bold"}, {5, "Times-Roman"}})
    B.Add(Num, std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + Name + " /Encoding /WinAnsiEncoding >>");
  return B.Build();
}

std::string PDFTextLine(double X, double Y, double Size, const std::string& Text, const char* Font) {
  char Pos[96];
  std::snprintf(Pos, sizeof Pos, " %g Tf %g %g Td (", Size, X, Y);
  return std::string("BT /") + Font + Pos + Text + ") Tj ET\n";
}

}  // namespace docsift::test
