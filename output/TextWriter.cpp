/*
 * A base writer built on a stack of table, row, cell and note frames, at most one open block, and
 * wanted-versus-applied inline state. Style and link changes are only recorded when they arrive
 * and are applied lazily at the next text or tab. Begin and inline events pass through Open, which
 * starts the document on first use and refuses everything once the budget is spent, after Finish,
 * or after a part is dropped. End events test FFull and FDropped directly, so they never start the
 * document. Finish pops every frame, closes the block and part, and calls the end hook.
 */
#include "output/TextWriter.h"

#include <algorithm>

#include "output/WriterKinds.h"

namespace docsift {

bool SafeLinkTarget(std::u16string_view Target) {
  auto StartsWith = [&](std::u16string_view Prefix) {
    if (Target.size() < Prefix.size()) return false;
    for (size_t I = 0; I < Prefix.size(); ++I) {
      char16_t C = Target[I];
      if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C + 32);
      if (C != Prefix[I]) return false;
    }
    return true;
  };
  return StartsWith(u"http://") || StartsWith(u"https://") || StartsWith(u"mailto:") || StartsWith(u"ftp://") ||
         (Target.size() > 1 && Target[0] == u'#');
}

TTextWriter::TTextWriter(const TWriterOptions& Options) : FOptions(Options) {}

TTextWriter::~TTextWriter() = default;

int TTextWriter::Depth(TFrameKind Kind) const {
  return static_cast<int>(std::count_if(FFrames.begin(), FFrames.end(), [&](const TFrame& F) { return F.Kind == Kind; }));
}

// The start hook runs once, lazily. Because Finish also calls Start, even an empty document gets
// both start and end hooks.
void TTextWriter::Start() {
  if (FStarted) return;
  FStarted = true;
  DoDocumentStart();
}

bool TTextWriter::Open() {
  if (FFull || FFinished || FDropped) return false;
  Start();
  return true;
}

// Used for one-character items. When the charge would pass the limit, it sets FFull and charges
// nothing. With MaxLength 10 and FCount 10, Spend(1) fails.
bool TTextWriter::Spend(size_t Chars) {
  if (FOptions.MaxLength == 0) return true;
  if (FCount + Chars > FOptions.MaxLength) {
    FFull = true;
    return false;
  }
  FCount += Chars;
  return true;
}

// The link is closed before the style, the reverse of the order ApplyInline opens them, so link
// markup stays nested inside style markup.
void TTextWriter::CloseInline() {
  if (FLinkOpen) {
    DoLinkEnd();
    FLinkOpen = false;
  }
  if (FAppliedStyle) {
    DoStyleChange(FAppliedStyle, 0);
    FAppliedStyle = 0;
  }
}

void TTextWriter::ApplyInline() {
  bool LinkChange = FLinkOpen != FLinkWanted;
  // Any style change first closes an open link, which then reopens after the new style. A style
  // change inside a link therefore splits it into pieces instead of crossing the markup.
  if (FAppliedStyle != FWantedStyle || LinkChange) {
    if (FLinkOpen) {
      DoLinkEnd();
      FLinkOpen = false;
    }
    if (FAppliedStyle != FWantedStyle) {
      DoStyleChange(FAppliedStyle, FWantedStyle);
      FAppliedStyle = FWantedStyle;
    }
  }
  if (FLinkWanted && !FLinkOpen) {
    DoLinkStart(FWantedLink);
    FLinkOpen = true;
  }
}

// Inline state is closed before the block ends so no markup crosses a block boundary. The wanted
// style survives and is reapplied in the next block.
void TTextWriter::CloseBlock() {
  if (!FBlockOpen) return;
  CloseInline();
  FBlockOpen = false;
  DoBlockEnd(FBlock);
}

void TTextWriter::PopFrame() {
  CloseBlock();
  TFrameKind Kind = FFrames.back().Kind;
  FFrames.pop_back();
  switch (Kind) {
    case fkTable: DoTableEnd(); break;
    case fkRow: DoRowEnd(); break;
    case fkCell: DoCellEnd(); break;
    case fkNote: DoNoteEnd(); break;
  }
}

