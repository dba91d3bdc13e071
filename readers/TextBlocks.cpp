#include "readers/TextBlocks.h"

#include <algorithm>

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
  // U+FFFD. Most text needs no change and is taken as it is.
  bool Clean = true;
  for (char16_t C : Text)
    if ((C < 0x20 && C != u'\t') || (C >= 0x7F && C <= 0x9F) || (C >= 0xD800 && C <= 0xDFFF)) {
      Clean = false;
      break;
    }
  WideString Cleaned;
  if (!Clean) {
    Cleaned.reserve(Text.size());
    for (size_t I = 0; I < Text.size(); ++I) {
      char16_t C = Text[I];
      if ((C < 0x20 && C != u'\t') || (C >= 0x7F && C <= 0x9F)) continue;
      if (C >= 0xD800 && C <= 0xDBFF) {
        if (I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF) {
          Cleaned.push_back(C);
          Cleaned.push_back(Text[++I]);
        } else {
          Cleaned.push_back(0xFFFD);
        }
        continue;
      }
      if (C >= 0xDC00 && C <= 0xDFFF) C = 0xFFFD;
      Cleaned.push_back(C);
    }
    if (Cleaned.empty()) return;
    Text = Cleaned;
  }
  if (FPendingSpace) {
    // The blank between two runs keeps the style of the first.
    FPendingSpace = false;
    Add(kText, u" ");
  }
  ApplyStyle();
  Add(kText, Text);
  FVisible = true;
}

void TInlineBuffer::CollapsedText(std::u16string_view Text) {
  // The words of the text with one blank between them, added at once.
  FScratch.clear();
  bool Blank = false;  // a blank after the last word
  size_t I = 0;
  while (I < Text.size()) {
    if (IsSpace(Text[I])) {
      while (I < Text.size() && IsSpace(Text[I])) ++I;
      if (!FScratch.empty()) Blank = true;
      else if (FVisible && !FEvents.empty() && FEvents.back().Kind != kBreak) FPendingSpace = true;
      continue;
    }
    size_t J = I;
    while (J < Text.size() && !IsSpace(Text[J])) ++J;
    if (Blank) FScratch.push_back(u' ');
    Blank = false;
    FScratch.append(Text.substr(I, J - I));
    I = J;
  }
  if (!FScratch.empty()) this->Text(FScratch);
  if (Blank && FVisible && !FEvents.empty() && FEvents.back().Kind != kBreak) FPendingSpace = true;
}

