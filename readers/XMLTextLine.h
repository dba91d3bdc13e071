// One output line built from the mixed content of an XML document (a
// paragraph of OpenDocument, FictionBook or XHTML): character data arrives
// in pieces between inline elements and is joined in document order.
//
// Raw XML text has its references decoded; runs of white space (blank, tab,
// CR, LF) collapse into one blank, and blanks at the start and end of the
// line are dropped, as these formats lay out their text. Literal text (the
// OpenDocument space and tab elements, preformatted text) is kept as it is.
// Text is escaped for the output form as it is appended; markup (line
// breaks of the form) is appended unescaped.
//
// With a recorder set (SetEvents), the line is kept as structure events
// instead: text, tabs, breaks, inline styles, links and note marks. Style
// and link changes wait for the next visible text, so a blank between two
// runs stays outside both and none is left at the end.
#pragma once
#include <string_view>

#include "framework/CodePage.h"
#include "framework/MSWBase.h"
#include "output/SinkRecorder.h"

namespace docsift {

class TXMLTextLine {
public:
  explicit TXMLTextLine(TMSTextFormating Form = tfPlainText) : FForm(Form) {}
  void SetForm(TMSTextFormating Form) { FForm = Form; }

  // XML character data with references still in it.
  void AppendRaw(std::u16string_view Raw);
  // Decoded text whose white space collapses.
  void AppendText(std::u16string_view Text);
  // Decoded text kept exactly (white space included).
  void AppendLiteral(std::u16string_view Text);
  // Markup of the output form (not escaped); a blank pending before it is dropped.
  void AppendMarkup(std::u16string_view Markup);

  // Event mode (Events null: text mode). Clear keeps the recorder.
  void SetEvents(TSinkRecorder* Events) { FEvents = Events; }
  TSinkRecorder* Events() const { return FEvents; }
  // Event mode only: a tab, a line break, the inline styles and link of
  // the text that follows, a note mark.
  void AppendTab();
  void AppendBreak();
  void SetStyle(uint8_t Styles) { FWantedStyle = Styles; }
  void SetLink(std::u16string_view Target) { FWantedLink.assign(Target); }
  void AppendNoteReference(std::u16string_view Label);
  // Ends an open link and style (event mode): call before replaying.
  void Close();

  // True once any visible (non-blank) character was appended.
  bool HasText() const { return FHasText; }
  bool Empty() const { return FLine.empty(); }
  // The finished line; the builder is empty again afterwards.
  WideString Take();
  void Clear();

  // When set, white space is kept as it is (preformatted text).
  bool PreserveSpace = false;

private:
  void Put(std::u16string_view Text);
  void PutSpace();
  void ApplyInline();
  TMSTextFormating FForm;
  TSinkRecorder* FEvents = nullptr;
  uint8_t FWantedStyle = 0, FStyle = 0;
  WideString FWantedLink, FLink;
  WideString FLine;
  WideString FScratch;
  bool FPendingSpace = false;
  bool FHasText = false;
  bool FAtLineStart = true;
};

// "\r\n" in plain text, "\r\n\\par " in RTF, "<br/>" in HTML: the break
// inside a paragraph.
std::u16string_view LineBreakMarkup(TMSTextFormating Form);

}  // namespace docsift
