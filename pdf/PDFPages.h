// The pages of a PDF file and the walk of its page tree. Resources, the
// media box, the crop box and the rotation are inherited from the /Pages
// nodes above a page; each page's content streams are interpreted (see
// PDFContent.h) into items and into its plain text.
#pragma once
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "framework/CodePage.h"
#include "framework/MSWBase.h"
#include "pdf/PDFFonts.h"
#include "pdf/PDFItems.h"
#include "pdf/PDFObjects.h"
#include "pdf/PDFTextLayout.h"

namespace docsift {

class TPDFFile;
class TQDPDFContentParser;

// What the page walk reads besides text, and the bounds of its work (a
// hostile file cannot make it run or grow without end: forms that call
// each other many times, millions of pages sharing one content stream).
struct TQDPDFPageOptions {
  bool LoadImageData = false;             // decode image XObjects into their items
  size_t MaxGlyphsPerPage = 1000000;
  size_t MaxTextItemsPerDocument = 250000;  // text runs kept as items (the text itself is not cut)
  size_t MaxGlyphsPerDocument = 40000000;
  size_t MaxOperatorsPerDocument = 200000000;
  size_t MaxFormCallsPerPage = 20000;
  int MaxFormDepth = 12;
  int MaxPages = 1000000;
  // Pages whose content is interpreted (first page 1; 0 = from the first,
  // to the last): the others are counted with their box but left empty.
  int FirstPage = 0, LastPage = 0;
  bool Wanted(int Number) const { return Number >= FirstPage && (LastPage == 0 || Number <= LastPage); }
};

// The work left for one document; shared by its pages.
struct TQDPDFWorkBudget {
  size_t Glyphs = 0, Operators = 0, TextItems = 0;
  explicit TQDPDFWorkBudget(const TQDPDFPageOptions& O)
      : Glyphs(O.MaxGlyphsPerDocument), Operators(O.MaxOperatorsPerDocument), TextItems(O.MaxTextItemsPerDocument) {}
};

class TQDPDFPage : public TObject {
public:
  TQDPDFItems& Items() { return FItems; }
  const TQDPDFItems& Items() const { return FItems; }
  // The visible box (crop box within the media box): left and bottom edge
  // in PDF units, width and height; and the page's rotation in degrees.
  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int Rotate() const { return FRotate; }
  // The page's text: lines in reading order joined with CR LF.
  const WideString& PlainText() const { return FText; }
  virtual WideString GetPlainText() { return FText; }
  // The same lines with their geometry and role.
  std::vector<TQDPDFTextLine>& TextLines() { return FLines; }
  const std::vector<TQDPDFTextLine>& TextLines() const { return FLines; }
  // The lines of one role joined with CR LF.
  WideString RoleText(TQDPDFLineRole Role) const;
  // Height of the page as displayed (after /Rotate).
  double DisplayHeight() const { return (FRotate == 90 || FRotate == 270) ? FBox[2] - FBox[0] : FBox[3] - FBox[1]; }

  // Interprets the content stream Content with the page's Resources and
  // sets the plain text.
  void ParseContents(TPDFFile& File, TQDPDFFonts& Fonts, const TPDFObject& Resources, std::string_view Content,
                     const TQDPDFPageOptions& Options = {}, TQDPDFWorkBudget* Budget = nullptr);
  // The same for the page's /Contents streams: each is decoded, interpreted
  // and freed in turn (the graphics state goes on from one to the next), so
  // a page never holds more than one decoded part.
  void ParseContentStreams(TPDFFile& File, TQDPDFFonts& Fonts, const TPDFObject& Resources,
                           const std::vector<TPDFObject>& Streams, const TQDPDFPageOptions& Options = {},
                           TQDPDFWorkBudget* Budget = nullptr);
  // Sets the page box from a /MediaBox or /CropBox array [llx lly urx ury].
  void SetBox(const double Box[4], int Rotate);

private:
  void Interpret(TPDFFile& File, TQDPDFFonts& Fonts, const TPDFObject& Resources, const TQDPDFPageOptions& Options,
                 TQDPDFWorkBudget* Budget, const std::function<void(TQDPDFContentParser&)>& Run);

public:

  TQDPDFItems FItems;
  int FLeft = 0, FTop = 0, FWidth = 612, FHeight = 792, FRotate = 0;
  double FBox[4] = {0, 0, 612, 792};
  WideString FText;  // the plain text
  std::vector<TQDPDFTextLine> FLines;
};

class TQDPDFPages : public TObject {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TQDPDFPage* GetPage(int Index) const;
  TQDPDFPage* Items(int Index) const { return GetPage(Index); }
  TQDPDFPage* AddPage();
  TQDPDFPage* Add(std::unique_ptr<TQDPDFPage> Page);
  void Clear() { FItems.clear(); }
  // Every page's text, each preceded by CR LF, 20 hyphens and CR LF.
  WideString PlainText() const;
  WideString GetPlainText() const { return PlainText(); }

private:
  std::vector<std::unique_ptr<TQDPDFPage>> FItems;
};

// Walks the page tree of File and appends its pages (interpreted) to Pages.
// OnPage is called after each page; returning false stops the walk.
void ProcessPages(TPDFFile& File, TQDPDFPages& Pages, TQDPDFFonts& Fonts, const TQDPDFPageOptions& Options = {},
                  const std::function<bool(TQDPDFPage&)>& OnPage = {});

}  // namespace docsift
