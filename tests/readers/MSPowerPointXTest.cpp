#include <gtest/gtest.h>

#include "archive/DetectProbe.h"
#include "design/MSWordReg.h"
#include "framework/Exception.h"
#include "readers/MSPowerPointX.h"
#include "support/CompoundFileBuilder.h"
#include "support/SlideBuilders.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"

using namespace docsift;
using namespace docsift::test;

namespace {

struct TLoaded {
  std::unique_ptr<TMSPowerPointXDocument> Doc = std::make_unique<TMSPowerPointXDocument>();
  std::string Text() const { return Joined(Doc->Text()); }
  std::string Notes() const { return Joined(Doc->NotesText()); }
};

TLoaded Load(const std::string& Bytes, TQDWParseItems Items = {wpiText, wpiSummaryInformation}) {
  TLoaded L;
  L.Doc->SetParseItems(Items);
  TMemoryStream S(Bytes);
  L.Doc->LoadFromStream(S);
  return L;
}

std::string Bullet(int Lvl) { return "<a:pPr lvl=\"" + std::to_string(Lvl) + "\"/>"; }

}  // namespace

TEST(PowerPointX, SlidesInListOrderWithTitlesAndShapesInReadingOrder) {
  TPptxSlide Cover;
  Cover.Shapes = PptxShape("subTitle", 100, 3000000, PptxPara("Subtitle below")) +
                 PptxShape("ctrTitle", 100, 2000000, PptxPara("Deck title"));
  TPptxSlide Content;
  // Two columns at the same height read left to right, then the box below;
  // the title comes first wherever it is drawn.
  Content.Shapes = PptxShape("", 5000000, 1500000, PptxPara("right column")) +
                   PptxShape("", 100, 1600000, PptxPara("left column")) +
                   PptxShape("", 100, 5000000, PptxPara("footnote box")) +
                   PptxShape("title", 100, 9000000, PptxPara("Agenda"));
  TPptxSlide Hidden;
  Hidden.SlideAttrs = " show=\"0\"";
  Hidden.Shapes = PptxShape("title", 0, 0, PptxPara("Hidden slide"));
  // Written as slide1..3, listed as 2, 1, 3: the list decides.
  std::string File = MakePptx({Content, Cover, Hidden}, {2, 1, 3});
  TLoaded L = Load(File);
  // Each slide after the first starts on a new page (a form feed).
  EXPECT_EQ(L.Text(), "Deck title\nSubtitle below\n\fAgenda\nleft column\nright column\nfootnote box");
  EXPECT_EQ(L.Doc->DocumentPageCount(), 3);
  EXPECT_EQ(Load(File, {wpiText, wpiHiddenText}).Text(),
            "Deck title\nSubtitle below\n\fAgenda\nleft column\nright column\nfootnote box\n\fHidden slide");
}

TEST(PowerPointX, BulletsLevelsAndNumbering) {
  TPptxSlide S;
  S.Shapes = PptxShape("-", 0, 100, PptxPara("first") + PptxPara("nested", Bullet(1)) +
                                        PptxPara("no bullet", "<a:pPr><a:buNone/></a:pPr>") +
                                        PptxPara("star", "<a:pPr><a:buChar char=\"*\"/></a:pPr>") +
                                        PptxPara("wing", "<a:pPr><a:buFont typeface=\"Wingdings\"/><a:buChar char=\"&#xA7;\"/></a:pPr>")) +
             PptxShape("", 0, 5000, PptxPara("one", "<a:pPr><a:buAutoNum type=\"arabicPeriod\"/></a:pPr>") +
                                      PptxPara("two", "<a:pPr><a:buAutoNum type=\"arabicPeriod\"/></a:pPr>") +
                                      PptxPara("sub", "<a:pPr lvl=\"1\"><a:buAutoNum type=\"alphaLcParenR\"/></a:pPr>") +
                                      PptxPara("three", "<a:pPr><a:buAutoNum type=\"arabicPeriod\"/></a:pPr>") +
                                      PptxPara("roman", "<a:pPr><a:buAutoNum type=\"romanUcPeriod\" startAt=\"4\"/></a:pPr>") +
                                      PptxPara("plain text box"));
  EXPECT_EQ(Load(MakePptx({S})).Text(),
            "\xE2\x80\xA2 first\n\xE2\x80\xA2 nested\nno bullet\n* star\n\xE2\x80\xA2 wing\n"
            "1. one\n2. two\na) sub\n3. three\nIV. roman\nplain text box");
}

