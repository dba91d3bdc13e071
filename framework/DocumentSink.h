// The structure sink: what a reader reports about a document, as events in
// reading order, free of any output markup. Writers (output/) turn the
// events into plain text, RTF, HTML, Markdown or JSON blocks.
//
// The order readers follow: the body first, then each secondary part after
// BeginPart. Within a part: blocks (paragraph, heading, list item), each
// closed by EndParagraph, and tables (BeginTable, rows, cells holding
// blocks). Inline events (text, breaks, tabs, styles, links, note marks)
// belong to the open block. Writers repair a stream that breaks these
// rules (text outside a block opens a paragraph, a cell outside a row opens
// one, an end without its start is ignored), so a damaged document still
// gives well-formed output.
#pragma once
#include <cstdint>
#include <string_view>

namespace docsift {

// Parts of a document; everything but dpBody is a secondary part.
enum TDocumentPart : uint8_t {
  dpBody,
  dpHeaders,
  dpFooters,
  dpFootnotes,
  dpEndnotes,
  dpComments,
  dpTextBoxes,
  dpSpeakerNotes,
  dpMacros,
};

// Lower snake case names, as hosts show them ("footnotes", "text_boxes").
const char* DocumentPartName(TDocumentPart Part);
// The part a reader's named secondary list holds ("annotations" ->
// dpComments, "notes" -> dpSpeakerNotes); dpBody for an unknown name.
TDocumentPart DocumentPartOfList(std::string_view ListName);

// Inline styles, combined as bits.
enum TInlineStyle : uint8_t {
  isBold = 1,
  isItalic = 2,
  isUnderline = 4,
  isSuperscript = 8,
  isSubscript = 16,
};

class TDocumentSink {
public:
  virtual ~TDocumentSink() = default;

  // A secondary part starts (the body is open from the start).
  virtual void BeginPart(TDocumentPart Part) = 0;
  // Page Number (first page 1) starts, for formats that know pages.
  virtual void BeginPage(int Number) = 0;

  // Blocks: each ends with EndParagraph.
  virtual void BeginParagraph() = 0;
  virtual void BeginHeading(int Level) = 0;  // 1..6
  // A heading that names the table after it rather than being text of
  // the document (a spreadsheet's sheet name): structured forms show it as
  // a heading, plain text leaves it out.
  virtual void BeginCaption(int Level) { BeginHeading(Level); }
  // Level 1 is the outermost list; Marker is the number or bullet as the
  // document shows it ("3.", "b)", "•"), empty when unknown.
  virtual void BeginListItem(int Level, bool Ordered, std::u16string_view Marker) = 0;
  virtual void EndParagraph() = 0;

  virtual void BeginTable() = 0;
  virtual void EndTable() = 0;
  virtual void BeginRow() = 0;
  virtual void EndRow() = 0;
  virtual void BeginCell(int ColSpan = 1, int RowSpan = 1) = 0;
  virtual void EndCell() = 0;

  // A note's body (its blocks) under its label ("1", "*", "iv").
  virtual void BeginNote(std::u16string_view Label) = 0;
  virtual void EndNote() = 0;

  // Inline content of the open block.
  virtual void Text(std::u16string_view Text) = 0;
  virtual void LineBreak() = 0;
  virtual void Tab() = 0;
  virtual void NoteReference(std::u16string_view Label) = 0;
  // The styles of the text that follows (a combination of TInlineStyle).
  virtual void SetStyle(uint8_t Styles) = 0;
  virtual void BeginLink(std::u16string_view Target) = 0;
  virtual void EndLink() = 0;
};

}  // namespace docsift
