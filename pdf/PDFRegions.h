// The parts of a page that are not its running text, found by looking at
// the laid-out lines of the whole document:
// - running headers and footers: lines at the top or bottom edge that
//   come back at the same height on several pages (page numbers included,
//   digits compared as one), or that stand apart in the page margin in
//   text no larger than the body's;
// - footnotes: the block of smaller lines at the foot of a page whose
//   first line begins with a note mark cited (as a superscript) on that page
//   (or, after a page that ended with a note, goes on with that note);
// - endnotes: the lines at the end of the document that begin, in order,
//   with the marks still uncited;
// - a table's heading row repeated at the top of the next page (read once).
// Note marks that found their note are taken out of the body text; the
// notes are stored without their marks.
#pragma once
#include <vector>

#include "framework/CodePage.h"
#include "pdf/PDFPages.h"

namespace docsift {

struct TQDPDFRegionTexts {
  std::vector<WideString> Headers, Footers;  // each distinct text once
  std::vector<WideString> Footnotes, Endnotes;  // one entry per note
};

// Sets the role of every line of Pages and returns the texts that are not
// body text.
TQDPDFRegionTexts ClassifyTextLines(TQDPDFPages& Pages);

}  // namespace docsift