TEST(PowerPointX, AutoNumberMarkers) {
  const struct {
    const char* Scheme;
    int N;
    const char16_t* Marker;
  } Cases[] = {
      {"arabicPeriod", 12, u"12."}, {"arabicParenR", 3, u"3)"},   {"arabicParenBoth", 2, u"(2)"},
      {"arabicPlain", 7, u"7"},     {"alphaUcPeriod", 28, u"BB."}, {"alphaLcParenBoth", 1, u"(a)"},
      {"romanLcPeriod", 14, u"xiv."}, {"romanUcParenR", 1999, u"MCMXCIX)"}, {"unknownScheme", 5, u"5."},
  };
  for (const auto& C : Cases) EXPECT_EQ(Utf8(AutoNumberMarker(C.Scheme, C.N)), Utf8(C.Marker)) << C.Scheme;
}

TEST(PowerPointX, PlaceholdersTakeTheirLayoutPositionAndFootersLeaveTheBody) {
  TPptxSlide S;
  // The body placeholder has no offset: its layout puts it above the text box.
  S.Layout = PptxShape("body", 0, 1000, PptxPara("layout prompt text"), 1) +
             PptxShape("title", 0, 0, PptxPara("layout title"));
  S.Shapes = PptxShape("", 0, 4000, PptxPara("text box")) + PptxShape("body", -1, 0, PptxPara("from layout"), 1) +
             PptxShape("ftr", 0, 9000, PptxPara("Company confidential")) +
             PptxShape("sldNum", 0, 9000, "<a:p><a:fld type=\"slidenum\"><a:t>1</a:t></a:fld></a:p>");
  TPptxSlide Second = S;
  TLoaded L = Load(MakePptx({S, Second}));
  EXPECT_EQ(L.Text(), "\xE2\x80\xA2 from layout\ntext box\n\f\xE2\x80\xA2 from layout\ntext box");
  EXPECT_EQ(Joined(L.Doc->FootersText()), "Company confidential\n1");
}

TEST(PowerPointX, TablesGroupsAndSmartArt) {
  auto Cell = [](const std::string& Text, const std::string& Attrs = "") {
    return "<a:tc" + Attrs + "><a:txBody><a:bodyPr/>" + PptxPara(Text) + "</a:txBody><a:tcPr/></a:tc>";
  };
  std::string Table =
      "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"4\" name=\"t\"/><p:cNvGraphicFramePr/><p:nvPr/>"
      "</p:nvGraphicFramePr><p:xfrm><a:off x=\"0\" y=\"2000\"/><a:ext cx=\"1\" cy=\"1\"/></p:xfrm><a:graphic>"
      "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/table\"><a:tbl><a:tblGrid/>"
      "<a:tr h=\"1\">" + Cell("Wide", " gridSpan=\"2\"") + Cell("", " hMerge=\"1\"") + Cell("C") + "</a:tr>"
      "<a:tr h=\"1\">" + Cell("a") + Cell("b &amp; c") + Cell("d") + "</a:tr></a:tbl></a:graphicData></a:graphic>"
      "</p:graphicFrame>";
  std::string Group =
      "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"5\" name=\"g\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr>"
      "<a:xfrm><a:off x=\"0\" y=\"6000\"/><a:ext cx=\"1\" cy=\"1\"/><a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"1\" "
      "cy=\"1\"/></a:xfrm></p:grpSpPr>" +
      PptxShape("", 0, 900, PptxPara("group lower")) + PptxShape("", 0, 10, PptxPara("group upper")) + "</p:grpSp>";
  std::string Diagram =
      "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"6\" name=\"d\"/><p:cNvGraphicFramePr/><p:nvPr/>"
      "</p:nvGraphicFramePr><p:xfrm><a:off x=\"0\" y=\"8000\"/><a:ext cx=\"1\" cy=\"1\"/></p:xfrm><a:graphic>"
      "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\"><dgm:relIds "
      "xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" r:dm=\"rIdD\" r:lo=\"x\"/>"
      "</a:graphicData></a:graphic></p:graphicFrame>";
  std::string Data =
      "<?xml version=\"1.0\"?><dgm:dataModel xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><dgm:ptLst>"
      "<dgm:pt modelId=\"0\" type=\"doc\"><dgm:t><a:bodyPr/><a:p><a:r><a:t>doc</a:t></a:r></a:p></dgm:t></dgm:pt>"
      "<dgm:pt modelId=\"1\"><dgm:prSet/><dgm:t><a:bodyPr/><a:p><a:r><a:t>President</a:t></a:r></a:p></dgm:t></dgm:pt>"
      "<dgm:pt modelId=\"2\" type=\"parTrans\"><dgm:t><a:p><a:r><a:t>skip</a:t></a:r></a:p></dgm:t></dgm:pt>"
      "<dgm:pt modelId=\"3\"><dgm:t><a:p><a:r><a:t>Manager</a:t></a:r></a:p></dgm:t></dgm:pt>"
      "</dgm:ptLst></dgm:dataModel>";
  TPptxSlide S;
  S.Shapes = Diagram + Group + Table + PptxShape("title", 0, 0, PptxPara("Numbers"));
  S.Rels = {"rIdD|diagramData|../diagrams/data1.xml"};
  S.Parts = {{"ppt/diagrams/data1.xml", Data}};
  EXPECT_EQ(Load(MakePptx({S})).Text(), "Numbers\nWide\tC\na\tb & c\td\ngroup upper\ngroup lower\nPresident\nManager");
}