void TInlineBuffer::PreformattedText(std::u16string_view T) {
  size_t From = 0;
  for (size_t I = 0; I <= T.size(); ++I) {
    if (I < T.size() && T[I] != u'\n' && T[I] != u'\r') continue;
    std::u16string_view Line(T.data() + From, I - From);
    size_t Tab;
    while ((Tab = Line.find(u'\t')) != std::u16string_view::npos) {
      Text(Line.substr(0, Tab));
      this->Tab();
      Line.remove_prefix(Tab + 1);
    }
    Text(Line);
    if (I < T.size()) {
      if (T[I] == u'\r' && I + 1 < T.size() && T[I + 1] == u'\n') ++I;
      LineBreak();
    }
    From = I + 1;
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
  ++FGeneration;
  (void)Open;
}

TInlineBuffer::TMark TInlineBuffer::Mark() const {
  TMark M;
  M.Events = FEvents.size();
  M.Text = FText.size();
  M.LastLength = FEvents.empty() ? 0 : FEvents.back().Length;
  M.Generation = FGeneration;
  M.Wanted = FWanted;
  M.Emitted = FEmitted;
  M.Visible = FVisible;
  M.PendingSpace = FPendingSpace;
  M.OpenLinks = FOpenLinks;
  return M;
}

WideString TInlineBuffer::TextSince(const TMark& M) const {
  WideString Out;
  if (M.Generation != FGeneration || M.Events > FEvents.size()) return Out;
  // A text event that went on after the mark counts from the mark.
  if (M.Events > 0 && FEvents[M.Events - 1].Kind == kText) {
    const TEvent& E = FEvents[M.Events - 1];
    if (E.Length > M.LastLength) Out.append(FText, E.From + M.LastLength, E.Length - M.LastLength);
  }
  for (size_t K = M.Events; K < FEvents.size(); ++K) {
    const TEvent& E = FEvents[K];
    if (E.Kind == kText) Out.append(FText, E.From, E.Length);
    else if (E.Kind == kTab || E.Kind == kBreak) Out.push_back(u' ');
  }
  return Out;
}

uint8_t TInlineBuffer::StylesSince(const TMark& M) const {
  if (M.Generation != FGeneration || M.Events > FEvents.size()) return 0;
  uint8_t S = M.Wanted;
  for (size_t K = M.Events; K < FEvents.size(); ++K)
    if (FEvents[K].Kind == kStyle) S |= FEvents[K].Style;
  return S;
}

void TInlineBuffer::TruncateTo(const TMark& M) {
  if (M.Generation != FGeneration || M.Events > FEvents.size()) return;
  FEvents.resize(M.Events);
  if (!FEvents.empty()) FEvents.back().Length = M.LastLength;
  FText.resize(M.Text);
  FEmitted = M.Emitted;
  FVisible = M.Visible;
  FPendingSpace = M.PendingSpace;
  FOpenLinks = M.OpenLinks;
}

bool HasWord(std::string_view S, std::string_view Word) {
  size_t I = 0;
  while (I < S.size()) {
    while (I < S.size() && S[I] == ' ') ++I;
    size_t E = S.find(' ', I);
    if (E == std::string_view::npos) E = S.size();
    if (S.substr(I, E - I) == Word) return true;
    I = E;
  }
  return false;
}

namespace {
bool Has(std::string_view S, std::string_view Part) { return S.find(Part) != std::string_view::npos; }

bool StartsWithNumbered(std::string_view S, std::string_view Prefix) {
  return S.size() > Prefix.size() && S.substr(0, Prefix.size()) == Prefix && S[Prefix.size()] >= '0' &&
         S[Prefix.size()] <= '9';
}
}  // namespace

TNoteRole HTMLNoteRole(const THTMLNoteAttributes& E) {
  const std::string_view Class = E.Class, Role = E.Role, Type = E.EpubType, Id = E.Id;
  if (E.Link) {
    if (Has(Class, "sdfootnoteanc") || Has(Class, "sdendnoteanc") || Has(Class, "footnote-ref") ||
        HasWord(Class, "noteref") || Has(Role, "doc-noteref") || Has(Type, "noteref"))
      return nrMark;
    if (Has(Class, "sdfootnotesym") || Has(Class, "sdendnotesym") || Has(Class, "footnote-back") ||
        Has(Role, "doc-backlink"))
      return nrBackLink;
    return nrNone;
  }
  if (E.Div) {
    if (StartsWithNumbered(Id, "sdfootnote")) return nrFootnote;
    if (StartsWithNumbered(Id, "sdendnote")) return nrEndnote;
  }
  if (E.ListItem && StartsWithNumbered(Id, "fn")) return nrEndnote;
  if (Has(Role, "doc-endnotes") || Has(Type, "endnotes") || Has(Type, "rearnotes")) return nrEndnotes;
  if (Has(Role, "doc-footnotes") || Class == "footnotes" || Has(Type, "footnotes")) return nrFootnotes;
  if (Has(Role, "doc-endnote") || Has(Type, "endnote") || Has(Type, "rearnote")) return nrEndnote;
  if (Has(Role, "doc-footnote") || Has(Type, "footnote")) return nrFootnote;
  // E-book converters' note lists: a heading, then one element per note.
  if (HasWord(Class, "notes-header")) return nrFootnotes;
  if (HasWord(Class, "footnote")) return nrFootnote;
  if (HasWord(Class, "endnote")) return nrEndnote;
  if (E.Div) {
    if (E.Title == "header") return nrHeader;
    if (E.Title == "footer") return nrFooter;
  }
  return nrNone;
}

TNoteRole InternalLinkRole(std::u16string_view Text, bool Superscript) {
  if (Text.empty() || Text.size() > 6) return nrNone;
  if (Text.find(u'\u2190') != std::u16string_view::npos || Text.find(u'\u21A9') != std::u16string_view::npos)
    return nrBackLink;
  if (!Superscript || Text.size() > 4) return nrNone;
  for (char16_t C : Text)
    if (!((C >= u'0' && C <= u'9') || (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || C == u'*' ||
          C == u'[' || C == u']' || C == 0x2020 || C == 0x2021))
      return nrNone;
  return nrMark;
}

WideString NoteMarkLabel(std::u16string_view Text) {
  while (!Text.empty() && (Text.front() == u'[' || Text.front() == u'(' || Text.front() == u' ')) Text.remove_prefix(1);
  while (!Text.empty() && (Text.back() == u']' || Text.back() == u')' || Text.back() == u' ')) Text.remove_suffix(1);
  return WideString(Text);
}

int ParseHTMLCount(std::string_view S, int Default, int Max) {
  size_t I = 0;
  while (I < S.size() && S[I] == ' ') ++I;
  int V = 0;
  bool Any = false;
  for (; I < S.size() && S[I] >= '0' && S[I] <= '9'; ++I) {
    Any = true;
    V = std::min(V * 10 + (S[I] - '0'), 100000);
  }
  return Any ? std::clamp(V, 1, Max) : Default;
}

void EmitBlock(TDocumentSink& Sink, const TBlockStart& Start, TInlineBuffer& Inline) {
  switch (Start.Kind) {
    case bkHeading:
      Sink.BeginHeading(Start.Level < 1 ? 1 : Start.Level > 6 ? 6 : Start.Level);
      if (!Start.Marker.empty()) Sink.Text(Start.Marker + u" ");  // a numbered heading's number
      break;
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
