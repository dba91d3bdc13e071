// Helpers of the readers that meet a block's inline content before they
// know what kind of block it is (RTF paragraph properties, HTML elements
// that only turn out to hold text): the content waits in a TInlineBuffer
// and goes to the sink with the block's start once the block ends.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/CodePage.h"
#include "framework/DocumentSink.h"
#include "output/TextWriter.h"

namespace docsift {

class TInlineBuffer {
public:
  // Text as it is (control characters other than TAB and line ends dropped,
  // lone surrogates replaced).
  void Text(std::u16string_view Text);
  // Text whose runs of white space count as one space, none at the start or
  // end of the block (HTML outside <pre>).
  void CollapsedText(std::u16string_view Text);
  void LineBreak();
  void Tab();
  void NoteReference(std::u16string_view Label);
  // The styles of the text that follows; recorded when text comes.
  void SetStyle(uint8_t Styles) { FWanted = Styles; }
  uint8_t Style() const { return FWanted; }
  void BeginLink(std::u16string_view Target);
  void EndLink();

  // Nothing visible held (no text, tab, break or note mark).
  bool Empty() const { return !FVisible; }
  // Characters of text held.
  size_t TextSize() const { return FText.size(); }
  // The visible text alone (list markers, field instructions).
  WideString PlainText() const;
  // Sends the held events to Sink (links left open are closed) and clears.
  void FlushTo(TDocumentSink& Sink);
  void Clear();

private:
  enum TKind : uint8_t { kText, kBreak, kTab, kNoteRef, kStyle, kLink, kEndLink };
  struct TEvent {
    TKind Kind;
    uint8_t Style;
    size_t From, Length;
  };
  void Add(TKind Kind, std::u16string_view S = {}, uint8_t Style = 0);
  void ApplyStyle();
  std::vector<TEvent> FEvents;
  WideString FText;
  uint8_t FWanted = 0, FEmitted = 0;
  bool FVisible = false;
  bool FPendingSpace = false;
  int FOpenLinks = 0;
};

// Ends a block: Begin (a paragraph, heading or list item as the caller
// chose; levels below 1 count as 1), the inline content, EndParagraph.
using TBlockStart = TBlockInfo;
void EmitBlock(TDocumentSink& Sink, const TBlockStart& Start, TInlineBuffer& Inline);

// True for markers that show an unnumbered item (bullets, dashes).
bool IsBulletMarker(std::u16string_view Marker);

}  // namespace docsift
