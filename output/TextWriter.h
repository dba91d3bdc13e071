// The base of every output writer: takes the structure sink's events,
// repairs their nesting (text outside a block, a cell outside a row, a part
// starting inside a table) and hands the writer a well-nested stream
// through the protected hooks. It also keeps the character budget: only
// document characters count (text, tabs, line breaks), never markup; once
// the budget is spent every further event is dropped, and Finish closes
// what is open, so a cut output stays well-formed.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/CodePage.h"
#include "framework/DocumentSink.h"

namespace docsift {

enum TOutputForm : uint8_t { ofPlain, ofRTF, ofHTML, ofMarkdown, ofBlocks };

struct TWriterOptions {
  WideString Title;       // the document's title (HTML <title>, RTF \title)
  size_t MaxLength = 0;   // document characters to write, 0 = all
  bool BodyOnly = false;  // leave out the secondary parts
};

enum TBlockKind : uint8_t { bkParagraph, bkHeading, bkListItem };

struct TBlockInfo {
  TBlockKind Kind = bkParagraph;
  int Level = 0;         // heading 1..6, list item 1..
  bool Ordered = false;  // list items
  WideString Marker;     // list items: as the document shows it
  bool Caption = false;  // headings: names the table after it (BeginCaption)
};

class TTextWriter : public TDocumentSink {
public:
  explicit TTextWriter(const TWriterOptions& Options);
  ~TTextWriter() override;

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

  // Closes everything still open and returns the output (UTF-8).
  std::string Finish();
  // The title may be set until Finish (readers find it after the text).
  void SetTitle(const WideString& Title) { FOptions.Title = Title; }
  // True once the character budget is spent.
  bool Full() const { return FFull; }

protected:
  enum TFrameKind : uint8_t { fkTable, fkRow, fkCell, fkNote };

  // Hooks, called in well-nested order. Blocks never nest; tables, rows and
  // cells nest as tables do; notes may open anywhere a block may.
  // The title is final only at the end: writers that show it write their
  // head in DoDocumentEnd.
  virtual void DoDocumentStart() {}
  virtual void DoDocumentEnd() {}
  virtual void DoPartStart(TDocumentPart Part) {}
  virtual void DoPartEnd(TDocumentPart Part) {}
  // Between blocks, outside tables and notes, for pages after the first
  // met (Number is the page's own number).
  virtual void DoPageBreak(int Number) {}
  // False for a form that leaves captions out: their content reaches no
  // hook and costs nothing of the character budget (the block's start and
  // end still do, with Block.Caption set).
  virtual bool ShowsCaptions() const { return true; }
  virtual void DoBlockStart(const TBlockInfo& Block) = 0;
  virtual void DoBlockEnd(const TBlockInfo& Block) = 0;
  virtual void DoTableStart() {}
  virtual void DoTableEnd() {}
  virtual void DoRowStart() {}
  virtual void DoRowEnd() {}
  virtual void DoCellStart(int ColSpan, int RowSpan) {}
  virtual void DoCellEnd() {}
  virtual void DoNoteStart(std::u16string_view Label) {}
  virtual void DoNoteEnd() {}
  // Inline, always inside a block.
  virtual void DoText(std::u16string_view Text) = 0;
  virtual void DoLineBreak() { DoText(u"\n"); }
  virtual void DoTab() { DoText(u"\t"); }
  virtual void DoNoteReference(std::u16string_view Label) {}
  virtual void DoStyleChange(uint8_t From, uint8_t To) {}
  virtual void DoLinkStart(std::u16string_view Target) {}
  virtual void DoLinkEnd() {}

  // The state the hooks may consult.
  TDocumentPart Part() const { return FPart; }
  int Page() const { return FPage; }
  int Depth(TFrameKind Kind) const;  // open frames of this kind
  bool InNote() const { return Depth(fkNote) > 0; }
  bool InTable() const { return Depth(fkTable) > 0; }
  const WideString& Title() const { return FOptions.Title; }

  std::string FOut;

private:
  struct TFrame {
    TFrameKind Kind;
  };
  void Start();
  bool Open();  // false once full: the event is dropped
  void CloseBlock();
  void CloseInline();
  void ApplyInline();
  void EnsureBlock();
  void EnsureCellContext();
  void PopFrame();
  void CloseTo(TFrameKind Kind);
  void BeginBlock(TBlockInfo&& Block);
  void BeginHeadingBlock(int Level, bool Caption);
  bool InHiddenCaption() const { return FBlockOpen && FBlock.Caption && !ShowsCaptions(); }
  bool Spend(size_t Chars);

  TWriterOptions FOptions;
  std::vector<TFrame> FFrames;
  TBlockInfo FBlock;
  bool FStarted = false, FFinished = false, FFull = false, FBlockOpen = false, FDropped = false;
  TDocumentPart FPart = dpBody;
  int FPage = 0;
  bool FPageSeen = false;
  size_t FCount = 0;
  uint8_t FWantedStyle = 0, FAppliedStyle = 0;
  WideString FWantedLink;
  bool FLinkWanted = false, FLinkOpen = false;
};

// A writer for the form.
std::unique_ptr<TTextWriter> CreateWriter(TOutputForm Form, const TWriterOptions& Options);

// Takes an embedded document's output Child (the same form, made by these
// writers) into the document in Out, at its end, after a line naming Path:
// HTML as a <section class="embedded"> of the one body, RTF as paragraphs
// of the one group (its header and footer groups as paragraphs), blocks as
// elements of the one array carrying "embedded": Path, Markdown with the
// child's footnote labels made its own (prefix Prefix), plain text as it
// is. Note ids in HTML also get the prefix.
void AppendEmbeddedOutput(std::string& Out, TOutputForm Form, std::string_view Path, std::string_view Child,
                          std::string_view Prefix);

// UTF-16 to UTF-8 for output (framework/CodePage.h, AppendUtf8).
inline void AppendOutputUtf8(std::string& Out, std::u16string_view Text) { AppendUtf8(Out, Text, true); }

// Link targets that are safe to follow: web and mail addresses and
// fragments; anything else (scripts, local files) is left unlinked.
bool SafeLinkTarget(std::u16string_view Target);

}  // namespace docsift
