// A reader's text in an output form, framed as one complete document:
// readers that report structure feed the writer while they load; for the
// others the plain-text lists are replayed into it afterwards (a paragraph
// per line, each non-empty secondary list as its part after the body).
#pragma once
#include <string>

#include "framework/MSWBase.h"
#include "output/TextWriter.h"

namespace docsift {

struct TRenderOptions {
  TOutputForm Form = ofPlain;
  bool BodyOnly = false;  // leave out the secondary parts
  size_t MaxLength = 0;   // document characters, 0 = all
};

// Feeds Doc's plain-text lists to Sink: a paragraph per non-empty line
// (TAB as a tab, form feed as the next page), then each non-empty
// secondary list as its part unless BodyOnly.
void ReplayTextLists(TMSWBaseDocument& Doc, TDocumentSink& Sink, bool BodyOnly);
// The document's title for output: its summary title, else its file name
// without folders.
WideString DocumentTitle(TMSWBaseDocument& Doc);
// Use: Attach before loading the document (with plain text), Finish after.
class TRenderer {
public:
  explicit TRenderer(const TRenderOptions& Options);
  ~TRenderer();
  void Attach(TMSWBaseDocument& Doc);
  // The document in the form, UTF-8.
  std::string Finish(TMSWBaseDocument& Doc);

private:
  TRenderOptions FOptions;
  std::unique_ptr<TTextWriter> FWriter;
};
// How many characters of plain text a reader must extract so that a
// writer can fill MaxLength document characters: lines count their CR LF
// in the reader's limit, and short lines cost more of it. 0 = no limit.
int32_t ReaderLimitFor(size_t MaxLength);

}  // namespace docsift
