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

// The number and numbering type ('1', 'a', 'A', 'i' or 'I') of a list
// marker as a document shows it: "3.", "(iv)", "b)", "12"; of a number
// with levels ("2.1.") its last part. A lone letter reads as a Roman
// numeral when it is i, v or x, unless PreferLetters (the list counts in
// letters). False for bullets and anything else.
bool ParseListNumber(std::u16string_view Marker, int& N, char& Type, bool PreferLetters = false);

}  // namespace docsift
