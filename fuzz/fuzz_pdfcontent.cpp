// PDF page text: content streams, fonts, CMaps and the layout. The input is
// cut at "\n%%\n" into a content stream, a ToUnicode CMap (used by a
// composite and a simple font) and a font program (a TrueType program for
// the composite font); a two-page document is built around them (the
// second page shows the start of the stream) and its text extracted and
// sorted into body, running lines and notes, and the body into blocks. The CMap and the font program are also read on their own.
#include <string>
#include <string_view>

#include "framework/Classes.h"
#include "output/TextWriter.h"
#include "pdf/PDFCMap.h"
#include "pdf/PDFFile.h"
#include "pdf/PDFFonts.h"
#include "pdf/PDFPages.h"
#include "pdf/PDFParagraphs.h"
#include "pdf/PDFRegions.h"
#include "pdf/PDFTrueType.h"

namespace {

std::string_view Part(std::string_view& In) {
  size_t P = In.find("\n%%\n");
  std::string_view Out = In.substr(0, P);
  In = P == std::string_view::npos ? std::string_view() : In.substr(P + 4);
  return Out;
}

std::string Stream(int Num, const std::string& Dict, std::string_view Data, std::string& F) {
  std::string Off = std::to_string(F.size());
  F += std::to_string(Num) + " 0 obj\n<< /Length " + std::to_string(Data.size()) + " " + Dict + " >>\nstream\n";
  F.append(Data);
  F += "\nendstream\nendobj\n";
  return Off;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace docsift;
  std::string_view In(reinterpret_cast<const char*>(Data), Size);
  std::string_view Content = Part(In), CMap = Part(In), Program = Part(In);

  TQDPDFCMap M;
  M.Parse(CMap, [](std::string_view Name) { return TQDPDFCMap::Predefined(Name); });
  WideString Out;
  uint32_t Code;
  for (size_t P = 0; P < Content.size() && P < 4096;) {
    size_t N = M.NextCode(Content, P, Code);
    if (!N) break;
    M.ToUnicode(Code, N, Out);
    P += N;
  }
  TQDTrueTypeCMap T;
  T.Load(Program);

  std::string F = "%PDF-1.7\n";
  std::string Objects =
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 612 792] /Rotate 90 >>\nendobj\n"
      "3 0 obj\n<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 10 0 R /F2 11 0 R /F3 14 "
      "0 R /F4 15 0 R >> /XObject << /X1 16 0 R >> /Properties << /P1 << /ActualText (x) >> >> >> >>\nendobj\n"
      "5 0 obj\n<< /Type /Page /Parent 2 0 R /Contents 16 0 R /Rotate 0 /Resources << /Font << /F1 10 0 R "
      "/F2 11 0 R >> >> >>\nendobj\n"
      "10 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [1 /f_f /uni00E9 "
      "/a.sc] >> /ToUnicode 13 0 R >>\nendobj\n"
      "11 0 obj\n<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [12 0 R] "
      "/ToUnicode 13 0 R >>\nendobj\n"
      "12 0 obj\n<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /W [1 [500 600] 3 9 700] /CIDToGIDMap "
      "/Identity /FontDescriptor << /FontFile2 17 0 R /Flags 4 >> >>\nendobj\n"
      "14 0 obj\n<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FirstChar 0 /Widths [50 60] "
      "/Encoding << /Differences [0 /A /B] >> /CharProcs << >> >>\nendobj\n"
      "15 0 obj\n<< /Type /Font /Subtype /Type0 /BaseFont /Y /Encoding /90ms-RKSJ-H /DescendantFonts [<< /Subtype "
      "/CIDFontType0 /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> >>] >>\nendobj\n";
  F += Objects;
  Stream(4, "", Content, F);
  Stream(13, "", CMap, F);
  Stream(16, "/Type /XObject /Subtype /Form /Matrix [2 0 0 2 0 0] /Resources << /XObject << /X1 16 0 R >> >>",
         Content.substr(0, 512), F);
  Stream(17, "", Program, F);
  F += "trailer\n<< /Root 1 0 R >>\n%%EOF\n";

  try {
    // The real limits: the per-stream cap and a document budget.
    TWorkBudget Budget;
    Budget.Reset(F.size());
    TPDFFile File;
    File.SetBudget(&Budget);
    File.Load(F);
    File.CheckCatalog();
    TQDPDFPages Pages;
    TQDPDFFonts Fonts;
    TQDPDFPageOptions Options;
    Options.MaxGlyphsPerPage = 200000;
    ProcessPages(File, Pages, Fonts, Options);
    for (int I = 0; I < Pages.Count(); ++I) Pages.GetPage(I)->Items().SortItems();
    ClassifyTextLines(Pages);
    // The body's blocks (paragraphs, headings, lists, tables) as Markdown.
    auto Writer = CreateWriter(ofMarkdown, TWriterOptions{});
    const bool Cancelled = false;
    ReportBodyBlocks(Pages, 0, 0, *Writer, Cancelled);
    Writer->Finish();
  } catch (const Exception&) {
  }
  return 0;
}
