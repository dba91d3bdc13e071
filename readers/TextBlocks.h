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
  // Preformatted text: white space kept, line ends as breaks, tabs as tabs.
  void PreformattedText(std::u16string_view Text);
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

  // A position in the held content, to look back at what came after it (a
  // link's text decides whether the link is a note mark) and to drop it.
  struct TMark {
    size_t Events = 0, Text = 0, LastLength = 0, Generation = 0;
    uint8_t Wanted = 0, Emitted = 0;
    bool Visible = false, PendingSpace = false;
    int OpenLinks = 0;
  };
  TMark Mark() const;
  // The visible text after M, and the styles it was shown in (combined).
  // Empty and 0 when the content was flushed since.
  WideString TextSince(const TMark& M) const;
  uint8_t StylesSince(const TMark& M) const;
  // Drops what came after M (nothing when the content was flushed since).
  void TruncateTo(const TMark& M);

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
  size_t FGeneration = 0;  // counts Clear calls
  WideString FScratch;     // collapsed text being added
};

// Ends a block: Begin (a paragraph, heading or list item as the caller
// chose; levels below 1 count as 1; a heading's marker, its number, goes
// before its text), the inline content, EndParagraph.
using TBlockStart = TBlockInfo;
void EmitBlock(TDocumentSink& Sink, const TBlockStart& Start, TInlineBuffer& Inline);

// What a note-related HTML element is: a mark in the text, a note's body,
// a block of notes, a back-link inside a note, or a header/footer block
// (as word processors and e-book converters export them). One reading for
// the HTML reader and the e-book chapters.
enum TNoteRole : uint8_t {
  nrNone, nrMark, nrFootnote, nrEndnote, nrFootnotes, nrEndnotes, nrBackLink, nrHeader, nrFooter,
};
struct THTMLNoteAttributes {
  bool Link = false, Div = false, ListItem = false;  // <a>, <div>, <li>
  std::string_view Class, Role, EpubType, Id, Title;  // UTF-8 attribute values
};
// The role an element's tag and attributes give it.
TNoteRole HTMLNoteRole(const THTMLNoteAttributes& E);
// The role of a link inside the document from its text (white space
// collapsed): a back arrow leads back from a note; a short label shown in
// superscript is a note mark.
TNoteRole InternalLinkRole(std::u16string_view Text, bool Superscript);
// A note mark's label: its text without the brackets around it.
WideString NoteMarkLabel(std::u16string_view Text);
// A count attribute (colspan, start): digits, clamped to 1..Max; Default
// when there are none.
int ParseHTMLCount(std::string_view S, int Default, int Max);

// True for markers that show an unnumbered item (bullets, dashes).
bool IsBulletMarker(std::u16string_view Marker);

// Word is one of the blank-separated words of S (a class list).
bool HasWord(std::string_view S, std::string_view Word);

}  // namespace docsift
