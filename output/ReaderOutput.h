// Where a reader that reports structure sends it: one sink that fills the
// reader's text lists with plain lines (the body's into Text, each
// secondary part's into its list, through AddText and so under the length
// limit), passes every event on to the host's sink when one is set, and,
// when the reader's form is RTF or HTML, leaves one complete document in
// Text at Finish.
#pragma once
#include <functional>
#include <memory>

#include "framework/MSWBase.h"
#include "output/PlainWriter.h"

namespace docsift {

class TReaderOutput : public TDocumentSink {
public:
  // ListOf gives the reader's list for a part (null: the part's lines are
  // not kept in a list).
  using TListOf = std::function<TWideStrings*(TDocumentPart)>;
  TReaderOutput(TMSWBaseDocument& Doc, TListOf ListOf);
  ~TReaderOutput() override;

  void BeginPart(TDocumentPart Part) override;
  void BeginPage(int Number) override;
  void BeginParagraph() override;
  void BeginHeading(int Level) override;
  void BeginCaption(int Level) override;
  void BeginListItem(int Level, bool Ordered, std::u16string_view Marker) override;
  void EndParagraph() override;
  void BeginTable() override;
  void EndTable() override;
  void BeginRow() override;
  void EndRow() override;
  void BeginCell(int ColSpan = 1, int RowSpan = 1) override;
  void EndCell() override;
  void BeginNote(std::u16string_view Label) override;
  void EndNote() override;
  void Text(std::u16string_view Text) override;
  void LineBreak() override;
  void Tab() override;
  void NoteReference(std::u16string_view Label) override;
  void SetStyle(uint8_t Styles) override;
  void BeginLink(std::u16string_view Target) override;
  void EndLink() override;

  // Ends the lines; for RTF and HTML, Text becomes the complete document.
  // Readers call it once the summary (the title) is read.
  void Finish();

private:
  template <typename F>
  void Each(F&& Fn) {
    Fn(FLines);
    if (FDocument) Fn(*FDocument);
    if (FHost) Fn(*FHost);
  }
  TMSWBaseDocument& FDoc;
  TPlainWriter FLines;
  std::unique_ptr<TTextWriter> FDocument;  // RTF or HTML form
  TDocumentSink* FHost;
  bool FFinished = false;
};

}  // namespace docsift
