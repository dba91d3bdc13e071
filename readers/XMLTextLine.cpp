#include "readers/XMLTextLine.h"

#include "framework/Markup.h"
#include "xml/QDWXML.h"

namespace docsift {

namespace {
inline bool IsXMLBlank(char16_t C) { return C == u' ' || C == u'\t' || C == u'\n' || C == u'\r'; }
}  // namespace

std::u16string_view LineBreakMarkup(TMSTextFormating Form) {
  switch (Form) {
    case tfRTF: return u"\r\n\\par ";
    case tfHTML: return u"<br/>";
    default: return u"\r\n";
  }
}

void TXMLTextLine::ApplyInline() {
  if (FLink != FWantedLink) {
    if (!FLink.empty()) FEvents->EndLink();
    FLink = FWantedLink;
    if (!FLink.empty()) FEvents->BeginLink(FLink);
  }
  if (FStyle != FWantedStyle) {
    FStyle = FWantedStyle;
    FEvents->SetStyle(FStyle);
  }
}

// A blank between two runs stays outside both: what ends, ends before it;
// what starts, starts after it.
void TXMLTextLine::PutSpace() {
  if (!FEvents) return Put(u" ");
  if (!FLink.empty() && FLink != FWantedLink) {
    FEvents->EndLink();
    FLink.clear();
  }
  if (uint8_t Common = FStyle & FWantedStyle; Common != FStyle) {
    FStyle = Common;
    FEvents->SetStyle(FStyle);
  }
  FEvents->Text(u" ");
}

void TXMLTextLine::Put(std::u16string_view Text) {
  if (FEvents) {
    ApplyInline();
    FEvents->Text(Text);
    return;
  }
  switch (FForm) {
    case tfHTML: AppendEscapedHTML(FLine, Text); break;
    case tfRTF: AppendEscapedRTF(FLine, Text); break;
    default: FLine.append(Text);
  }
}

void TXMLTextLine::AppendRaw(std::u16string_view Raw) {
  if (Raw.find(u'&') == std::u16string_view::npos) {
    AppendText(Raw);
    return;
  }
  FScratch.clear();
  AppendHTMLDecoded(FScratch, Raw);
  WideString Decoded;
  Decoded.swap(FScratch);
  AppendText(Decoded);
  Decoded.clear();
  FScratch.swap(Decoded);
}

void TXMLTextLine::AppendText(std::u16string_view Text) {
  if (PreserveSpace) {
    AppendLiteral(Text);
    return;
  }
  size_t I = 0, N = Text.size();
  while (I < N) {
    if (IsXMLBlank(Text[I])) {
      while (I < N && IsXMLBlank(Text[I])) ++I;
      if (FHasText && !FAtLineStart) FPendingSpace = true;
      continue;
    }
    size_t Start = I;
    while (I < N && !IsXMLBlank(Text[I])) ++I;
    if (FPendingSpace) {
      FPendingSpace = false;
      PutSpace();
    }
    Put(Text.substr(Start, I - Start));
    FHasText = true;
    FAtLineStart = false;
  }
}

void TXMLTextLine::AppendLiteral(std::u16string_view Text) {
  if (Text.empty()) return;
  if (FPendingSpace) {
    FPendingSpace = false;
    PutSpace();
  }
  Put(Text);
  FAtLineStart = false;
  for (char16_t C : Text)
    if (!IsXMLBlank(C)) {
      FHasText = true;
      break;
    }
}

void TXMLTextLine::AppendTab() {
  if (!FEvents) return AppendLiteral(u"\t");
  if (FPendingSpace) PutSpace();
  FPendingSpace = false;
  FAtLineStart = false;
  ApplyInline();
  FEvents->Tab();
}

void TXMLTextLine::AppendBreak() {
  FPendingSpace = false;
  FAtLineStart = true;
  if (FEvents) FEvents->LineBreak();
  else FLine.append(LineBreakMarkup(FForm));
}

void TXMLTextLine::AppendNoteReference(std::u16string_view Label) {
  if (!FEvents || Label.empty()) return;
  if (FPendingSpace) PutSpace();
  FPendingSpace = false;
  FEvents->NoteReference(Label);
}

void TXMLTextLine::Close() {
  if (!FEvents) return;
  if (!FLink.empty()) FEvents->EndLink();
  if (FStyle) FEvents->SetStyle(0);
  FLink.clear();
  FStyle = 0;
}

void TXMLTextLine::AppendMarkup(std::u16string_view Markup) {
  FPendingSpace = false;
  FAtLineStart = true;
  FLine.append(Markup);
}

WideString TXMLTextLine::Take() {
  WideString R;
  R.swap(FLine);
  Clear();
  return R;
}

void TXMLTextLine::Clear() {
  FLine.clear();
  if (FEvents) FEvents->Clear();
  FWantedStyle = FStyle = 0;
  FWantedLink.clear();
  FLink.clear();
  FPendingSpace = false;
  FHasText = false;
  FAtLineStart = true;
}

}  // namespace docsift
