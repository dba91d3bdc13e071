/*
 * Turns a loaded document into one output document. Readers that report structure get the writer
 * attached as their sink before loading. For the others, Finish replays their plain-text lists
 * into the writer afterwards. TRenderer needs Attach before loading and Finish after it. The file
 * also derives the title and sizes the reader's extraction limit for a writer's limit.
 */
#include "output/Render.h"

#include <limits>

#include "framework/MSW_Sum.h"

namespace docsift {

namespace {

// Each item is split at CR, LF and FF. Every non-empty piece becomes a paragraph, with a tab
// becoming a Tab. Example: "a\tb\r\n\fc" gives a paragraph of Text("a"), Tab, Text("b"), then
// BeginPage(2), then a paragraph "c".
void ReplayList(const TWideStrings& List, TDocumentSink& Sink, bool Paged) {
  int Page = 1;
  if (Paged) Sink.BeginPage(Page);
  for (const WideString& Item : List.Items()) {
    std::u16string_view Rest(Item);
    while (!Rest.empty()) {
      size_t End = Rest.find_first_of(u"\r\n\f");
      std::u16string_view Line = Rest.substr(0, End);
      if (!Line.empty()) {
        Sink.BeginParagraph();
        size_t From = 0;
        // The loop runs to I == size so the last segment is emitted. Leading, trailing or doubled
        // tabs produce empty Text calls.
        for (size_t I = 0; I <= Line.size(); ++I) {
          if (I < Line.size() && Line[I] != u'\t') continue;
          Sink.Text(Line.substr(From, I - From));
          if (I < Line.size()) Sink.Tab();
          From = I + 1;
        }
        Sink.EndParagraph();
      }
      if (End == std::u16string_view::npos) break;
      // The page count is per call and starts at 1, so the first form feed is page 2, whether or
      // not Paged emitted page 1.
      if (Rest[End] == u'\f') Sink.BeginPage(++Page);
      Rest.remove_prefix(End + 1);
    }
  }
}

// Lists holding only empty strings count as empty, so they open no part.
bool ListHasText(const TWideStrings& List) {
  for (const WideString& S : List.Items())
    if (!S.empty()) return true;
  return false;
}

}  // namespace

void ReplayTextLists(TMSWBaseDocument& Doc, TDocumentSink& Sink, bool BodyOnly) {
  ReplayList(Doc.Text(), Sink, false);
  if (BodyOnly) return;
  for (const TNamedTextList& L : Doc.SecondaryTexts()) {
    if (!L.List || !ListHasText(*L.List)) continue;
    TDocumentPart Part = DocumentPartOfList(L.Name);
    // A secondary list whose name maps to the body is still set apart as text boxes instead of
    // being merged into the body.
    Sink.BeginPart(Part == dpBody ? dpTextBoxes : Part);
    ReplayList(*L.List, Sink, false);
  }
}

// The summary title is trimmed of spaces, tabs, CR and LF, so "  Report \r\n" gives "Report". A
// blank or absent title falls back to the text after the last '/' of the file name, so
// "/tmp/a.doc" gives "a.doc".
WideString DocumentTitle(TMSWBaseDocument& Doc) {
  if (TQDWordSummaryInformation* Info = Doc.SummaryInfo()) {
    size_t B = Info->Title.find_first_not_of(u" \t\r\n");
    if (B != WideString::npos) return Info->Title.substr(B, Info->Title.find_last_not_of(u" \t\r\n") - B + 1);
  }
  const std::string& Name = Doc.FileName();
  size_t Slash = Name.find_last_of('/');
  return Utf8ToWide(Slash == std::string::npos ? Name : Name.substr(Slash + 1));
}

TRenderer::TRenderer(const TRenderOptions& Options) : FOptions(Options) {
  TWriterOptions W;
  W.MaxLength = Options.MaxLength;
  W.BodyOnly = Options.BodyOnly;
  FWriter = CreateWriter(Options.Form, W);
}

TRenderer::~TRenderer() = default;

void TRenderer::Attach(TMSWBaseDocument& Doc) {
  if (Doc.ReportsStructure()) Doc.SetSink(FWriter.get());
}

std::string TRenderer::Finish(TMSWBaseDocument& Doc) {
  // A writer that is still the sink is detached. In every other case, including a sink replaced
  // since Attach, the lists are replayed.
  if (Doc.Sink() == FWriter.get()) Doc.SetSink(nullptr);
  else ReplayTextLists(Doc, *FWriter, FOptions.BodyOnly);
  FWriter->SetTitle(DocumentTitle(Doc));
  return FWriter->Finish();
}

// Four reader characters are allowed per document character, plus 65536. For example, 1000 gives
// 69536. Values above 536854527 would overflow int32, so they return 0, meaning no limit.
int32_t ReaderLimitFor(size_t MaxLength) {
  if (MaxLength == 0) return 0;
  const size_t Max = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  if (MaxLength > (Max - 65536) / 4) return 0;
  return static_cast<int32_t>(MaxLength * 4 + 65536);
}

}  // namespace docsift
