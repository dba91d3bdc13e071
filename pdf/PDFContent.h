// The content-stream interpreter for text: it tracks the graphics state
// (CTM through cm, q and Q), the text state (Tc, Tw, Tz, TL, Ts, Tf, Tr) and
// the text and line matrices (BT, Tm, Td, TD, T*, ' and "), advances every
// glyph by its font width and TJ displacements, and hands each glyph with
// its page position and size to a TQDPDFTextLayout. Form XObjects run with
// their own resources and /Matrix; marked content with /ActualText replaces
// the glyphs it covers by its text. Each shown string also becomes a text
// item of the page.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/PDFObjects.h"
#include "pdf/PDFPages.h"
#include "pdf/PDFTextLayout.h"

namespace docsift {

class TPDFFile;
class TQDPDFFont;
class TQDPDFFonts;

class TQDPDFContentParser {
public:
  // BaseCTM maps user space to the upright page (the page's rotation and
  // crop-box origin are folded in); ItemCTM maps it to item positions
  // (unrotated, from the crop box's top left corner, y downwards).
  TQDPDFContentParser(TPDFFile& File, TQDPDFFonts& Fonts, TQDPDFPage& Page, TQDPDFTextLayout& Layout,
                      const TQDPDFPageOptions& Options, TQDPDFWorkBudget& Budget);
  ~TQDPDFContentParser();
  void SetBaseMatrix(const double M[6]);
  void SetItemMatrix(const double M[6]);
  // Interprets Content with Resources (a dictionary, or null).
  void Run(std::string_view Content, const TPDFObject& Resources);
  // Interprets the next part of the same content (a page's /Contents array):
  // the graphics and text state go on from the previous part.
  void RunPart(std::string_view Content, const TPDFObject& Resources);
  // Where the last part's unfinished statement begins (operands without
  // their operator yet, a token cut by the end of the part): the caller
  // puts these bytes in front of the next part.
  size_t TailStart() const { return FTailStart; }

private:
  struct TState {
    double CTM[6] = {1, 0, 0, 1, 0, 0};
    TQDPDFFont* Font = nullptr;
    std::string FontName;
    double FontSize = 0, Tc = 0, Tw = 0, Th = 1, TL = 0, Ts = 0;
    int Tr = 0;
  };
  struct TMarked {
    bool HasActualText = false;
    WideString ActualText;
    bool Seen = false;
    double X0 = 0, Y0 = 0, X1 = 0, Y1 = 0, Size = 0, Space = 0;
    int Rotation = 0;
    bool Bold = true;  // every glyph of the span
  };

  void Interpret(std::string_view Content, const TPDFObject& Resources, int Depth);
  void BeginRun();
  void EndRun();
  void ShowText(const ByteString& S);
  void ShowArray(const TPDFArray& A);
  void SetFont(const TPDFObject& Resources, const std::string& Name, double Size);
  void DoXObject(const TPDFObject& Resources, const std::string& Name, int Depth);
  void BeginMarked(const TPDFObject& Resources, const std::vector<TPDFObject>& Ops);
  void EndMarked();
  void NewLine(double Tx, double Ty);
  TQDPDFFont* DefaultFont();

  TPDFFile& FFile;
  TQDPDFFonts& FFonts;
  TQDPDFPage& FPage;
  TQDPDFTextLayout& FLayout;
  const TQDPDFPageOptions& FOptions;
  TQDPDFWorkBudget& FBudget;
  size_t FFormCalls = 0;
  double FBase[6] = {1, 0, 0, 1, 0, 0};
  double FItemM[6] = {1, 0, 0, 1, 0, 0};
  TState FState;
  std::vector<TState> FStack;
  double FTm[6] = {1, 0, 0, 1, 0, 0}, FTlm[6] = {1, 0, 0, 1, 0, 0};
  bool FFirstInBlock = true;
  std::vector<TMarked> FMarked;
  int FActualDepth = -1;  // index in FMarked of the span whose ActualText is in force
  std::vector<int> FFormStack;
  WideString FGlyphText, FRunText;
  TQDPDFItemText* FRunItem = nullptr;
  std::unique_ptr<TQDPDFFont> FDefaultFont;
  // The last strings shown (start position, font, bytes): the same string
  // shown again where it already stands adds no glyphs (text repeated on
  // top of itself, thousands of times in hostile files).
  struct TShown {
    double Tm[6] = {}, CTM[6] = {}, Params[5] = {};
    const TQDPDFFont* Font = nullptr;
    size_t Hash = 0, Size = 0;
    double D4 = 0, D5 = 0;  // how far the string moved the pen
  };
  TShown FShown[8];
  size_t FTailStart = 0;
  size_t FShownNext = 0;
};

}  // namespace docsift
