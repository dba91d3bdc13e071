// List numbers as documents show them, written once for every reader.
#pragma once
#include <string_view>

#include "framework/CodePage.h"

namespace docsift {

// N in a numbering format, by any of the names formats use: "1" /
// "decimal", "01" / "decimalZero" / "decimal-leading-zero", "i" /
// "lowerRoman" / "lower-roman", "I" / "upperRoman" / "upper-roman", "a" /
// "lowerLetter" / "lower-alpha" / "lower-latin", "A" / "upperLetter" /
// "upper-alpha" / "upper-latin"; "none" gives no number, anything else
// decimal. Roman numerals count 1..3999, letters a..z then aa..zz up to
// 780 (numbers outside stay decimal).
WideString FormatListNumber(int N, std::u16string_view Format);

}  // namespace docsift
