// Small utilities: locale-tolerant number parsing and the ZIP signature tests.
#pragma once
#include <string>
#include <string_view>

namespace docsift {

// Parses a decimal number written with "." or with the decimal separator of
// the current C locale (its first occurrence is read as "."); leading and
// trailing blanks are allowed. Default when the text is not a number.
double StrToFloatDef(std::string_view S, double Default);

// True when the bytes start with a ZIP local-header signature ("PK", 3, 4).
bool IsZipArchiveData(std::string_view Data);
// The same test on the first bytes of a file; false when it cannot be read.
bool FileIsZipArchive(const std::string& FileName);

// Base64 (RFC 4648, standard or URL-safe alphabet) to bytes; blanks are
// skipped. Strict: decoding stops at "=" or at the first other character.
// Lenient (MIME bodies): other characters are skipped and decoding goes on
// after padding, with a new group.
enum TBase64Mode { b64Strict, b64Lenient };
std::string DecodeBase64(std::string_view Text, TBase64Mode Mode = b64Strict);

}  // namespace docsift
