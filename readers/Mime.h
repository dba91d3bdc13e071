// Internet message pieces (RFC 5322, MIME): header blocks, parameters with
// RFC 2231 continuations and charsets, RFC 2047 encoded words, the
// transfer encodings and dates. Everything is bounded by its input.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/CodePage.h"
#include "framework/DateTime.h"

namespace docsift::mime {

// A header block: names in lower case, values unfolded (raw bytes).
struct THeaders {
  std::vector<std::pair<std::string, std::string>> Fields;
  // The first field of that (lower-case) name, or "".
  std::string_view Get(std::string_view Name) const;
};

// Parses the header block at the start of Entity; Body receives the rest
// (after the blank line). A leading mbox "From " line is skipped. An entity
// whose first line is no header has no headers: its body is all of it.
THeaders ParseHeaders(std::string_view Entity, std::string_view& Body);

// "text/plain; charset=utf-8; name*=UTF-8''a%20b.txt": the value before the
// first ';' in lower case, and the parameters (names in lower case; RFC
// 2231 continuations joined and decoded to UTF-8; RFC 2047 words in quoted
// values decoded, as some mailers write them).
struct TFieldValue {
  std::string Value;
  std::vector<std::pair<std::string, std::string>> Params;
  std::string_view Param(std::string_view Name) const;
};
TFieldValue ParseFieldValue(std::string_view Raw);

// A header's text as UTF-8: RFC 2047 encoded words decoded (white space
// between two of them dropped), other 8-bit text taken as UTF-8 when valid,
// else in the guessed code page; folding white space made one space.
std::string DecodeHeader(std::string_view Raw);

std::string DecodeQuotedPrintable(std::string_view Data, bool Header = false);
// The body after its Content-Transfer-Encoding (base64, quoted-printable;
// anything else is taken as it is).
std::string DecodeTransfer(std::string_view Body, std::string_view Encoding);

// Text in a MIME charset (empty or unknown: UTF-8 when valid, else guessed).
WideString DecodeCharset(std::string_view Bytes, std::string_view Charset);

// "Sat, 02 Mar 2024 14:05:00 +0000" as seconds since 1970 (UTC); false
// when it is no date.
bool ParseDate(std::string_view Text, int64_t& UnixSeconds);

// The parts of a multipart body between its boundary lines (preamble and
// epilogue left out); at most MaxParts.
std::vector<std::string_view> SplitMultipart(std::string_view Body, std::string_view Boundary, size_t MaxParts);

}  // namespace docsift::mime
