// Running headers and footers, footnotes and endnotes of PDF pages: kept
// out of the body text and reported in their own lists.
#include <gtest/gtest.h>

#include <vector>

#include "pdf/QDWPDF.h"
#include "support/PDFBuilder.h"
#include "support/TestSupport.h"

using namespace docsift;
using docsift::test::Joined;
using docsift::test::TPDFBuilder;

namespace {

// One line of text: baseline y, size, text; Rise lifts it (superscripts
// use a smaller size and a rise).
std::string Line(double X, double Y, double Size, const std::string& Text, double Rise = 0) {
  return "BT /F1 " + std::to_string(Size) + " Tf " + std::to_string(Rise) + " Ts " + std::to_string(X) + " " +
         std::to_string(Y) + " Td (" + Text + ") Tj ET\n";
}

// "word" with a superscript mark written against it, on baseline Y.
std::string Cited(double Y, const std::string& Text, const std::string& Mark) {
  // The mark is shown right after the text: it starts where the last glyph ends.
  return "BT /F1 12 Tf 0 Ts 72 " + std::to_string(Y) + " Td (" + Text + ") Tj /F1 7 Tf 4 Ts (" + Mark +
         ") Tj ET\n";
}

// Lines separated by "\n", without blank lines at either end.
std::string Plain(std::string S) {
  std::string R;
  for (char C : S)
    if (C != '\r') R.push_back(C);
  R.erase(0, R.find_first_not_of('\n'));
  R.erase(R.find_last_not_of('\n') + 1);
  return R;
}

struct TDocResult {
  std::string Body;
  std::string Headers, Footers, Footnotes, Endnotes;
};

TDocResult Extract(const std::vector<std::string>& Pages, TMSTextFormating Form = tfPlainText) {
  TPDFBuilder B;
  B.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string Kids;
  for (size_t I = 0; I < Pages.size(); ++I) {
    int Page = 10 + static_cast<int>(I) * 2;
    Kids += std::to_string(Page) + " 0 R ";
    B.Add(Page, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                    std::to_string(Page + 1) + " 0 R >>");
    B.AddStream(Page + 1, "", Pages[I]);
  }
  B.Add(2, "<< /Type /Pages /Kids [" + Kids + "] /Count " + std::to_string(Pages.size()) +
               " /MediaBox [0 0 612 792] >>");
  B.Add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  TQDPDFReader R;
  R.SetTextFormating(Form);
  std::string Bytes = B.Build();
  auto S = TMemoryStream::View(Bytes);
  R.LoadFromStream(*S);
  return {Plain(Joined(R.Text())), Joined(R.HeaderText()), Joined(R.FooterText()), Joined(R.FootnoteText()),
          Joined(R.EndnoteText())};
}

// A page of body text: six lines of 12-point text from the top margin
// down, different on every page.
std::string BodyLines(int Page) {
  static const char* const Words[] = {"harbour", "quay", "crane", "buoy", "pier", "dock", "mole", "berth"};
  std::string C;
  for (int I = 0; I < 6; ++I)
    C += Line(72, 700 - 16 * I, 12, std::string("Text about the ") + Words[(Page * 3 + I) % 8] + " and the " +
                                        Words[(Page + I * 5) % 8] + " " + std::to_string(Page));
  return C;
}

}  // namespace

TEST(PDFRegions, RunningHeadersAndPageNumbersLeaveTheBody) {
  std::vector<std::string> Pages;
  for (int P = 1; P <= 3; ++P)
    Pages.push_back(Line(200, 760, 9, "Harbour report 2023") + BodyLines(P) + Line(300, 40, 9, std::to_string(P)));
  TDocResult R = Extract(Pages);
  EXPECT_EQ(R.Body.find("Harbour"), std::string::npos) << R.Body;
  EXPECT_NE(R.Body.find("Text about the"), std::string::npos);
  for (char D : std::string("123")) EXPECT_EQ(R.Body.find(std::string("\n") + D + "\n"), std::string::npos) << R.Body;
  // Each running line once.
  EXPECT_EQ(R.Headers, "Harbour report 2023");
  EXPECT_EQ(R.Footers, "1");
}

TEST(PDFRegions, LoneMarginLinesOfASinglePage) {
  TDocResult R = Extract({Line(200, 765, 9, "Roads Office - Inspections") + Line(72, 730, 24, "Bridge report") +
                          BodyLines(1) + Line(220, 40, 9, "Confidential")});
  EXPECT_EQ(R.Headers, "Roads Office - Inspections");
  EXPECT_EQ(R.Footers, "Confidential");
  EXPECT_EQ(R.Body.substr(0, 14), "Bridge report\n");
  // A large title at the top stays text.
  TDocResult Title = Extract({Line(72, 760, 24, "Bridge report") + BodyLines(1)});
  EXPECT_EQ(Title.Headers, "");
  EXPECT_EQ(Title.Body.substr(0, 14), "Bridge report\n");
}

