// Message bodies that are not plain text (HTML, RTF) as lines of text: the
// one place where mail readers turn them into text, so a full HTML or RTF
// reader can take over here without touching the readers.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "framework/CodePage.h"

namespace docsift {

// The text of an HTML body (UTF-8, or 8-bit in CodePage), a block per line:
// head, scripts and styles left out, references decoded, white space
// collapsed, table cells separated by TAB.
std::vector<WideString> HtmlBodyLines(std::string_view Html, int CodePage);

// The text of an RTF body, a paragraph per line: control words and
// destinations left out, \'hh in the document's code page (\ansicpg, else
// CodePage), \uN characters. An HTML body wrapped in RTF (\fromhtml) gives
// its HTML text.
std::vector<WideString> RtfBodyLines(std::string_view Rtf, int CodePage);

// Splits plain text into lines (LF, CR LF or CR).
std::vector<WideString> PlainBodyLines(std::u16string_view Text);

}  // namespace docsift
