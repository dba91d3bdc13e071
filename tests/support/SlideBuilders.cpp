#include "support/SlideBuilders.h"

#include "support/ZipBuilder.h"

namespace docsift::test {

namespace {
const char* kNs =
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
const char* kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string Rels(const std::vector<std::string>& Items) {
  std::string S =
      "<?xml version=\"1.0\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const std::string& I : Items) {
    size_t A = I.find('|'), B = I.find('|', A + 1);
    std::string Type = I.substr(A + 1, B - A - 1);
    if (Type.find("://") == std::string::npos) Type = kRelType + Type;
    S += "<Relationship Id=\"" + I.substr(0, A) + "\" Type=\"" + Type + "\" Target=\"" + I.substr(B + 1) + "\"/>";
  }
  return S + "</Relationships>";
}

std::string Tree(const std::string& Root, const std::string& Attrs, const std::string& Shapes) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><p:") + Root + kNs + Attrs +
         "><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
         "<p:grpSpPr/>" +
         Shapes + "</p:spTree></p:cSld></p:" + Root + ">";
}
}  // namespace

std::string PptxPara(const std::string& Text, const std::string& PPr) {
  return "<a:p>" + PPr + "<a:r><a:rPr lang=\"en-US\"/><a:t>" + Text + "</a:t></a:r><a:endParaRPr/></a:p>";
}

std::string PptxShape(const std::string& PhType, long X, long Y, const std::string& Paragraphs, int Idx) {
  std::string Ph;
  if (PhType == "-") Ph = "<p:ph" + (Idx >= 0 ? " idx=\"" + std::to_string(Idx) + "\"" : std::string()) + "/>";
  else if (!PhType.empty())
    Ph = "<p:ph type=\"" + PhType + "\"" + (Idx >= 0 ? " idx=\"" + std::to_string(Idx) + "\"" : std::string()) + "/>";
  std::string Xfrm = X < 0 ? "" : "<a:xfrm><a:off x=\"" + std::to_string(X) + "\" y=\"" + std::to_string(Y) +
                                      "\"/><a:ext cx=\"100\" cy=\"100\"/></a:xfrm>";
  return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>" + Ph +
         "</p:nvPr></p:nvSpPr><p:spPr>" + Xfrm + "<a:prstGeom prst=\"rect\"/></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>" +
         Paragraphs + "</p:txBody></p:sp>";
}

std::string MakePptx(const std::vector<TPptxSlide>& Slides, std::vector<int> Order, const std::string& Core,
                     const std::string& App) {
  if (Order.empty())
    for (size_t I = 1; I <= Slides.size(); ++I) Order.push_back(static_cast<int>(I));
  std::vector<std::pair<std::string, std::string>> M;
  M.push_back({"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"});
  std::vector<std::string> Root = {"rId1|officeDocument|ppt/presentation.xml"};
  if (!Core.empty()) {
    Root.push_back("rId2|http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties|docProps/core.xml");
    M.push_back({"docProps/core.xml",
                 "<?xml version=\"1.0\"?><cp:coreProperties "
                 "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                 "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
                     Core + "</cp:coreProperties>"});
  }
  if (!App.empty())
    M.push_back({"docProps/app.xml", "<?xml version=\"1.0\"?><Properties>" + App + "</Properties>"});
  M.push_back({"_rels/.rels", Rels(Root)});
  std::string List;
  std::vector<std::string> PresRels;
  for (size_t I = 0; I < Order.size(); ++I) {
    std::string Id = "rIdS" + std::to_string(Order[I]);
    List += "<p:sldId id=\"" + std::to_string(256 + I) + "\" r:id=\"" + Id + "\"/>";
  }
  for (size_t I = 1; I <= Slides.size(); ++I)
    PresRels.push_back("rIdS" + std::to_string(I) + "|slide|slides/slide" + std::to_string(I) + ".xml");
  M.push_back({"ppt/presentation.xml", std::string("<?xml version=\"1.0\"?><p:presentation") + kNs +
                                           "><p:sldIdLst>" + List + "</p:sldIdLst></p:presentation>"});
  M.push_back({"ppt/_rels/presentation.xml.rels", Rels(PresRels)});
  for (size_t I = 0; I < Slides.size(); ++I) {
    const TPptxSlide& S = Slides[I];
    std::string N = std::to_string(I + 1);
    M.push_back({"ppt/slides/slide" + N + ".xml", Tree("sld", S.SlideAttrs, S.Shapes)});
    std::vector<std::string> SR = S.Rels;
    if (!S.Layout.empty()) {
      SR.push_back("rIdL|slideLayout|../slideLayouts/slideLayout" + N + ".xml");
      M.push_back({"ppt/slideLayouts/slideLayout" + N + ".xml", Tree("sldLayout", "", S.Layout)});
    }
    if (!S.Notes.empty()) {
      SR.push_back("rIdN|notesSlide|../notesSlides/notesSlide" + N + ".xml");
      M.push_back({"ppt/notesSlides/notesSlide" + N + ".xml", Tree("notes", "", S.Notes)});
    }
    if (!S.Comments.empty()) {
      SR.push_back("rIdC|comments|../comments/comment" + N + ".xml");
      M.push_back({"ppt/comments/comment" + N + ".xml",
                   std::string("<?xml version=\"1.0\"?><p:cmLst") + kNs + ">" + S.Comments + "</p:cmLst>"});
    }
    for (const auto& P : S.Parts) M.push_back(P);
    if (!SR.empty()) M.push_back({"ppt/slides/_rels/slide" + N + ".xml.rels", Rels(SR)});
  }
  return MakeZip(M);
}

}  // namespace docsift::test
