/*
 * A sink that passes each structure event, in a fixed order, to up to three receivers. The first
 * is a plain-line writer whose lines go into the reader's lists. The second is an RTF or HTML
 * writer, made only when the reader's text form asks for one. The third is the sink the document
 * held at construction. Finish ends the line writer and, for RTF and HTML, replaces the Text list
 * with the finished document.
 */
#include "output/ReaderOutput.h"

#include "output/Render.h"

namespace docsift {

TReaderOutput::TReaderOutput(TMSWBaseDocument& Doc, TListOf ListOf)
    : FDoc(Doc), FLines(TWriterOptions{}), FHost(Doc.Sink()) {
  // ListOf picks the list for each finished line; a null result drops the line.
  FLines.OnLine = [this, ListOf = std::move(ListOf)](TDocumentPart Part, WideString& Line) {
    if (TWideStrings* List = ListOf(Part)) FDoc.AddText(Line, List);
  };
  // Other text forms get no document writer and rely on the lines alone.
  if (Doc.TextFormating() == tfRTF || Doc.TextFormating() == tfHTML) {
    TWriterOptions O;
    // Zero or negative reader limits become 0, which the writer reads as no limit: -1 gives 0, and
    // 500 gives 500.
    O.MaxLength = Doc.MaxTextLength() > 0 ? static_cast<size_t>(Doc.MaxTextLength()) : 0;
    FDocument = CreateWriter(Doc.TextFormating() == tfRTF ? ofRTF : ofHTML, O);
  }
}

TReaderOutput::~TReaderOutput() = default;

// Every forwarder goes through Each, so the lines, the document writer and the host see the same
// event sequence in the same order.
void TReaderOutput::BeginPart(TDocumentPart Part) { Each([&](TDocumentSink& S) { S.BeginPart(Part); }); }
void TReaderOutput::BeginPage(int Number) { Each([&](TDocumentSink& S) { S.BeginPage(Number); }); }
void TReaderOutput::BeginParagraph() { Each([&](TDocumentSink& S) { S.BeginParagraph(); }); }
void TReaderOutput::BeginHeading(int Level) { Each([&](TDocumentSink& S) { S.BeginHeading(Level); }); }
void TReaderOutput::BeginCaption(int Level) { Each([&](TDocumentSink& S) { S.BeginCaption(Level); }); }
void TReaderOutput::BeginListItem(int Level, bool Ordered, std::u16string_view Marker) {
  Each([&](TDocumentSink& S) { S.BeginListItem(Level, Ordered, Marker); });
}
void TReaderOutput::EndParagraph() { Each([&](TDocumentSink& S) { S.EndParagraph(); }); }
void TReaderOutput::BeginTable() { Each([&](TDocumentSink& S) { S.BeginTable(); }); }
void TReaderOutput::EndTable() { Each([&](TDocumentSink& S) { S.EndTable(); }); }
void TReaderOutput::BeginRow() { Each([&](TDocumentSink& S) { S.BeginRow(); }); }
void TReaderOutput::EndRow() { Each([&](TDocumentSink& S) { S.EndRow(); }); }
void TReaderOutput::BeginCell(int ColSpan, int RowSpan) {
  Each([&](TDocumentSink& S) { S.BeginCell(ColSpan, RowSpan); });
}
void TReaderOutput::EndCell() { Each([&](TDocumentSink& S) { S.EndCell(); }); }
void TReaderOutput::BeginNote(std::u16string_view Label) { Each([&](TDocumentSink& S) { S.BeginNote(Label); }); }
void TReaderOutput::EndNote() { Each([&](TDocumentSink& S) { S.EndNote(); }); }
void TReaderOutput::Text(std::u16string_view Text) { Each([&](TDocumentSink& S) { S.Text(Text); }); }
void TReaderOutput::LineBreak() { Each([&](TDocumentSink& S) { S.LineBreak(); }); }
void TReaderOutput::Tab() { Each([&](TDocumentSink& S) { S.Tab(); }); }
void TReaderOutput::NoteReference(std::u16string_view Label) {
  Each([&](TDocumentSink& S) { S.NoteReference(Label); });
}
void TReaderOutput::SetStyle(uint8_t Styles) { Each([&](TDocumentSink& S) { S.SetStyle(Styles); }); }
void TReaderOutput::BeginLink(std::u16string_view Target) { Each([&](TDocumentSink& S) { S.BeginLink(Target); }); }
void TReaderOutput::EndLink() { Each([&](TDocumentSink& S) { S.EndLink(); }); }

void TReaderOutput::Finish() {
  // Repeated calls return at once, so Text is never replaced twice.
  if (FFinished) return;
  FFinished = true;
  // The line writer is finished before Text is cleared, so whatever it still reports lands before
  // the list is replaced, not after the document.
  FLines.Finish();
  if (FDocument) {
    // The title is set only now because readers learn it after the text.
    FDocument->SetTitle(DocumentTitle(FDoc));
    std::string Doc = FDocument->Finish();
    FDoc.Text().Clear();
    // The writer returns UTF-8; the whole document becomes the single item of Text.
    FDoc.Text().Add(Utf8ToWide(Doc));
  }
}

}  // namespace docsift
