// The 14 standard fonts every PDF reader knows without a font program:
// their advance widths (used when a simple font carries no /Widths) and
// the recognition of their names and common aliases (Arial is Helvetica,
// TimesNewRoman,Bold is Times-Bold, a subset tag "ABCDEF+" is ignored).
#pragma once
#include <string_view>

#include "pdf/generated/PDFGlyphData.h"

namespace docsift {

// The metrics for a /BaseFont name, or nullptr when it is not a standard font.
const TQDStandardFontMetrics* FindStandardFont(std::string_view BaseFont);
// Width in 1/1000 of the font size of the glyph for Unicode U; -1 when absent.
int StandardGlyphWidth(const TQDStandardFontMetrics& Font, char16_t U);

}  // namespace docsift