TEST(PDFRegions, FootnotesAtThePageFootLoseTheirMarks) {
  std::string Page = Cited(700, "Movable type came from China.", "1") + Line(72, 684, 12, "It reached Mainz later.") +
                     Cited(668, "Presses spread across Europe", "2") + Line(72, 110, 10, "1Bi Sheng used baked clay.") +
                     Line(72, 98, 10, "2The screw press came from wine-") + Line(72, 86, 10, "making.");
  TDocResult R = Extract({Page});
  EXPECT_EQ(R.Body,
            "Movable type came from China.\nIt reached Mainz later.\nPresses spread across Europe");
  EXPECT_EQ(R.Footnotes, "Bi Sheng used baked clay.\nThe screw press came from winemaking.");
}

TEST(PDFRegions, AFootnoteRunsOnToTheNextPage) {
  std::string P1 = Cited(716, "Movable type came from China.", "1") + BodyLines(1) +
                   Line(72, 98, 10, "1Bi Sheng used baked clay, and the") + Line(72, 86, 10, "story goes on");
  std::string P2 = BodyLines(2) + Line(72, 98, 10, "over the page.");
  TDocResult R = Extract({P1, P2});
  EXPECT_EQ(R.Footnotes, "Bi Sheng used baked clay, and the story goes on over the page.");
  EXPECT_EQ(R.Body.find("over the page"), std::string::npos);
  // Small text at the foot of a page after one without notes stays text.
  TDocResult Plain = Extract({BodyLines(1), BodyLines(2) + Line(72, 98, 10, "Small print.")});
  EXPECT_NE(Plain.Body.find("Small print."), std::string::npos);
}

TEST(PDFRegions, EndnotesAtTheEndFollowTheirMarksInOrder) {
  std::string P1 = Cited(700, "Gutenberg printed a Bible.", "i") + Line(72, 684, 12, "Plain line.") +
                   Cited(668, "Italic type came from Venice.", "ii");
  std::string P2 = Line(72, 760, 10, "iAbout 180 copies were printed.") + Line(72, 748, 10, "iiThe first was Virgil.");
  TDocResult R = Extract({P1, P2});
  EXPECT_EQ(R.Body, "Gutenberg printed a Bible.\nPlain line.\nItalic type came from Venice.");
  EXPECT_EQ(R.Endnotes, "About 180 copies were printed.\nThe first was Virgil.");
}

TEST(PDFRegions, WhatIsNotANoteOrARunningLineStays) {
  // An exponent without a note keeps its place.
  TDocResult Exp = Extract({Cited(716, "An area of 40 m", "2") + BodyLines(1)});
  EXPECT_EQ(Exp.Body.substr(0, 16), "An area of 40 m2");
  EXPECT_EQ(Exp.Footnotes, "");
  // Two copies of one form: what repeats is the form's content.
  std::string Form = Line(72, 760, 12, "Invoice 1/2021") + BodyLines(1) + Line(72, 60, 12, "Signature");
  TDocResult Copies = Extract({Form, Form});
  EXPECT_EQ(Copies.Headers, "");
  EXPECT_EQ(Copies.Footers, "");
  EXPECT_EQ(Copies.Body.find("Invoice 1/2021"), 0u);
  // A numeric table row at the same height on every page is data.
  std::vector<std::string> Pages;
  for (int P = 1; P <= 3; ++P) Pages.push_back(BodyLines(P) + Line(72, 80, 12, "10.5 20.25 30.75 40"));
  TDocResult Rows = Extract(Pages);
  EXPECT_EQ(Rows.Footers, "");
}

TEST(PDFRegions, TableHeadingRepeatedOnTheNextPageIsReadOnce) {
  std::string Heading = Line(72, 300, 12, "Language") + Line(200, 300, 12, "Hello");
  std::string P1 = BodyLines(1) + Heading + Line(72, 284, 12, "English") + Line(200, 284, 12, "Hello");
  std::string P2 = Line(72, 700, 12, "Language") + Line(200, 700, 12, "Hello") + Line(72, 684, 12, "German") +
                   Line(200, 684, 12, "Guten Tag");
  TDocResult R = Extract({P1, P2});
  EXPECT_EQ(R.Body.substr(R.Body.size() - 46), "Language Hello\nEnglish Hello\n\fGerman Guten Tag");
}

TEST(PDFRegions, HtmlAndRtfAreOneDocumentWithTheRunningLinesInside) {
  std::string Page = Line(200, 765, 9, "Fish & chips") + Line(72, 730, 12, "Cost < 5 {pounds}") + BodyLines(1);
  TDocResult Html = Extract({Page}, tfHTML);
  EXPECT_NE(Html.Body.find("<p>Cost &lt; 5 {pounds}</p>"), std::string::npos) << Html.Body;
  EXPECT_NE(Html.Body.find("<p>Fish &amp; chips</p>"), std::string::npos) << Html.Body;
  EXPECT_LT(Html.Body.find("<section"), Html.Body.find("<p>Fish &amp; chips</p>"));
  EXPECT_LT(Html.Body.find("</section>"), Html.Body.find("</html>"));
  EXPECT_EQ(Html.Headers, "Fish & chips");  // the lists stay plain
  TDocResult Rtf = Extract({Page}, tfRTF);
  EXPECT_NE(Rtf.Body.find("Cost < 5 \\{pounds\\}\\par"), std::string::npos) << Rtf.Body;
  EXPECT_NE(Rtf.Body.find("{\\header \\pard\\plain Fish & chips\\par"), std::string::npos) << Rtf.Body;
}