// Closes the innermost open frame of Kind and everything inside it; a
// table, row or cell is looked for only up to the nearest note, and a row
// or cell only up to the nearest table (an end belongs to its own table).
void TTextWriter::CloseTo(TFrameKind Kind) {
  // An end with no matching frame in reach changes nothing. With frames table, row, cell, note, an
  // EndCell stops at the note and closes nothing.
  for (size_t I = FFrames.size(); I-- > 0;) {
    TFrameKind K = FFrames[I].Kind;
    if (K == Kind) {
      while (FFrames.size() > I) PopFrame();
      return;
    }
    if (K == fkNote && Kind != fkNote) return;
    if (K == fkTable && (Kind == fkRow || Kind == fkCell)) return;
    if (K == fkRow && Kind == fkCell) return;
  }
}

// Makes the innermost frame a place for blocks: inside a table or row an
// implicit row and cell open.
void TTextWriter::EnsureCellContext() {
  // At the top level, or inside a cell or note, blocks can open directly.
  if (FFrames.empty()) return;
  if (FFrames.back().Kind == fkTable) {
    FFrames.push_back({fkRow});
    DoRowStart();
  }
  if (FFrames.back().Kind == fkRow) {
    FFrames.push_back({fkCell});
    DoCellStart(1, 1);
  }
}

void TTextWriter::BeginBlock(TBlockInfo&& Block) {
  if (!Open()) return;
  // Blocks never nest, so any open block is closed first.
  CloseBlock();
  EnsureCellContext();
  FBlock = std::move(Block);
  FBlockOpen = true;
  DoBlockStart(FBlock);
}

void TTextWriter::EnsureBlock() {
  // Inline content arriving outside a block opens a plain paragraph for it.
  if (!FBlockOpen) BeginBlock(TBlockInfo{});
}

void TTextWriter::BeginPart(TDocumentPart Part) {
  // Announcing the current part again is ignored. A real switch unwinds every frame first.
  if (!Open() || Part == FPart) return;
  while (!FFrames.empty()) PopFrame();
  CloseBlock();
  if (FOptions.BodyOnly) {
    FDropped = true;  // parts come after the body: the rest is left out
    return;
  }
  // The body has no part hooks; only secondary parts get a start and an end.
  if (FPart != dpBody) DoPartEnd(FPart);
  FPart = Part;
  FPage = 0;  // a part's pages are its own
  FPageSeen = false;
  // Style and link wishes are reset so formatting does not carry from one part into the next.
  FWantedStyle = 0;
  FLinkWanted = false;
  if (Part != dpBody) DoPartStart(Part);
}

void TTextWriter::BeginPage(int Number) {
  if (!Open()) return;
  int Previous = FPage;
  FPage = Number;
  // The first page met in a part only records its number. BeginPage(1), BeginPage(1), BeginPage(2)
  // yields one DoPageBreak(2).
  if (!FPageSeen) {
    FPageSeen = true;
    return;
  }
  // Inside frames or outside the body the number is still recorded. A later page with the same
  // number therefore adds no break.
  if (Number == Previous || !FFrames.empty() || FPart != dpBody) return;
  CloseBlock();
  DoPageBreak(Number);
}

void TTextWriter::BeginParagraph() { BeginBlock(TBlockInfo{}); }

void TTextWriter::BeginHeading(int Level) { BeginHeadingBlock(Level, false); }
void TTextWriter::BeginCaption(int Level) { BeginHeadingBlock(Level, true); }

void TTextWriter::BeginHeadingBlock(int Level, bool Caption) {
  TBlockInfo B;
  B.Kind = bkHeading;
  B.Level = std::clamp(Level, 1, 6);
  B.Caption = Caption;
  BeginBlock(std::move(B));
}

void TTextWriter::BeginListItem(int Level, bool Ordered, std::u16string_view Marker) {
  TBlockInfo B;
  B.Kind = bkListItem;
  // Heading levels are clamped to 1..6 and list levels to 1..9. Markers and note labels are cut to
  // 32 code units.
  B.Level = std::clamp(Level, 1, 9);
  B.Ordered = Ordered;
  B.Marker.assign(Marker.substr(0, 32));
  BeginBlock(std::move(B));
}