TEST(PowerPointX, NotesCommentsAndProperties) {
  TPptxSlide S;
  S.Shapes = PptxShape("title", 0, 0, PptxPara("Only slide"));
  S.Notes = PptxShape("sldImg", 0, 0, "") + PptxShape("body", 0, 10, PptxPara("Say hello") + PptxPara("Then go")) +
            PptxShape("sldNum", 0, 20, PptxPara("1"));
  S.Comments = "<p:cm authorId=\"0\" idx=\"1\"><p:pos x=\"1\" y=\"1\"/><p:text>Check &lt;this&gt;</p:text></p:cm>";
  std::string File = MakePptx({S}, {}, "<dc:title>Deck</dc:title><dc:creator>Ann</dc:creator>",
                              "<Slides>1</Slides><Notes>1</Notes><Company>Acme</Company>");
  TLoaded L = Load(File);
  EXPECT_EQ(L.Text(), "Only slide");
  EXPECT_EQ(L.Notes(), "Say hello\nThen go");
  EXPECT_EQ(Joined(L.Doc->CommentsText()), "Check <this>");
  const TQDWordSummaryInformation& P = *L.Doc->SummaryInfo();
  EXPECT_EQ(Utf8(P.Title), "Deck");
  EXPECT_EQ(Utf8(P.Author), "Ann");
  EXPECT_EQ(Utf8(P.Company), "Acme");
  EXPECT_EQ(P.SlideCount, 1);
  EXPECT_EQ(P.NoteCount, 1);
  std::vector<std::string> Names;
  for (const TNamedTextList& T : L.Doc->SecondaryTexts()) Names.push_back(T.Name);
  EXPECT_EQ(Names, (std::vector<std::string>{"notes", "annotations", "footers"}));
}

TEST(PowerPointX, DamageAndRefusals) {
  TPptxSlide S;
  S.Shapes = PptxShape("title", 0, 0, PptxPara("Survivor"));
  // A slide listed but missing: the others are read, with a warning.
  std::string Missing = MakePptx({S}, {1, 2});
  TLoaded L = Load(Missing);
  EXPECT_EQ(L.Text(), "Survivor");
  ASSERT_EQ(L.Doc->Warnings().size(), 1u);
  EXPECT_NE(L.Doc->Warnings()[0].find("missing"), std::string::npos);
  // Unclosed elements of a cut slide: the text read so far is kept.
  TPptxSlide Cut;
  Cut.Shapes = PptxShape("", 0, 0, PptxPara("kept")) + "<p:sp><p:txBody><a:p><a:r><a:t>cut here";
  EXPECT_EQ(Load(MakePptx({Cut})).Text(), "kept\ncut here");

  const struct {
    std::string Name, Bytes;
  } Refused[] = {
      {"no presentation part", MakeZip({{"ppt/slides/slide1.xml", "<p:sld/>"}, {"x", "y"}})},
      {"not a package", "plain text"},
      {"compound file without a package", TCompoundFileBuilder().AddStream("PowerPoint Document", "z").Build().Data},
  };
  for (const auto& C : Refused) EXPECT_THROW(Load(C.Bytes), Exception) << C.Name;
  TCompoundFile Encrypted =
      TCompoundFileBuilder().AddStream("EncryptionInfo", "x").AddStream("EncryptedPackage", "y").Build();
  EXPECT_THROW(Load(Encrypted.Data), EPasswordFailure);
}

TEST(PowerPointX, DetectionAndRegistry) {
  TPptxSlide S;
  S.Shapes = PptxShape("title", 0, 0, PptxPara("x"));
  std::string File = MakePptx({S});
  const TReaderInfo* R = DetectReader(File, "talk.bin");
  ASSERT_NE(R, nullptr);
  EXPECT_EQ(R->Name, "pptx");
  TCompoundFile Encrypted =
      TCompoundFileBuilder().AddStream("EncryptionInfo", "x").AddStream("EncryptedPackage", "y").Build();
  // An encrypted package: the extension tells a presentation from a document.
  EXPECT_EQ(DetectReader(Encrypted.Data, "talk.pptx")->Name, "pptx");
  EXPECT_EQ(DetectReader(Encrypted.Data, "letter.docx")->Name, "docx");
  EXPECT_NE(DetectReader(MakeZip({{"word/document.xml", "<w:document/>"}}), "a.zip")->Name, "pptx");
}

