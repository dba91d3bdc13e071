// Structure events kept to be replayed later: readers hold back what
// belongs elsewhere in reading order (a text box met inside a paragraph
// goes to the text-box part after the body; a paragraph's content waits
// until its properties say what kind of block it is).
#pragma once
#include <cstdint>
#include <vector>

#include "framework/CodePage.h"
#include "framework/DocumentSink.h"

namespace docsift {

class TSinkRecorder : public TDocumentSink {
public:
  void BeginPart(TDocumentPart Part) override { Add(kPart, Part); }
  void BeginPage(int Number) override { Add(kPage, Number); }
  void BeginParagraph() override { Add(kParagraph); }
  void BeginHeading(int Level) override { Add(kHeading, Level); }
  void BeginCaption(int Level) override { Add(kHeading, Level, 1); }
  void BeginListItem(int Level, bool Ordered, std::u16string_view Marker) override {
    Add(kListItem, Level, Ordered, Marker);
  }
  void EndParagraph() override { Add(kEndParagraph); }
  void BeginTable() override { Add(kTable); }
  void EndTable() override { Add(kEndTable); }
  void BeginRow() override { Add(kRow); }
  void EndRow() override { Add(kEndRow); }
  void BeginCell(int ColSpan = 1, int RowSpan = 1) override { Add(kCell, ColSpan, RowSpan); }
  void EndCell() override { Add(kEndCell); }
  void BeginNote(std::u16string_view Label) override { Add(kNote, 0, 0, Label); }
  void EndNote() override { Add(kEndNote); }
  void Text(std::u16string_view Text) override;
  void LineBreak() override { Add(kLineBreak); }
  void Tab() override { Add(kTab); }
  void NoteReference(std::u16string_view Label) override { Add(kNoteReference, 0, 0, Label); }
  void SetStyle(uint8_t Styles) override { Add(kStyle, Styles); }
  void BeginLink(std::u16string_view Target) override { Add(kLink, 0, 0, Target); }
  void EndLink() override { Add(kEndLink); }

  void ReplayTo(TDocumentSink& Sink) const;
  // Recorders are reused (a reader keeps one per nesting level): what a
  // large record held is given back, so that memory follows what is open
  // now rather than the largest record each level ever held.
  void Clear() {
    if (FEvents.capacity() > kKeptEvents) std::vector<TEvent>().swap(FEvents);
    else FEvents.clear();
    if (FText.capacity() > kKeptEvents * 4) WideString().swap(FText);
    else FText.clear();
  }
  bool Empty() const { return FEvents.empty(); }
  size_t EventCount() const { return FEvents.size(); }
  // Characters of text held (what a reader may bound).
  size_t TextSize() const { return FText.size(); }

private:
  static constexpr size_t kKeptEvents = 4096;
  enum TKind : uint8_t {
    kPart, kPage, kParagraph, kHeading, kListItem, kEndParagraph, kTable, kEndTable, kRow, kEndRow, kCell,
    kEndCell, kNote, kEndNote, kText, kLineBreak, kTab, kNoteReference, kStyle, kLink, kEndLink,
  };
  // Twenty bytes an event: repeated rows and cells can hold a million.
  struct TEvent {
    uint32_t From, Length;  // the event's string in FText
    int32_t A, B;
    TKind Kind;
  };
  // Text past 4 Gi characters is not kept (the readers' budgets stop far
  // sooner).
  static bool Fits(size_t Held, size_t More) { return More <= UINT32_MAX && Held <= UINT32_MAX - More; }
  void Add(TKind Kind, int A = 0, int B = 0, std::u16string_view S = {}) {
    if (!Fits(FText.size(), S.size())) S = {};
    FEvents.push_back({static_cast<uint32_t>(FText.size()), static_cast<uint32_t>(S.size()), A, B, Kind});
    FText += S;
  }
  std::vector<TEvent> FEvents;
  WideString FText;
};

}  // namespace docsift
