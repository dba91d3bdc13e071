// Message bodies to a sink: the one place where mail readers turn a body
// into blocks. Plain text is a paragraph per line; HTML goes through the HTML
// reader and RTF through the RTF reader (an HTML body wrapped in RTF,
// "\fromhtml", through the HTML reader once unwrapped), so a body keeps its
// headings, lists and tables in every output form.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "framework/CodePage.h"
#include "framework/DocumentSink.h"

namespace docsift {

// A paragraph per line (LF, CR LF or CR).
void WritePlainBody(std::u16string_view Text, TDocumentSink& Sink, const bool* Cancel = nullptr);

// HTML bytes; CodePage (0 = none) is the transport's charset, used when the
// document declares none. What was worked around goes to Warnings.
void WriteHtmlBody(std::string_view Html, int CodePage, TDocumentSink& Sink, std::vector<std::string>& Warnings);
// HTML already decoded from its charset.
void WriteHtmlBody(std::u16string_view Html, TDocumentSink& Sink, std::vector<std::string>& Warnings);

// An RTF body (an HTML body wrapped in it is read as HTML).
void WriteRtfBody(std::string_view Rtf, TDocumentSink& Sink, std::vector<std::string>& Warnings);

// The HTML an RTF body wraps ("\fromhtml" near its start), unwrapped as
// UTF-8: the markup of the {\*\htmltag} groups and the text outside
// \htmlrtf ... \htmlrtf0, \'hh in the document's code page (\ansicpg), \uN.
// False when the RTF wraps no HTML.
bool HtmlFromRtf(std::string_view Rtf, std::string& Html);

}  // namespace docsift