TEST(PowerPointX, HtmlAndRtfForms) {
  TPptxSlide S;
  S.Shapes = PptxShape("title", 0, 0, PptxPara("A &amp; B")) + PptxShape("", 0, 100, PptxPara("x &lt; y"));
  TMSPowerPointXDocument Html;
  Html.SetTextFormating(tfHTML);
  TMemoryStream In(MakePptx({S}));
  Html.LoadFromStream(In);
  std::string Text = Joined(Html.Text());
  EXPECT_NE(Text.find("<h2>A &amp; B</h2>"), std::string::npos) << Text;
  EXPECT_NE(Text.find("<p>x &lt; y</p>"), std::string::npos) << Text;
}

TEST(PowerPointX, GeneratedCorpusLinesInOrder) {
  std::string Corpus = CorpusDir();
  if (Corpus.empty()) GTEST_SKIP() << "no corpus";
  int Read = 0;
  for (const char* Id : {"p01-project-kickoff", "p02-multilingual"}) {
    std::string Base = Corpus + "/generated/" + Id + "/" + Id;
    TLoaded L = Load(ReadFileBytes(Base + ".pptx"));
    // Every truth line is a line of the text (list markers aside), in order.
    std::vector<std::string> Lines;
    for (const WideString& W : L.Doc->Text().Items()) {
      std::string S = Utf8(W);
      if (S.rfind("\f", 0) == 0) S = S.substr(1);  // the next slide
      if (S.rfind("\xE2\x80\xA2 ", 0) == 0) S = S.substr(4);
      if (S.rfind("\xE2\x80\x93 ", 0) == 0) S = S.substr(4);
      Lines.push_back(S);
    }
    std::string Truth = ReadFileBytes(Base + ".truth.txt");
    size_t Next = 0, From = 0;
    while (From < Truth.size()) {
      size_t End = Truth.find('\n', From);
      std::string Line = Truth.substr(From, End == std::string::npos ? std::string::npos : End - From);
      From = End == std::string::npos ? Truth.size() : End + 1;
      if (Line.empty()) continue;
      while (Next < Lines.size() && Lines[Next] != Line) ++Next;
      ASSERT_LT(Next, Lines.size()) << Id << ": " << Line;
    }
    std::string Notes = ReadFileBytes(Base + ".notes.txt");
    while (!Notes.empty() && Notes.back() == '\n') Notes.pop_back();
    EXPECT_EQ(L.Notes(), Notes) << Id;
    ++Read;
  }
  EXPECT_EQ(Read, 2);
}

TEST(PowerPointX, LayoutAndMasterTextBoxesOnceAndTheirPlaceholdersNever) {
  TPptxSlide First;
  First.Shapes = PptxShape("title", 0, 0, PptxPara("One"));
  First.Layout = PptxShape("title", 0, 0, PptxPara("Click to edit the title")) +
                 PptxShape("", 0, 8000, PptxPara("Layout box"));
  First.Master = PptxShape("body", 0, 2000, PptxPara("Click to edit the text")) +
                 PptxShape("", 0, 9000, PptxPara("Master box"));
  // The second slide shares the first one's layout: its boxes are not repeated.
  TPptxSlide Second;
  Second.Shapes = PptxShape("title", 0, 0, PptxPara("Two"));
  Second.Rels = {"rIdL|slideLayout|../slideLayouts/slideLayout1.xml"};
  // A slide that hides the master's shapes; a layout that hides its master's.
  TPptxSlide Third;
  Third.Shapes = PptxShape("title", 0, 0, PptxPara("Three"));
  Third.SlideAttrs = " showMasterSp=\"0\"";
  Third.Layout = PptxShape("", 0, 8000, PptxPara("Third layout box"));
  TPptxSlide Fourth;
  Fourth.Shapes = PptxShape("title", 0, 0, PptxPara("Four"));
  Fourth.LayoutAttrs = " showMasterSp=\"0\"";
  Fourth.Layout = PptxShape("", 0, 8000, PptxPara("Fourth layout box"));
  Fourth.Master = PptxShape("", 0, 9000, PptxPara("Fourth master box"));
  TLoaded L = Load(MakePptx({First, Second, Third, Fourth}));
  EXPECT_EQ(L.Text(), "One\nLayout box\nMaster box\n\fTwo\n\fThree\n\fFour\nFourth layout box");
}
