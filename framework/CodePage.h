// Text encodings: Windows code pages (through ICU, with the Windows
// mappings), UTF-8 and UTF-16, the library's ANSI code page setting and
// Unicode case-insensitive comparison.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace docsift {

using WideString = std::u16string;
using ByteString = std::string;

// The "system ANSI code page" of the library: used for RTF \ansicpg, the
// HTML charset and every 8-bit conversion that names no other code page.
// A process-wide setting (default 1252) that hosts set once at start-up;
// a TAnsiCodePageScope overrides it for the calling thread only, so
// documents read at the same time on other threads are not affected.
int AnsiCodePage();
void SetAnsiCodePage(int CodePage);

class TAnsiCodePageScope {
public:
  // CodePage 0 keeps the current value.
  explicit TAnsiCodePageScope(int CodePage);
  ~TAnsiCodePageScope();
  TAnsiCodePageScope(const TAnsiCodePageScope&) = delete;
  TAnsiCodePageScope& operator=(const TAnsiCodePageScope&) = delete;

private:
  int FSaved;
};

// 8-bit text in Windows code page CodePage (0 = the ANSI code page) to
// UTF-16. Bytes without a mapping become U+FFFD. Code pages 65001 (UTF-8),
// 1200/1201 (UTF-16LE/BE) and 28591.. (ISO 8859) are accepted as well.
WideString CodePageToWide(std::string_view Bytes, int CodePage = 0);
// UTF-16 to 8-bit text in CodePage; unmappable characters become '?'.
ByteString WideToCodePage(std::u16string_view Text, int CodePage = 0);
// True when the code page can be converted.
bool IsCodePageSupported(int CodePage);

WideString Utf8ToWide(std::string_view Utf8);
std::string WideToUtf8(std::u16string_view Text);
// Appends Text as UTF-8 (unpaired surrogates as U+FFFD). ForOutput: control
// characters other than TAB, LF, FF and CR, and U+FFFE/U+FFFF, become spaces
// (they make HTML and XML invalid, and still part words).
void AppendUtf8(std::string& Out, std::u16string_view Text, bool ForOutput = false);
// Bytes that are well-formed UTF-8 (ASCII counts).
bool IsValidUtf8(std::string_view Bytes);
// Plain ASCII to UTF-16 (for literals and numbers).
WideString AsciiToWide(std::string_view Ascii);

// Guesses the code page of 8-bit text that declares none: Fallback (0 = the
// ANSI code page) for ASCII and Western European text, 65001 for valid
// UTF-8, otherwise the statistically detected code page (Central European,
// Cyrillic, Greek, Hebrew, Arabic, Turkish, CJK).
int GuessCodePage(std::string_view Bytes, int Fallback = 0);

// The code page of a MIME or HTML charset name ("utf-8", "ISO-8859-2",
// "koi8-r", "Shift_JIS", case and punctuation ignored); 0 when unknown.
int CharsetToCodePage(std::string_view Name);

// The default ANSI code page of a Windows language id (LCID), or 0 when
// the language is unknown. 1049 gives 1251, 1032 gives 1253, 1041 gives 932.
int LanguageToCodePage(uint16_t LanguageId);
// The BCP 47 tag of a Windows language id ("cs-CZ" for 1029), or "" when
// the id names no language (0, the neutral and user-default ids).
std::string LanguageIdToTag(uint16_t LanguageId);

// Unicode case-insensitive comparison (full case folding): negative, zero
// or positive like strcmp.
int WideCompareText(std::u16string_view S1, std::u16string_view S2);

}  // namespace docsift
