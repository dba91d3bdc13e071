// Small presentations for reader tests, built in memory: PowerPoint XML
// packages from the shape XML the test shows.
#pragma once
#include <string>
#include <vector>

namespace docsift::test {

struct TPptxSlide {
  std::string Shapes;         // the children of p:spTree
  std::string Notes;          // the children of the notes slide's p:spTree ("" = no notes slide)
  std::string Comments;       // the children of p:cmLst ("" = no comment part)
  std::string SlideAttrs;     // attributes of p:sld (show="0")
  std::string Layout;         // the children of the layout's p:spTree ("" = no layout)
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
