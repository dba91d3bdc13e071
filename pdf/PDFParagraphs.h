// The body lines of laid-out PDF pages as blocks: paragraphs joined from
// lines, headings, list items.
//
// - A line goes on in the next line of its block when it reaches its
//   column's right edge (the next line's first word would not have fitted
//   after it), the next line follows at the usual line distance, in the
//   same size and weight, not indented, and starts no list item. A
//   paragraph that ends a page at the edge without ending its sentence
//   goes on with the next page's first line (the page starts after it).
// - Headings are lines clearly larger than the body text, or bold lines at
//   the body size that stand alone (short, no closing punctuation); one
//   heading may span up to three lines. Levels follow the size rank (bold
//   before regular); the largest size, used once at the top of the
//   document, is its title and shares level 1 with the top headings.
// - List items start with a bullet or a number ("•", "–", "3.", "b)",
//   "(iv)") followed by a space; their level follows the indentation of
//   their markers.
// The right edge of a line's column is the farthest right end among the
// document's lines of its size that start near it, so a short line (an
// address, a verse) is not taken for a full one.
#pragma once
#include <cstdint>

#include "framework/DocumentSink.h"
#include "pdf/PDFPages.h"

namespace docsift {

// Reports the body lines (role lrBody) of pages First..Last (first page 1;
// 0 = open) to Sink: a BeginPage for each read page, then its blocks.
// Cancelled is asked between blocks; once it returns true nothing more is
// reported.
void ReportBodyBlocks(const TQDPDFPages& Pages, int32_t First, int32_t Last, TDocumentSink& Sink,
                      const bool& Cancelled);

}  // namespace docsift
