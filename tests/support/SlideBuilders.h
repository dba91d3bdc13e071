// Small presentations for reader tests, built in memory: PowerPoint XML
// packages from the shape XML the test shows.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace docsift::test {

struct TPptxSlide {
  std::string Shapes;         // the children of p:spTree
  std::string Notes;          // the children of the notes slide's p:spTree ("" = no notes slide)
  std::string Comments;       // the children of p:cmLst ("" = no comment part)
  std::string SlideAttrs;     // attributes of p:sld (show="0")
  std::string Layout;         // the children of the layout's p:spTree ("" = no layout)
  std::string LayoutAttrs;    // attributes of p:sldLayout (showMasterSp="0")
  std::string Master;         // the children of the layout's master's p:spTree ("" = no master)
  std::vector<std::pair<std::string, std::string>> Parts;  // more members (name, content)
  std::vector<std::string> Rels;  // more relationships of the slide, "Id|Type|Target" (short types
                                  // are of the office document namespace)
};

// A text shape: placeholder type (or "" for a text box, "-" for a
// placeholder without a type), offset, and the paragraphs as a:p XML.
std::string PptxShape(const std::string& PhType, long X, long Y, const std::string& Paragraphs, int Idx = -1);
// One paragraph of plain runs: a:p with an optional a:pPr (its XML).
std::string PptxPara(const std::string& Text, const std::string& PPr = "");

// A package: slides written as ppt/slides/slide<N>.xml in the order given,
// listed in presentation.xml in the order Order gives (1-based; empty = as
// written); core properties when Core is not empty.
std::string MakePptx(const std::vector<TPptxSlide>& Slides, std::vector<int> Order = {}, const std::string& Core = "",
                     const std::string& App = "");

}  // namespace docsift::test

namespace docsift::test {

// A PowerPoint 95 file: a "PowerPoint Document" stream of the older record
// format (no user edit) and the "Text_Content" search text (8-bit, CR
// between paragraphs); no search text when it is empty.
std::string MakePpt95(const std::string& SearchText, const std::string& SummaryPropertySet = "");

// PowerPoint 97-2003 files: a compound file with the "PowerPoint Document"
// stream (document container, slide list, slides with drawings, notes,
// persist directory, user edits) and the "Current User" stream.
struct TPptShape {
  int Placement = 0;         // placeholder id (0: no placeholder)
  int TextType = 4;          // text header type (0 title, 1 body, 4 other, 5 centred body, 6 centred title)
  std::u16string Text;       // paragraphs ended by CR; "" = no text
  bool EightBit = false;     // stored as 8-bit characters
  int OutlineRef = -1;       // refers to the slide list's text N instead
  int16_t Top = 0, Left = 0;
  std::vector<uint16_t> Levels;  // indent level of each paragraph (style atom), empty = none
  bool Group = false, Table = false;
  std::vector<TPptShape> Children;  // of a group (child anchors)
};

struct TPptSlide {
  std::vector<TPptShape> Shapes;
  std::vector<std::pair<int, std::u16string>> ListTexts;  // outline texts of the slide list (type, text)
  std::u16string Notes;                                     // "" = no notes page
  std::vector<std::u16string> Comments;
  bool Hidden = false;
  bool MasterShapes = true;  // the master's shapes show on the slide
  bool OwnFooter = false;    // the slide has its own header/footer settings:
  std::u16string Footer;     // its footer text
  bool FooterShown = false;  // and whether it shows
};

class TPptBuilder {
public:
  TPptBuilder& Slide(TPptSlide S) {
    FSlides.push_back(std::move(S));
    return *this;
  }
  // An incremental save that replaces slide Index (0-based) with New.
  TPptBuilder& Revise(size_t Index, TPptSlide New) {
    FRevisions.push_back({Index, std::move(New)});
    return *this;
  }
  // The oldest edit names the newest as its predecessor (a loop).
  TPptBuilder& LoopEdits() {
    FLoop = true;
    return *this;
  }
  TPptBuilder& Password(const std::string& P) {
    FPassword = P;
    return *this;
  }
  TPptBuilder& NoCurrentUser() {
    FNoCurrentUser = true;
    return *this;
  }
  // Changes the document stream before it is stored (damage).
  TPptBuilder& EditStream(std::function<void(std::string&)> Edit) {
    FEditStream = std::move(Edit);
    return *this;
  }
  TPptBuilder& Summary(const std::string& PropertySet) {
    FSummary = PropertySet;
    return *this;
  }
  // The main master's shapes (every slide refers to it).
  TPptBuilder& Master(std::vector<TPptShape> Shapes) {
    FMaster = std::move(Shapes);
    FHasMaster = true;
    return *this;
  }
  // The document's header/footer settings for slides.
  TPptBuilder& Footer(std::u16string Text, bool Shown) {
    FFooter = std::move(Text);
    FFooterShown = Shown;
    FHasFooter = true;
    return *this;
  }
  std::string DocumentStream() const;
  std::string Build() const;

private:
  std::vector<TPptSlide> FSlides;
  std::vector<std::pair<size_t, TPptSlide>> FRevisions;
  bool FLoop = false, FNoCurrentUser = false;
  std::string FPassword, FSummary;
  std::vector<TPptShape> FMaster;
  bool FHasMaster = false, FHasFooter = false, FFooterShown = false;
  std::u16string FFooter;
  std::function<void(std::string&)> FEditStream;
  void Make(std::string& Stream, uint32_t& CurrentEdit) const;
};

}  // namespace docsift::test
