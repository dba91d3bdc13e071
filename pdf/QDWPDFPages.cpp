// The page walk of the reader's load flow: every page of the page tree is
// interpreted into its items and plain text (pdf/PDFPages.h).
#include "pdf/PDFPages.h"
#include "pdf/QDWPDF.h"

namespace docsift {

void TQDPDFReader::ProcessPages(TStream* AStream, const TPDFObject& Catalog) {
  TQDPDFPageOptions Options;
  Options.LoadImageData = FParseItems.Contains(wpiPictures);
  Options.FirstPage = FFirstPage;
  Options.LastPage = FLastPage;
  // With a text limit, the walk stops once the pages hold enough text.
  size_t Limit = FMaxTextLength > 0 ? static_cast<size_t>(FMaxTextLength) : 0;
  size_t Total = 0;
  docsift::ProcessPages(FFile, *FPages, *FFonts, Options, [&](TQDPDFPage& Page) {
    Total += Page.PlainText().size() + 2;
    return Limit == 0 || Total < Limit;
  });
}

}  // namespace docsift
