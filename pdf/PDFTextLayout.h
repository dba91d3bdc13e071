// Page text layout: from the glyphs a page shows (page-space positions,
// sizes and advances, in drawing order) to lines of text in reading order.
//
// 1. Words: consecutive glyphs on one baseline whose gap is smaller than a
//    fraction of the font's space width join into a word; a drawn space or
//    a wider gap ends it. Letter-spaced text keeps its words whole because
//    character spacing is part of each glyph's advance.
// 2. Lines: words are grouped by baseline (superscripts and subscripts stay
//    with their line) and sorted left to right; a very wide gap splits a
//    line into segments (columns, table cells).
// 3. Reading order: the segments are cut recursively along the widest
//    blank horizontal bands and blank vertical channels (an XY cut), so
//    columns are read one after the other, each top to bottom.
// Text drawn at quarter-turn rotations is laid out in its own upright frame.
#pragma once
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/CodePage.h"

namespace docsift {

struct TQDPDFTextGlyph {
  double X = 0, Y = 0;     // baseline origin, page space (y up)
  double Advance = 0;      // along the baseline, page units
  double FontSize = 0;     // em size, page units
  double SpaceWidth = 0;   // a space of this font at this size
  uint32_t TextStart = 0, TextLength = 0;
  uint8_t Rotation = 0;    // quarter turns of the baseline, counter-clockwise
  bool Bold = false;       // drawn in a bold face (or filled and stroked)
};

// One line of the laid-out page. Geometry is in the upright frame of the
// line's rotation (page space for unrotated text, y up).
// What a line is on its page, found by comparing pages (see PDFRegions.h).
// lrRepeated: a table's heading row drawn again at the top of the next page.
enum TQDPDFLineRole : uint8_t { lrBody, lrHeader, lrFooter, lrFootnote, lrEndnote, lrRepeated };

struct TQDPDFTextLine {
  WideString Text;
  TQDPDFLineRole Role = lrBody;
  double X0 = 0, X1 = 0;  // left and right edge
  double Base = 0;        // baseline of the line's largest text
  double Size = 0;        // that text's size
  // A line that took in the next one (a word hyphenated at its end): the
  // baseline and right edge of the last line taken in (else Base and X1).
  double LastBase = 0, LastX1 = 0;
  int Rotation = 0;
  int Segments = 1;  // parts set apart by wide gaps (table cells)
  bool Bold = false;  // every word of the line (superscripts aside) is bold
  // Lines of several segments: each segment's start in Text and its left
  // edge (empty for a line of one segment).
  std::vector<std::pair<uint32_t, float>> Cells;
  // Small raised words (superscripts: note marks, exponents) as start and
  // length in Text.
  std::vector<std::pair<uint32_t, uint32_t>> Scripts;
};

// A word hyphenated at the end of line Prev ("ex-") goes on at the start
// of Next in lower case ("isting"): the two join without the hyphen.
bool JoinsHyphenated(std::u16string_view Prev, std::u16string_view Next);

class TQDPDFTextLayout {
public:
  // Adds one glyph (Text may hold several characters, e.g. a ligature, or
  // none). Rotation 1 means the baseline runs upwards.
  void AddGlyph(double X, double Y, double Advance, double FontSize, double SpaceWidth, int Rotation,
                std::u16string_view Text, bool Bold = false);
  // Ends the current word: what follows starts a new one (used where the
  // content separates text explicitly, e.g. replaced /ActualText spans).
  void BreakWord();
  size_t GlyphCount() const { return FGlyphs.size(); }
  void Clear();
  // The lines in reading order, with their geometry.
  std::vector<TQDPDFTextLine> LayoutLines() const;
  // Their texts.
  std::vector<WideString> Lines() const;
  // The lines joined with CR LF.
  WideString Text() const;

private:
  std::vector<TQDPDFTextGlyph> FGlyphs;
  std::vector<uint32_t> FBreaks;  // glyph indices before which a word must end
  WideString FPool;
};

}  // namespace docsift
