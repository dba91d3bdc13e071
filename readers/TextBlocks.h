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

// Ends a block: Begin (a paragraph, heading or list item already chosen by
// the caller through Kind), the inline content, EndParagraph.
enum TBlockKind : uint8_t { bkParagraph, bkHeading, bkListItem };
struct TBlockStart {
  TBlockKind Kind = bkParagraph;
  int Level = 1;
  bool Ordered = false;
  WideString Marker;
};
void EmitBlock(TDocumentSink& Sink, const TBlockStart& Start, TInlineBuffer& Inline);

// True for markers that show an unnumbered item (bullets, dashes).
bool IsBulletMarker(std::u16string_view Marker);

}  // namespace docsift

namespace docsift {

class TMSWBaseDocument;
class TWideStrings;

// Plain lines from sink events, for readers whose host has no sink: a block
// per line, a list item with its marker, a table row per line with its
// cells separated by TAB, each part into its own list (ListOf; null drops
// the part's lines). Lines go through the document's AddText.
class TLineSink : public TDocumentSink {
public:
  using TListOf = TWideStrings* (*)(void* Context, TDocumentPart Part);
  TLineSink(TMSWBaseDocument& Doc, TListOf ListOf, void* Context) : FDoc(Doc), FListOf(ListOf), FContext(Context) {}
  void BeginPart(TDocumentPart Part) override;
  void BeginPage(int) override {}
  void BeginParagraph() override { StartBlock(); }
  void BeginHeading(int) override { StartBlock(); }
  void BeginListItem(int Level, bool Ordered, std::u16string_view Marker) override;
  void EndParagraph() override;
  void BeginTable() override { ++FTables; }
  void EndTable() override;
  void BeginRow() override;
  void EndRow() override;
  void BeginCell(int = 1, int = 1) override;
  void EndCell() override {}
  void BeginNote(std::u16string_view) override {}
  void EndNote() override {}
  void Text(std::u16string_view Text) override { FLine += Text; }
  void LineBreak() override { FLine += FTables > 0 ? u" " : u"\r\n"; }
  void Tab() override { FLine += FTables > 0 ? u' ' : u'\t'; }
  void NoteReference(std::u16string_view) override {}
  void SetStyle(uint8_t) override {}
  void BeginLink(std::u16string_view) override {}
  void EndLink() override {}
  void Finish();

private:
  void StartBlock();
  void Emit();
  TMSWBaseDocument& FDoc;
  TListOf FListOf;
  void* FContext;
  TDocumentPart FPart = dpBody;
  WideString FLine;
  int FTables = 0;
  int FCells = 0;      // cells of the open outer row
  bool FInBlock = false, FCellHasBlock = false, FRowOpen = false;
};

}  // namespace docsift
