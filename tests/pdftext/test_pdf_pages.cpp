// Pages of a PDF in the output: a form feed between pages in plain text,
// the page number on blocks and HTML page rules, and a range of pages read
// alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/Extract.h"
#include "pdf/QDWPDF.h"
#include "support/PDFBuilder.h"
#include "support/TestSupport.h"

using namespace docsift;
using namespace docsift::test;

namespace {

// Page N holds two lines naming it ("Page N first line", "Page N last
// line", each with its own words, so no line repeats as a running header);
// pages listed in Blank are left empty.
std::string Document(int Pages, std::vector<int> Blank = {}) {
  static const char* const Words[] = {"harbour", "quay", "crane", "buoy", "pier", "dock", "mole", "berth", "tide"};
  std::vector<std::string> Contents;
  for (int P = 1; P <= Pages; ++P) {
    bool Empty = std::find(Blank.begin(), Blank.end(), P) != Blank.end();
    std::string N = std::to_string(P);
    std::string Word = Words[P % 9];
    Contents.push_back(Empty ? std::string()
                             : PDFTextLine(72, 700, 12, "Page " + N + " first line " + Word) +
                                   PDFTextLine(72, 680, 12, "Page " + N + " last line " + Word + " " + Word));
  }
  return PagedPDF(Contents);
}

TExtraction Read(const std::string& Bytes, TOutputForm Form = ofPlain, int32_t First = 0, int32_t Last = 0) {
  TExtractOptions O;
  O.Form = Form;
  O.FirstPage = First;
  O.LastPage = Last;
  O.FileName = "pages.pdf";
  return ExtractBytes(Bytes, O);
}

// The expected text: each line "Page N first/last line" gets its words.
std::string Lines(std::initializer_list<const char*> L) {
  static const char* const Words[] = {"harbour", "quay", "crane", "buoy", "pier", "dock", "mole", "berth", "tide"};
  std::string R;
  for (std::string S : L) {
    size_t P = S.find("Page ");
    std::string Word = Words[std::stoi(S.substr(P + 5)) % 9];
    R += S + " " + Word + (S.find("last") != std::string::npos ? " " + Word : "") + "\n";
  }
  return R;
}

}  // namespace

TEST(PDFPages, PlainTextHasAFormFeedBetweenPages) {
  TExtraction R = Read(Document(3));
  EXPECT_EQ(R.Status, esOk);
  EXPECT_EQ(R.Text, Lines({"Page 1 first line", "Page 1 last line", "\fPage 2 first line", "Page 2 last line",
                           "\fPage 3 first line", "Page 3 last line"}));
  // An empty page keeps its break, as pdftotext writes it; empty pages at
  // the end leave no lone break.
  TExtraction Gap = Read(Document(4, {2, 4}));
  EXPECT_EQ(Gap.Text, Lines({"Page 1 first line", "Page 1 last line", "\f\fPage 3 first line", "Page 3 last line"}));
  EXPECT_EQ(Gap.Pages, 4);
}

TEST(PDFPages, BlocksAndHtmlCarryThePage) {
  TExtraction Blocks = Read(Document(2), ofBlocks);
  EXPECT_NE(Blocks.Text.find("{\"type\":\"paragraph\",\"text\":\"Page 1 last line quay quay\",\"part\":\"body\",\"page\":1}"),
            std::string::npos)
      << Blocks.Text;
  EXPECT_NE(Blocks.Text.find("{\"type\":\"paragraph\",\"text\":\"Page 2 first line crane\",\"part\":\"body\",\"page\":2}"),
            std::string::npos)
      << Blocks.Text;
  TExtraction Html = Read(Document(2), ofHTML);
  size_t Rule = Html.Text.find("<hr class=\"page\" data-page=\"2\">");
  ASSERT_NE(Rule, std::string::npos) << Html.Text;
  EXPECT_LT(Html.Text.find("Page 1 last line"), Rule);
  EXPECT_GT(Html.Text.find("Page 2 first line"), Rule);
}

TEST(PDFPages, ARangeReadsOnlyItsPages) {
  const std::string Doc = Document(5);
  const struct {
    int32_t First, Last;
    std::string Text;
  } Cases[] = {
      {2, 3, Lines({"Page 2 first line", "Page 2 last line", "\fPage 3 first line", "Page 3 last line"})},
      {4, 4, Lines({"Page 4 first line", "Page 4 last line"})},
      {4, 0, Lines({"Page 4 first line", "Page 4 last line", "\fPage 5 first line", "Page 5 last line"})},
      {5, 99, Lines({"Page 5 first line", "Page 5 last line"})},
      {6, 9, ""},
  };
  for (const auto& C : Cases) {
    TExtraction R = Read(Doc, ofPlain, C.First, C.Last);
    EXPECT_EQ(R.Text, C.Text) << C.First << "-" << C.Last;
    EXPECT_EQ(R.Status, C.Text.empty() ? esEmpty : esOk);
    EXPECT_EQ(R.Pages, 5);  // the document's pages, whatever was read
  }
  // Blocks keep the pages' own numbers.
  TExtraction Blocks = Read(Doc, ofBlocks, 3, 3);
  EXPECT_NE(Blocks.Text.find("\"text\":\"Page 3 first line buoy\",\"part\":\"body\",\"page\":3}"), std::string::npos)
      << Blocks.Text;
  EXPECT_EQ(Blocks.Text.find("Page 2"), std::string::npos);
}

TEST(PDFPages, PagesOutsideTheRangeAreNotInterpreted) {
  TQDPDFReader R;
  R.SetPageRange(2, 2);
  std::string Bytes = Document(3);
  auto S = TMemoryStream::View(Bytes);
  R.LoadFromStream(*S);
  ASSERT_EQ(R.Pages().Count(), 3);
  EXPECT_TRUE(R.Pages().Items(0)->TextLines().empty());
  EXPECT_EQ(R.Pages().Items(1)->TextLines().size(), 2u);
  EXPECT_TRUE(R.Pages().Items(2)->TextLines().empty());
}

TEST(PDFPages, PageRangeText) {
  const struct {
    const char* Text;
    bool Ok;
    int32_t First, Last;
  } Cases[] = {
      {"2-5", true, 2, 5}, {"3", true, 3, 3},     {"4-", true, 4, 0},     {"1-1", true, 1, 1},
      {"0-2", false, 0, 0},      {"5-2", false, 0, 0},        {"-3", false, 0, 0},          {"", false, 0, 0},
      {"2-x", false, 0, 0},      {"1 -2", false, 0, 0},       {"9999999999", false, 0, 0},  {"2--3", false, 0, 0},
  };
  for (const auto& C : Cases) {
    int32_t First = -1, Last = -1;
    EXPECT_EQ(ParsePageRange(C.Text, First, Last), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(std::make_pair(First, Last), std::make_pair(C.First, C.Last)) << C.Text;
    }
  }
}

TEST(PDFPages, FormatsWithoutPagesRefuseARange) {
  TExtractOptions O;
  O.FirstPage = 1;
  O.LastPage = 2;
  O.FileName = "notes.txt";
  TExtraction R = ExtractBytes("Plain notes\n", O);
  EXPECT_EQ(R.Status, esUnsupported);
  EXPECT_EQ(R.Message, "a page range was asked for, but text documents have no pages");
  EXPECT_TRUE(R.Text.empty());
}
