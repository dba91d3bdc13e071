// What the presentation readers share: a slide as the readers see it
// (shapes with their positions and placeholder roles, paragraphs with their
// outline levels and bullets, tables, groups), the reading order of its
// shapes, and one writer that turns slides into the document's text: the
// title as a heading, then the shapes top to bottom and left to right;
// speaker notes, comments and footers in their own parts after the body.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"

namespace docsift {

class TReaderOutput;

// What a placeholder is for; shapes that are no placeholder have srNone.
enum TSlideRole : uint8_t { srNone, srTitle, srSubtitle, srBody, srFooter, srOther };

enum TSlideBullet : int8_t { sbInherit = -1, sbNone = 0, sbChar = 1, sbNumber = 2 };

struct TSlideParagraph {
  WideString Text;  // a line break inside the paragraph is U+000B
  int Level = 1;    // outline level, 1 = top
  TSlideBullet Bullet = sbInherit;
  WideString BulletChar;  // sbChar: the character when the paragraph names one
  std::string NumberScheme;  // sbNumber: "arabicPeriod", "alphaLcParenR", ...
  int StartAt = 1;
  bool SymbolFont = false;  // the bullet character is in a symbol font
};

struct TSlideCell {
  std::vector<TSlideParagraph> Paragraphs;
  int ColSpan = 1, RowSpan = 1;
  bool Merged = false;  // covered by another cell's span
};

struct TSlideShape {
  enum TKind : uint8_t { skText, skGroup, skTable } Kind = skText;
  TSlideRole Role = srNone;
  int64_t X = 0, Y = 0;
  bool HasPosition = false;
  int PlaceholderIndex = -1;  // the placeholder's index where the format numbers them
  std::string DiagramId;      // the relationship of a SmartArt diagram's data
  std::vector<TSlideParagraph> Paragraphs;
  std::vector<std::vector<TSlideCell>> Rows;  // skTable
  std::vector<TSlideShape> Children;          // skGroup
  bool HasText() const;
};

struct TSlide {
  std::vector<TSlideShape> Shapes;
  std::vector<TSlideParagraph> Notes;
  std::vector<WideString> Comments;
  std::vector<WideString> Footers;  // footer texts the slide shows besides its placeholders
  bool Hidden = false;
};

// Shapes in reading order: titles first, then top to bottom; shapes whose
// tops are close (a row of columns) left to right. Groups are ordered inside.
void SortShapes(std::vector<TSlideShape>& Shapes);

// The number or letter an automatic bullet shows for item N (1-based) of a
// scheme ("arabicPeriod" 3 -> "3.", "alphaUcParenR" 2 -> "B)", "romanLcPeriod"
// 4 -> "iv.").
WideString AutoNumberMarker(std::string_view Scheme, int N);

// Base of the presentation readers: the slides' text, the speaker notes,
// comments and slide footers as secondary lists, and the summary record.
class TSlideShowDocument : public TMSWBaseDocument {
public:
  explicit TSlideShowDocument(TComponent* AOwner = nullptr);
  ~TSlideShowDocument() override;

  void ClearInternalLists() override;
  TQDWordSummaryInformation* SummaryInfo() override { return FSummary.get(); }
  std::vector<TNamedTextList> SecondaryTexts() const override;
  int32_t DocumentPageCount() override { return FSlideCount; }
  void SetDocumentPassword(const std::string& Password) override {
    FPassword = Password;
    FHasPassword = true;
  }

  bool ReportsStructure() const override { return true; }

  TWideStrings& NotesText() { return FNotes; }
  TWideStrings& CommentsText() { return FComments; }
  TWideStrings& FootersText() { return FFooters; }

protected:
  // Writing: BeginSlides, one WriteSlide per slide in order, EndSlides
  // (after the summary is read: the title heads RTF and HTML documents).
  void BeginSlides();
  void WriteSlide(TSlide& Slide);
  void EndSlides();
  bool IncludeHidden() const { return FParseItems.Contains(wpiHiddenText); }

  std::unique_ptr<TReaderOutput> FOutput;
  std::vector<std::vector<TSlideParagraph>> FPendingNotes;
  std::vector<WideString> FPendingComments, FPendingFooters;
  std::unique_ptr<TQDWordSummaryInformation> FSummary;
  TWideStrings FNotes, FComments, FFooters;
  std::set<WideString> FFooterSeen;
  int32_t FSlideCount = 0;
  std::string FPassword;
  bool FHasPassword = false;
};

}  // namespace docsift
