// Plain text files (.txt, .csv, .md, .log and text of no known format):
// the encoding from a byte-order mark, else UTF-8 when the bytes are valid
// UTF-8, else the detected code page; CR LF, CR and LF all end a line, and
// each line is a paragraph. Binary data is refused.
#pragma once
#include <string_view>

#include "archive/DetectProbe.h"
#include "framework/DocumentSink.h"
#include "framework/MSWBase.h"

namespace docsift {

// True when the bytes read as text: a byte-order mark, or no zero bytes and
// almost no control characters in the first 64 KiB.
bool LooksLikeText(std::string_view Data);

// The text of plain text bytes as UTF-16 (mark removed), or an exception
// for binary data.
WideString DecodePlainText(std::string_view Data);

// Text to Sink a paragraph per line (CR LF, CR and LF end a line; a last
// line end makes no empty paragraph), TAB as a tab; stops when *Cancel.
void WriteTextLines(std::u16string_view Text, TDocumentSink& Sink, const bool* Cancel = nullptr);

class TPlainTextDocument : public TMSWBaseDocument {
public:
  using TMSWBaseDocument::TMSWBaseDocument;
  void LoadFromFile(const std::string& AFileName) override;
  void LoadFromStream(TStream& Stream) override;
  bool ReportsStructure() const override { return true; }
  // 1 for text (any other reader that knows the bytes wins), else 0.
  static int DetectSignature(TDetectProbe& Probe);
};

}  // namespace docsift
