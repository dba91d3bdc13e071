#include "readers/TextBlocks.h"

namespace docsift {

namespace {
bool IsSpace(char16_t C) {
  return C == u' ' || C == u'\t' || C == u'\n' || C == u'\r' || C == u'\f' || C == 0x0B;
}
}  // namespace

void TInlineBuffer::Add(TKind Kind, std::u16string_view S, uint8_t Style) {
  // Consecutive text joins the previous event.
  if (Kind == kText && !FEvents.empty() && FEvents.back().Kind == kText &&
      FEvents.back().From + FEvents.back().Length == FText.size()) {
    FEvents.back().Length += S.size();
    FText += S;
    return;
  }
  FEvents.push_back({Kind, Style, FText.size(), S.size()});
  FText += S;
}

void TInlineBuffer::ApplyStyle() {
  if (FWanted == FEmitted) return;
  Add(kStyle, {}, FWanted);
  FEmitted = FWanted;
}

void TInlineBuffer::Text(std::u16string_view Text) {
  if (Text.empty()) return;
  // Only characters a text line can hold: controls other than TAB are
  // dropped (line ends are the reader's business), lone surrogates become
  // U+FFFD.
  WideString Clean;
  Clean.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    char16_t C = Text[I];
    if ((C < 0x20 && C != u'\t') || (C >= 0x7F && C <= 0x9F)) continue;
    if (C >= 0xD800 && C <= 0xDBFF) {
      if (I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF) {
        Clean.push_back(C);
        Clean.push_back(Text[++I]);
      } else {
        Clean.push_back(0xFFFD);
      }
      continue;
    }
    if (C >= 0xDC00 && C <= 0xDFFF) C = 0xFFFD;
    Clean.push_back(C);
  }
  if (Clean.empty()) return;
  if (FPendingSpace) {
    FPendingSpace = false;
    ApplyStyle();
    Add(kText, u" ");
  }
  ApplyStyle();
  Add(kText, Clean);
  FVisible = true;
}

void TInlineBuffer::CollapsedText(std::u16string_view Text) {
  size_t I = 0;
  while (I < Text.size()) {
    if (IsSpace(Text[I])) {
      while (I < Text.size() && IsSpace(Text[I])) ++I;
      if (FVisible && !FEvents.empty() && FEvents.back().Kind != kBreak) FPendingSpace = true;
      continue;
    }
    size_t J = I;
    while (J < Text.size() && !IsSpace(Text[J])) ++J;
    this->Text(Text.substr(I, J - I));
    I = J;
  }
}

void TInlineBuffer::LineBreak() {
  FPendingSpace = false;
  Add(kBreak);
  FVisible = true;
}

void TInlineBuffer::Tab() {
  FPendingSpace = false;
  Add(kTab);
  FVisible = true;
}

void TInlineBuffer::NoteReference(std::u16string_view Label) {
  // A mark alone makes no block.
  Add(kNoteRef, Label);
}

void TInlineBuffer::BeginLink(std::u16string_view Target) {
  // The space before a link is not the link's.
  if (FPendingSpace) {
    FPendingSpace = false;
    ApplyStyle();
    Add(kText, u" ");
  }
  Add(kLink, Target);
  ++FOpenLinks;
}

void TInlineBuffer::EndLink() {
  if (FOpenLinks == 0) return;
  Add(kEndLink);
  --FOpenLinks;
}

WideString TInlineBuffer::PlainText() const {
  WideString Out;
  for (const TEvent& E : FEvents) {
    if (E.Kind == kText) Out.append(FText, E.From, E.Length);
    else if (E.Kind == kTab) Out.push_back(u'\t');
    else if (E.Kind == kBreak) Out.push_back(u' ');
  }
  return Out;
}

void TInlineBuffer::FlushTo(TDocumentSink& Sink) {
  // Trailing breaks of a block show nothing.
  size_t N = FEvents.size();
  while (N > 0 && FEvents[N - 1].Kind == kBreak) --N;
  for (size_t K = 0; K < N; ++K) {
    const TEvent& E = FEvents[K];
    std::u16string_view S(FText.data() + E.From, E.Length);
    switch (E.Kind) {
      case kText: Sink.Text(S); break;
      case kBreak: Sink.LineBreak(); break;
      case kTab: Sink.Tab(); break;
      case kNoteRef: Sink.NoteReference(S); break;
      case kStyle: Sink.SetStyle(E.Style); break;
      case kLink: Sink.BeginLink(S); break;
      case kEndLink: Sink.EndLink(); break;
    }
  }
  for (; FOpenLinks > 0; --FOpenLinks) Sink.EndLink();
  if (FEmitted != 0) Sink.SetStyle(0);
  Clear();
}

void TInlineBuffer::Clear() {
  // Links still open go on in the next block.
  int Open = FOpenLinks;
  FEvents.clear();
  FText.clear();
  FEmitted = 0;
  FVisible = false;
  FPendingSpace = false;
  FOpenLinks = 0;
  (void)Open;
}

void EmitBlock(TDocumentSink& Sink, const TBlockStart& Start, TInlineBuffer& Inline) {
  switch (Start.Kind) {
    case bkHeading: Sink.BeginHeading(Start.Level < 1 ? 1 : Start.Level > 6 ? 6 : Start.Level); break;
    case bkListItem: Sink.BeginListItem(Start.Level < 1 ? 1 : Start.Level, Start.Ordered, Start.Marker); break;
    default: Sink.BeginParagraph(); break;
  }
  Inline.FlushTo(Sink);
  Sink.EndParagraph();
}

bool IsBulletMarker(std::u16string_view Marker) {
  for (char16_t C : Marker) {
    if (C == u' ' || C == u'\t') continue;
    if ((C >= u'0' && C <= u'9') || (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z')) return false;
    if (C >= 0x2160 && C <= 0x217F) return false;  // Roman numerals
  }
  return true;
}

}  // namespace docsift
