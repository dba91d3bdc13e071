/*
 * Records structure events as fixed-size entries whose strings all live in one shared buffer, then
 * replays them in order to any sink. Label, marker and link strings are kept as offset and length
 * into that buffer. Adjacent text runs are merged, so many small Text calls replay as one.
 */
#include "output/SinkRecorder.h"

namespace docsift {

void TSinkRecorder::Text(std::u16string_view Text) {
  // Unlike Add, which keeps the event with an empty string, text that would push the buffer past
  // 32-bit offsets is dropped whole.
  if (Text.empty() || !Fits(FText.size(), Text.size())) return;
  // Runs of text one after the other are kept as one.
  if (!FEvents.empty() && FEvents.back().Kind == kText && FEvents.back().From + FEvents.back().Length == FText.size()) {
    FEvents.back().Length += static_cast<uint32_t>(Text.size());
    FText += Text;
    return;
  }
  Add(kText, 0, 0, Text);
}

// Each event gets its string back as a slice of the shared buffer. A and B carry levels, spans,
// the part, the page, style bits or flags, depending on the kind.
void TSinkRecorder::ReplayTo(TDocumentSink& Sink) const {
  std::u16string_view All(FText);
  for (const TEvent& E : FEvents) {
    std::u16string_view S = All.substr(E.From, E.Length);
    switch (E.Kind) {
      case kPart: Sink.BeginPart(static_cast<TDocumentPart>(E.A)); break;
      case kPage: Sink.BeginPage(E.A); break;
      case kParagraph: Sink.BeginParagraph(); break;
      case kHeading:
        // Captions are stored as headings with B set to 1.
        if (E.B) Sink.BeginCaption(E.A);
        else Sink.BeginHeading(E.A);
        break;
      case kListItem: Sink.BeginListItem(E.A, E.B != 0, S); break;
      case kEndParagraph: Sink.EndParagraph(); break;
      case kTable: Sink.BeginTable(); break;
      case kEndTable: Sink.EndTable(); break;
      case kRow: Sink.BeginRow(); break;
      case kEndRow: Sink.EndRow(); break;
      case kCell: Sink.BeginCell(E.A, E.B); break;
      case kEndCell: Sink.EndCell(); break;
      case kNote: Sink.BeginNote(S); break;
      case kEndNote: Sink.EndNote(); break;
      case kText: Sink.Text(S); break;
      case kLineBreak: Sink.LineBreak(); break;
      case kTab: Sink.Tab(); break;
      case kNoteReference: Sink.NoteReference(S); break;
      case kStyle: Sink.SetStyle(static_cast<uint8_t>(E.A)); break;
      case kLink: Sink.BeginLink(S); break;
      case kEndLink: Sink.EndLink(); break;
    }
  }
}

}  // namespace docsift
