// Blocks of PDF pages: paragraphs joined from the lines that reach their
// column's edge, headings by size and weight, list items from their
// markers, tables from lines of several segments, and short lines left
// alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/Extract.h"
#include "support/PDFBuilder.h"

using namespace docsift;
using namespace docsift::test;

namespace {

// A full line of 11-point body text (all full lines end at one edge).
const std::string kFull = "Tides rise and fall twice a day along the harbour wall and the quay";

std::string Body(double Y, const std::string& Text, double X = 72) { return PDFTextLine(X, Y, 11, Text); }

std::string Read(const std::vector<std::string>& Pages, TOutputForm Form = ofMarkdown) {
  TExtractOptions O;
  O.Form = Form;
  O.BodyOnly = true;
  O.FileName = "blocks.pdf";
  TExtraction R = ExtractBytes(PagedPDF(Pages), O);
  EXPECT_EQ(R.Status, esOk) << R.Message;
  return R.Text;
}

}  // namespace

TEST(PDFBlocks, LinesThatReachTheEdgeGoOnInTheNext) {
  // Two paragraphs apart by a wider gap; the third starts on an indented
  // line right below the second's last; a hyphenated word joins.
  const std::string Hyphenated = "Tides rise and fall twice a day along the harbour wall and the main-";
  std::string Page = Body(700, kFull) + Body(687, kFull) + Body(674, "and the pier.") +  //
                     Body(650, kFull) + Body(637, kFull) +                               //
                     Body(624, "Then the next paragraph starts here.", 90) + Body(600, Hyphenated) +
                     Body(587, "tenance ends it.");
  EXPECT_EQ(Read({Page}, ofPlain), kFull + " " + kFull + " and the pier.\n" + kFull + " " + kFull + "\n" +
                                       "Then the next paragraph starts here.\n" +
                                       Hyphenated.substr(0, Hyphenated.size() - 1) + "tenance ends it.\n");
}

TEST(PDFBlocks, ShortLinesStayLines) {
  // An address and a verse: no line reaches a column wide enough to tell.
  std::string Page = Body(700, "Harbour Office") + Body(687, "12 Quay Road") + Body(674, "Portsmouth") +
                     Body(640, "Roses are red,") + Body(627, "violets are blue;");
  EXPECT_EQ(Read({Page}, ofPlain), "Harbour Office\n12 Quay Road\nPortsmouth\nRoses are red,\nviolets are blue;\n");
}

TEST(PDFBlocks, HeadingsByRankWithTheTitleAtTheTop) {
  // Title 22 pt (once, first), headings 16 pt bold and 13 pt bold, a bold
  // line at the body size; a heading over two lines is one heading.
  std::string Page = PDFTextLine(72, 740, 22, "Annual Report", "F2") +                            //
                     PDFTextLine(72, 700, 16, "Breakwaters", "F2") + Body(680, "Short text.") +      //
                     PDFTextLine(72, 650, 13, "The east mole and the", "F2") +                      //
                     PDFTextLine(72, 635, 13, "outer head", "F2") + Body(615, "More text.") +        //
                     PDFTextLine(72, 590, 11, "Condition", "F2") + Body(575, "Fair.") +             //
                     PDFTextLine(72, 540, 16, "Quay walls", "F2") + Body(520, "Text, bold: no heading.") +
                     PDFTextLine(72, 500, 11, "A bold sentence ends with a stop.", "F2");
  EXPECT_EQ(Read({Page}),
            "# Annual Report\n\n# Breakwaters\n\nShort text.\n\n## The east mole and the outer head\n\nMore text.\n\n"
            "### Condition\n\nFair.\n\n# Quay walls\n\nText, bold: no heading.\n\nA bold sentence ends with a stop.\n");
}

TEST(PDFBlocks, ListItemsByMarkerWithLevelsByIndent) {
  std::string Page = Body(700, "Findings:") +                                      //
                     Body(680, "\x95 Three breaches in the bank") +                 // WinAnsi bullet
                     Body(667, "\x96 the largest at the sluice", 90) +              // en dash, deeper
                     Body(654, "\x95 Fence posts missing") +                        //
                     Body(630, "1. Repair the breaches") + Body(617, "2\\) Survey again in June") +
                     Body(590, "1999 was a wet year.");
  EXPECT_EQ(Read({Page}),
            "Findings:\n\n- Three breaches in the bank\n  - the largest at the sluice\n- Fence posts missing\n"
            "1. Repair the breaches\n2. Survey again in June\n\n1999 was a wet year.\n");
  // A dash that starts the next line of a paragraph is punctuation.
  std::string Dashed = Body(700, kFull) + Body(687, "\x97 like this \x97 sets off a thought.");
  EXPECT_EQ(Read({Dashed}, ofPlain), kFull + " \xE2\x80\x94 like this \xE2\x80\x94 sets off a thought.\n");
  EXPECT_EQ(Read({Page}, ofPlain),
            "Findings:\n\xE2\x80\xA2 Three breaches in the bank\n\xE2\x80\x93 the largest at the sluice\n"
            "\xE2\x80\xA2 Fence posts missing\n1. Repair the breaches\n2) Survey again in June\n1999 was a wet year.\n");
}

TEST(PDFBlocks, AParagraphCutByThePageGoesOnAfterIt) {
  std::vector<std::string> Pages = {Body(700, "First page.") + Body(120, kFull) + Body(107, kFull),
                                    Body(700, "and ends on the next page.") + Body(670, "A new paragraph.")};
  EXPECT_EQ(Read(Pages, ofPlain),
            "First page.\n" + kFull + " " + kFull + " and ends on the next page.\n\fA new paragraph.\n");
  // A sentence that ends with the page ends its paragraph.
  Pages[0] = Body(700, "First page.") + Body(120, kFull) + Body(107, kFull + ".");
  EXPECT_EQ(Read(Pages, ofPlain),
            "First page.\n" + kFull + " " + kFull + ".\n\fand ends on the next page.\nA new paragraph.\n");
}

TEST(PDFBlocks, LinesOfSeveralSegmentsAreTableRows) {
  std::string Page = Body(700, "Levels") + Body(680, "Station") + Body(680, "Depth", 300) +
                     Body(667, "North creek") + Body(667, "41", 300) + Body(654, "Sluice") + Body(654, "65", 300) +
                     Body(630, "After the table.");
  EXPECT_EQ(Read({Page}), "Levels\n\n| Station | Depth |\n| --- | --- |\n| North creek | 41 |\n| Sluice | 65 |\n\n"
                          "After the table.\n");
  EXPECT_EQ(Read({Page}, ofPlain), "Levels\nStation\tDepth\nNorth creek\t41\nSluice\t65\nAfter the table.\n");
  // Lines of text numbered in the margin are no table.
  std::string Numbered = Body(700, kFull) + Body(700, "16", 560) + Body(687, kFull) + Body(687, "17", 560);
  EXPECT_EQ(Read({Numbered}, ofPlain), kFull + " 16\n" + kFull + " 17\n");
}
