// A loaded reader's text in an output form: the reader's plain-text lists
// replayed into a writer (a paragraph per line, each non-empty secondary
// list as its part after the body), framed as one complete document.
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
// Doc (loaded with plain text) in the form, UTF-8.
std::string RenderDocument(TMSWBaseDocument& Doc, const TRenderOptions& Options);
// How many characters of plain text a reader must extract so that a
// writer can fill MaxLength document characters: lines count their CR LF
// in the reader's limit, and short lines cost more of it. 0 = no limit.
int32_t ReaderLimitFor(size_t MaxLength);

}  // namespace docsift