void TTextWriter::EndParagraph() {
  // Once full or dropped, the block stays open until Finish closes it, so the output stays
  // well-formed.
  if (!FFull && !FDropped) CloseBlock();
}

void TTextWriter::BeginTable() {
  if (!Open()) return;
  CloseBlock();
  // A table met inside a table or row gets an implicit row and cell to live in.
  EnsureCellContext();
  FFrames.push_back({fkTable});
  DoTableStart();
}

void TTextWriter::EndTable() {
  if (!FFull && !FDropped) CloseTo(fkTable);
}

void TTextWriter::BeginRow() {
  if (!Open()) return;
  CloseBlock();
  if (!FFrames.empty() && FFrames.back().Kind == fkCell) CloseTo(fkRow);  // a row ends the open one
  if (!FFrames.empty() && FFrames.back().Kind == fkRow) PopFrame();
  // A row outside any table opens an implicit table.
  if (FFrames.empty() || FFrames.back().Kind != fkTable) {
    FFrames.push_back({fkTable});
    DoTableStart();
  }
  FFrames.push_back({fkRow});
  DoRowStart();
}

void TTextWriter::EndRow() {
  if (!FFull && !FDropped) CloseTo(fkRow);
}

void TTextWriter::BeginCell(int ColSpan, int RowSpan) {
  if (!Open()) return;
  CloseBlock();
  if (!FFrames.empty() && FFrames.back().Kind == fkCell) PopFrame();
  // A cell outside any row or table gets an implicit table, and a table without a row gets an
  // implicit row.
  if (FFrames.empty() || (FFrames.back().Kind != fkRow && FFrames.back().Kind != fkTable)) {
    FFrames.push_back({fkTable});
    DoTableStart();
  }
  if (FFrames.back().Kind == fkTable) {
    FFrames.push_back({fkRow});
    DoRowStart();
  }
  FFrames.push_back({fkCell});
  // Spans are clamped so writers never see 0, negative or huge values.
  DoCellStart(std::clamp(ColSpan, 1, 1000), std::clamp(RowSpan, 1, 65534));
}

void TTextWriter::EndCell() {
  if (!FFull && !FDropped) CloseTo(fkCell);
}

void TTextWriter::BeginNote(std::u16string_view Label) {
  if (!Open()) return;
  CloseBlock();
  EnsureCellContext();
  FFrames.push_back({fkNote});
  DoNoteStart(Label.substr(0, 32));
}

void TTextWriter::EndNote() {
  if (!FFull && !FDropped) CloseTo(fkNote);
}

void TTextWriter::Text(std::u16string_view Text) {
  // Content of a hidden caption is dropped before any budget is spent.
  if (Text.empty() || !Open() || InHiddenCaption()) return;
  if (FOptions.MaxLength) {
    // Count code points; cut before the one that does not fit.
    size_t Chars = 0, Cut = 0;
    // Room cannot underflow, because Open fails once FCount reaches MaxLength.
    size_t Room = FOptions.MaxLength - FCount;
    for (size_t I = 0; I < Text.size(); ++I) {
      // The low half of a surrogate pair is not counted, and a counted high half takes its partner
      // into the cut. With Room 2 and units a, D83D, DE00, b, the cut keeps three units and counts
      // 2.
      if (Text[I] >= 0xDC00 && Text[I] <= 0xDFFF && I > 0 && Text[I - 1] >= 0xD800 && Text[I - 1] <= 0xDBFF)
        continue;
      if (Chars == Room) break;
      ++Chars;
      Cut = I + 1;
      if (Text[I] >= 0xD800 && Text[I] <= 0xDBFF && I + 1 < Text.size()) Cut = I + 2;
    }
    Text = Text.substr(0, Cut);
    FCount += Chars;
    // Room 0 leaves nothing, which marks the writer full without writing.
    if (Text.empty()) {
      FFull = true;
      return;
    }
  }
  EnsureBlock();
  ApplyInline();
  DoText(Text);
  // Reaching the limit exactly marks it full, so every later event is dropped.
  if (FOptions.MaxLength && FCount >= FOptions.MaxLength) FFull = true;
}

void TTextWriter::LineBreak() {
  // A line break does not apply pending style or link changes; a tab does.
  if (!Open() || InHiddenCaption() || !Spend(1)) return;
  EnsureBlock();
  DoLineBreak();
  if (FOptions.MaxLength && FCount >= FOptions.MaxLength) FFull = true;
}

void TTextWriter::Tab() {
  if (!Open() || InHiddenCaption() || !Spend(1)) return;
  EnsureBlock();
  ApplyInline();
  DoTab();
  if (FOptions.MaxLength && FCount >= FOptions.MaxLength) FFull = true;
}

void TTextWriter::NoteReference(std::u16string_view Label) {
  // Note references cost nothing of the budget. An open link is closed first so the reference does
  // not fall inside it.
  if (!Open() || Label.empty() || InHiddenCaption()) return;
  EnsureBlock();
  if (FLinkOpen) {
    DoLinkEnd();
    FLinkOpen = false;
  }
  DoNoteReference(Label.substr(0, 32));
}

// Only the low five bits are kept. They take effect at the next text or tab.
void TTextWriter::SetStyle(uint8_t Styles) { FWantedStyle = Styles & 31; }

void TTextWriter::BeginLink(std::u16string_view Target) {
  // Up to 2048 units are kept, but safety is judged on the full target.
  FWantedLink.assign(Target.substr(0, 2048));
  FLinkWanted = SafeLinkTarget(Target);  // other targets stay plain text
  // An open link is closed now; the new link opens at the next text.
  if (FLinkOpen) {  // a link right after another
    DoLinkEnd();
    FLinkOpen = false;
  }
}

void TTextWriter::EndLink() {
  FLinkWanted = false;
  if (FLinkOpen && !FFull && !FDropped) {
    DoLinkEnd();
    FLinkOpen = false;
  }
}

std::string TTextWriter::Finish() {
  if (FFinished) return std::move(FOut);
  Start();
  while (!FFrames.empty()) PopFrame();
  CloseBlock();
  if (FPart != dpBody) DoPartEnd(FPart);
  FFinished = true;
  DoDocumentEnd();
  return std::move(FOut);
}

// Any form not listed falls back to plain text.
std::unique_ptr<TTextWriter> CreateWriter(TOutputForm Form, const TWriterOptions& Options) {
  switch (Form) {
    case ofRTF: return NewRTFWriter(Options);
    case ofHTML: return NewHTMLWriter(Options);
    case ofMarkdown: return NewMarkdownWriter(Options);
    case ofBlocks: return NewBlocksWriter(Options);
    default: return NewPlainWriter(Options);
  }
}

void AppendEmbeddedOutput(std::string& Out, TOutputForm Form, std::string_view Path, std::string_view Child,
                          std::string_view Prefix) {
  // For framed forms an empty Out first becomes an empty document, so the child has a container to
  // join.
  if (Out.empty() && (Form == ofRTF || Form == ofHTML || Form == ofBlocks)) Out = CreateWriter(Form, {})->Finish();
  switch (Form) {
    case ofRTF:
      // A false result falls through to the plain separator below; Markdown always returns.
      if (AppendEmbeddedRTF(Out, Path, Child)) return;
      break;
    case ofHTML:
      if (AppendEmbeddedHTML(Out, Path, Child, Prefix)) return;
      break;
    case ofMarkdown: AppendEmbeddedMarkdown(Out, Path, Child, Prefix); return;
    case ofBlocks:
      if (AppendEmbeddedBlocks(Out, Path, Child)) return;
      break;
    default: break;
  }
  // Plain text, and whatever is not a document of these writers: after it.
  if (!Out.empty() && Out.back() != '\n') Out.push_back('\n');
  if (!Out.empty()) Out.push_back('\n');
  Out += "==> ";
  Out += Path;
  Out += " <==\n";
  Out += Child;
}

}  // namespace docsift
