// Page text from content streams: the text state, fonts and encodings,
// the page tree and XObjects, checked on small PDFs built in code.
#include <gtest/gtest.h>

#include "pdf/PDFFile.h"
#include "pdf/PDFFonts.h"
#include "pdf/PDFPages.h"
#include "support/PDFBuilder.h"
#include "support/TestSupport.h"
#include "support/TrueTypeBuilder.h"

using namespace docsift;
using docsift::test::TPDFBuilder;
using docsift::test::Utf8;

namespace {

const char* kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// A one-page document: Content drawn with the font resources Fonts (a
// dictionary body such as "/F1 10 0 R"); Extra objects are added as given.
struct TDoc {
  TPDFBuilder B;
  TDoc(const std::string& Content, const std::string& Fonts = "/F1 10 0 R", const std::string& PageExtra = "") {
    B.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    B.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    B.Add(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << " + Fonts + " >> >> /Contents 4 0 R " +
                 PageExtra + " >>");
    B.AddStream(4, "", Content);
    B.Add(10, kHelvetica);
  }
};

struct TResult {
  TQDPDFPages Pages;
  TQDPDFFonts Fonts;
  std::string Text(int Page = 0) const { return Utf8(Pages.GetPage(Page)->PlainText()); }
};

// With Work, the document's work is charged to it.
void Extract(TPDFBuilder& B, TResult& R, TWorkBudget* Work = nullptr) {
  TPDFFile File;
  std::string Bytes = B.Build();
  if (Work) {
    Work->Reset(Bytes.size());
    File.SetBudget(Work);
  }
  File.Load(Bytes);
  File.CheckCatalog();
  ProcessPages(File, R.Pages, R.Fonts);
}

std::string PageText(const std::string& Content, const std::string& Fonts = "/F1 10 0 R") {
  TDoc D(Content, Fonts);
  TResult R;
  Extract(D.B, R);
  return R.Pages.Count() ? R.Text() : "<no page>";
}

}  // namespace

TEST(PDFContent, TextItemCarriesPositionFontAndSize) {
  TDoc D("BT /F1 12 Tf 72 700 Td (Hello) Tj ET");
  TResult R;
  Extract(D.B, R);
  ASSERT_EQ(R.Pages.Count(), 1);
  const TQDPDFPage& P = *R.Pages.GetPage(0);
  EXPECT_EQ(P.Width(), 612);
  EXPECT_EQ(P.Height(), 792);
  ASSERT_EQ(P.Items().Count(), 1);
  auto* T = dynamic_cast<TQDPDFItemText*>(P.Items().GetItem(0));
  ASSERT_NE(T, nullptr);
  EXPECT_EQ(Utf8(T->Text()), "Hello");
  EXPECT_EQ(Utf8(T->FontName()), "/F1");
  EXPECT_EQ(T->FontSize(), 12);
  EXPECT_DOUBLE_EQ(T->Left(), 72);
  EXPECT_DOUBLE_EQ(T->Top(), 92);
  EXPECT_EQ(R.Text(), "Hello");
}

TEST(PDFContent, TextStateOperators) {
  struct {
    const char* Content;
    const char* Text;
  } Cases[] = {
      // Kerning inside a word, a word gap given as a TJ displacement.
      {"BT /F1 10 Tf 72 700 Td [(Hel) -20 (lo) -300 (world)] TJ ET", "Hello world"},
      // Runs that continue on the same line join by their advance widths.
      {"BT /F1 10 Tf 72 700 Td (Hel) Tj (lo) Tj ET", "Hello"},
      {"BT /F1 10 Tf 72 700 Td (A) Tj 20 0 Td (B) Tj ET", "A B"},
      // Lines: Td, TD with leading, T*, ' and ".
      {"BT /F1 10 Tf 72 700 Td (one) Tj 0 -14 Td (two) Tj ET", "one\r\ntwo"},
      {"BT /F1 10 Tf 72 700 Td (one) Tj 0 -14 TD (two) Tj T* (three) Tj ET", "one\r\ntwo\r\nthree"},
      {"BT /F1 10 Tf 14 TL 72 700 Td (one) Tj (two) ' 1 0 (three) \" ET", "one\r\ntwo\r\nthree"},
      // Letter spacing stays inside words; word spacing widens spaces.
      {"BT /F1 10 Tf 3 Tc 72 700 Td (SPACED) Tj ET", "SPACED"},
      {"BT /F1 10 Tf 5 Tw 72 700 Td (two words) Tj ET", "two words"},
      // The text matrix and the CTM scale and place the text.
      {"BT /F1 1 Tf 10 0 0 10 72 600 Tm (low) Tj 1 0 0 1 72 700 Tm 10 Tf (high) Tj ET", "high\r\nlow"},
      {"q 1 0 0 1 0 -200 cm BT /F1 10 Tf 72 700 Td (moved) Tj ET Q BT /F1 10 Tf 72 650 Td (fixed) Tj ET",
       "fixed\r\nmoved"},
      {"BT /F1 10 Tf 50 Tz 72 700 Td (narrow) Tj ET", "narrow"},
      // Lines drawn bottom first are still read top to bottom.
      {"BT /F1 10 Tf 72 600 Td (second) Tj ET BT /F1 10 Tf 72 700 Td (first) Tj ET", "first\r\nsecond"},
      // A string shown without a font falls back to a standard font.
      {"BT 72 700 Td (nofont) Tj ET", "nofont"},
      // Escapes of literal strings and hex strings.
      {"BT /F1 10 Tf 72 700 Td (a\\(b\\)\\351\\\\) Tj <4869> Tj ET", "a(b)é\\Hi"},
  };
  for (const auto& C : Cases) EXPECT_EQ(PageText(C.Content), C.Text) << C.Content;
}

TEST(PDFContent, EncodingsAndDifferences) {
  // WinAnsi codes give their Unicode characters, not ASCII folds.
  EXPECT_EQ(PageText("BT /F1 10 Tf 72 700 Td <80939495E9> Tj ET"), "€“”•é");
  // Glyph names of /Differences resolve through the glyph list.
  EXPECT_EQ(
      PageText("BT /F2 10 Tf 72 700 Td <26E99697> Tj ET",
               "/F2 << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Type /Encoding "
               "/BaseEncoding /WinAnsiEncoding /Differences [38 /ampersand 150 /uni20AC /f_f 233 /eacute.sc] >> >>"),
      "&é€ff");
  // Codes outside one byte (even the largest integer) name nothing and count no further.
  EXPECT_EQ(PageText("BT /F2 10 Tf 72 700 Td <41> Tj ET",
                     "/F2 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences "
                     "[9223372036854775807 /a /b -5 /c 65 /eacute] >> >>"),
            "\u00e9");
  // MacRoman and the Symbol font's built-in encoding.
  EXPECT_EQ(PageText("BT /F2 10 Tf 72 700 Td <8E8A> Tj ET",
                     "/F2 << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /MacRomanEncoding >>"),
            "éä");
  EXPECT_EQ(PageText("BT /F2 10 Tf 72 700 Td (abg) Tj ET", "/F2 << /Type /Font /Subtype /Type1 /BaseFont /Symbol >>"),
            "αβγ");
}

TEST(PDFContent, FontsAreIdentifiedByObjectNotByName) {
  TPDFBuilder B;
  B.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  B.Add(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
  B.Add(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 10 0 R >> >> /Contents 4 0 R >>");
  B.AddStream(4, "", "BT /F1 10 Tf 72 700 Td <41E9> Tj ET");
  B.Add(5, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 11 0 R >> >> /Contents 6 0 R >>");
  B.AddStream(6, "", "BT /F1 10 Tf 72 700 Td <41E9> Tj ET");
  B.Add(10, kHelvetica);
  B.Add(11,
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /Omegagreek 233 /ccedilla] "
        ">> >>");
  TResult R;
  Extract(B, R);
  ASSERT_EQ(R.Pages.Count(), 2);
  EXPECT_EQ(R.Text(0), "Aé");
  EXPECT_EQ(R.Text(1), "Ωç");
  EXPECT_EQ(R.Fonts.Count(), 2);
  EXPECT_NE(R.Fonts.FindFontByName(u"/f1"), nullptr);
}

TEST(PDFContent, CompositeFontWithToUnicodeAndWidths) {
  TDoc D("BT /F2 10 Tf 72 700 Td <000100020003> Tj ET", "/F2 20 0 R");
  D.B.Add(20, "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Some /Encoding /Identity-H "
              "/DescendantFonts [21 0 R] /ToUnicode 22 0 R >>");
  D.B.Add(21, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+Some /CIDSystemInfo << /Registry (Adobe) "
              "/Ordering (Identity) /Supplement 0 >> /DW 500 /W [1 [600 250] 3 3 700] >>");
  D.B.AddStream(22, "", "begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                        "2 beginbfchar <0001> <0048> <0002> <0020> endbfchar\n"
                        "1 beginbfrange <0003> <0003> <00690021> endbfrange endcmap");
  TResult R;
  Extract(D.B, R);
  EXPECT_EQ(R.Text(), "H i!");
  const TQDPDFFont* F = R.Fonts.FindFontByName(u"/F2");
  ASSERT_NE(F, nullptr);
  EXPECT_TRUE(F->Identity());
  EXPECT_EQ(Utf8(F->Encoding()), "/Identity-H");
  EXPECT_EQ(Utf8(F->CIDSystemInfo()), "Adobe-Identity");
  EXPECT_NE(F->DescendantFonts().find("CIDFontType2"), std::string::npos);
  EXPECT_NE(F->Content().find("Type0"), std::string::npos);
  EXPECT_FALSE(F->CMap().empty());
}

TEST(PDFContent, PredefinedUnicodeAndCJKCMaps) {
  EXPECT_EQ(PageText("BT /F2 10 Tf 72 700 Td <65E5672C> Tj ET",
                     "/F2 << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /UniJIS-UCS2-H /DescendantFonts [<< "
                     "/Type /Font /Subtype /CIDFontType0 /BaseFont /X /CIDSystemInfo << /Registry (Adobe) /Ordering "
                     "(Japan1) /Supplement 2 >> >>] >>"),
            "日本");
  EXPECT_EQ(PageText("BT /F2 10 Tf 72 700 Td <93FA967B> Tj ET",
                     "/F2 << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /90ms-RKSJ-H /DescendantFonts [<< "
                     "/Type /Font /Subtype /CIDFontType0 /BaseFont /X >>] >>"),
            "日本");
  // Identity-H without ToUnicode: the Adobe-Japan1 collection gives the text.
  EXPECT_EQ(PageText("BT /F2 10 Tf 72 700 Td <0022> Tj ET",
                     "/F2 << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [<< "
                     "/Type /Font /Subtype /CIDFontType0 /BaseFont /X /CIDSystemInfo << /Registry (Adobe) /Ordering "
                     "(Japan1) /Supplement 2 >> >>] >>"),
            "A");
}

TEST(PDFContent, InheritedResourcesBoxesAndRotation) {
  TPDFBuilder B;
  B.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  B.Add(2, "<< /Type /Pages /Kids [5 0 R] /Count 1 /MediaBox [0 0 300 400] /Resources << /Font << /F1 10 0 R >> >> "
           "/Rotate 90 >>");
  B.Add(5, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 >>");
  // Rotated page: the text runs upwards in PDF space and reads normally.
  B.Add(3, "<< /Type /Page /Parent 5 0 R /Contents 4 0 R >>");
  B.AddStream(4, "", "BT /F1 10 Tf 0 1 -1 0 100 50 Tm (up) Tj 0 1 -1 0 120 50 Tm (line) Tj ET");
  B.Add(10, kHelvetica);
  TResult R;
  Extract(B, R);
  ASSERT_EQ(R.Pages.Count(), 1);
  EXPECT_EQ(R.Pages.GetPage(0)->Width(), 300);
  EXPECT_EQ(R.Pages.GetPage(0)->Height(), 400);
  EXPECT_EQ(R.Pages.GetPage(0)->Rotate(), 90);
  EXPECT_EQ(R.Text(), "up\r\nline");  // x = 100 is above x = 120 once turned
}

TEST(PDFContent, FormXObjectsWithOwnResourcesMatrixAndCycles) {
  TDoc D("BT /F1 10 Tf 72 700 Td (page) Tj ET /Fm1 Do /Fm1 Do", "/F1 10 0 R",
         "/Resources << /Font << /F1 10 0 R >> /XObject << /Fm1 30 0 R /Im1 31 0 R >> >>");
  D.B.Add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 10 0 R >> /XObject << /Fm1 "
             "30 0 R /Im1 31 0 R >> >> >>");
  D.B.AddStream(4, "", "BT /F1 10 Tf 72 700 Td (page) Tj ET /Fm1 Do /Im1 Do");
  // The form names its own font /F1 (a different encoding) and calls itself.
  D.B.AddStream(30, "/Type /XObject /Subtype /Form /BBox [0 0 500 500] /Matrix [1 0 0 1 0 -100] /Resources << /Font "
                    "<< /F1 11 0 R >> /XObject << /Fm1 30 0 R >> >>",
                "BT /F1 10 Tf 72 700 Td (A) Tj ET /Fm1 Do");
  D.B.Add(11, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /eacute] >> >>");
  D.B.AddStream(31, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8", "x");
  TResult R;
  Extract(D.B, R);
  EXPECT_EQ(R.Text(), "page\r\né");
  const TQDPDFItems& Items = R.Pages.GetPage(0)->Items();
  int Forms = 0, Images = 0;
  for (int I = 0; I < Items.Count(); ++I) {
    Forms += Items.GetItem(I)->ItemType() == itForm;
    Images += Items.GetItem(I)->ItemType() == itImage;
  }
  EXPECT_EQ(Forms, 1);
  EXPECT_EQ(Images, 1);
}

TEST(PDFContent, ActualTextReplacesTheGlyphsItCovers) {
  EXPECT_EQ(PageText("BT /F1 10 Tf 72 700 Td (of) Tj /Span << /ActualText (\\376\\377\\000f\\000i) >> BDC (X) Tj EMC "
                     "(ce) Tj ET"),
            "office");
  // Unbalanced marked content does no harm.
  EXPECT_EQ(PageText("EMC EMC BT /F1 10 Tf 72 700 Td /P BMC (ok) Tj ET"), "ok");
}

TEST(PDFContent, Type3FontsUseTheirMatrixAndGlyphNames) {
  EXPECT_EQ(PageText("BT /F3 10 Tf 72 700 Td <0102> Tj ET",
                     "/F3 << /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.01 0 0 0.01 0 0] "
                     "/FirstChar 1 /LastChar 2 /Widths [60 60] /CharProcs << >> /Encoding << /Differences [1 /H /i] >> "
                     ">>"),
            "Hi");
}

TEST(PDFContent, MissingPageTreeIsRecoveredByScanning) {
  TPDFBuilder B;
  B.Add(1, "<< /Type /Catalog /Pages 9 0 R >>");
  B.Add(3, "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << /F1 10 0 R >> >> /Contents 4 0 R >>");
  B.AddStream(4, "", "BT /F1 10 Tf 72 700 Td (orphan) Tj ET");
  B.Add(10, kHelvetica);
  TResult R;
  Extract(B, R);
  ASSERT_EQ(R.Pages.Count(), 1);
  EXPECT_EQ(R.Text(), "orphan");
}

TEST(PDFContent, HostileContentIsBounded) {
  std::string Deep(5000, 'q');
  std::string Nested(2000, '[');
  const std::string Cases[] = {
      Deep + " BT /F1 10 Tf 72 700 Td (deep) Tj ET",
      "BT /F1 1e308 Tf 1e308 1e308 Td (huge) Tj 0 0 0 0 0 0 Tm (flat) Tj ET",
      "BT /F1 10 Tf " + Nested + " TJ ET",
      "BT /F1 10 Tf 72 700 Td (unterminated",
      "/Missing Do BT /NoSuchFont 10 Tf 72 700 Td (x) Tj ET ID \x01\x02 EI",
  };
  for (const std::string& C : Cases) EXPECT_NO_THROW(PageText(C));
  EXPECT_EQ(PageText(Deep + " BT /F1 10 Tf 72 700 Td (deep) Tj ET"), "deep");
}

TEST(PDFItems, SortItemsTopToBottomLeftToRight) {
  TQDPDFItems Items;
  auto Add = [&](double L, double T) {
    TQDPDFItem* I = Items.AddItem(itText);
    I->FLeft = L;
    I->FTop = T;
  };
  Add(200, 101);
  Add(100, 300);
  Add(100, 100);
  Items.SortItems();
  EXPECT_EQ(Items.GetItem(0)->Left(), 100);
  EXPECT_EQ(Items.GetItem(1)->Left(), 200);
  EXPECT_EQ(Items.GetItem(2)->Top(), 300);
  EXPECT_EQ(Items.GetItem(3), nullptr);
}

TEST(PDFItems, TagValues) {
  TQDWTagValues L;
  L.Add(u"/F1 12 Tf");
  L.Add(u"72 700 Td  ");
  L.Add(u"");
  L.Add(u"(Hel) Tj");
  L.Add(u"[(lo)] TJ");
  L.RemoveEmptyStrings();
  EXPECT_EQ(L.Count(), 4);
  EXPECT_EQ(Utf8(L.GetValue(u"Tf", true)), "/F1 12");
  EXPECT_EQ(Utf8(L.GetValue(u"td", false)), "72 700");
  EXPECT_EQ(Utf8(L.GetAllTextTags()), "(Hel)[(lo)]");
}

TEST(PDFFonts, UnescapeStringAndCodePages) {
  EXPECT_EQ(UnescapeString("a\\n\\(\\)\\\\\\101\\7x\\\nz"), "a\n()\\A\ax" "z");
  EXPECT_EQ(ApplyCMapCodePage("/ETen-B5-H"), 950);
  EXPECT_EQ(ApplyCMapCodePage("/90msp-RKSJ-H"), 932);
  EXPECT_EQ(ApplyCMapCodePage("/KSCms-UHC-HW-H"), 949);
  EXPECT_EQ(ApplyCMapCodePage("/GBK-EUC-V"), 936);
  EXPECT_EQ(ApplyCMapCodePage("/Identity-H"), 0);
}

TEST(PDFContent, FormsCallingEachOtherManyTimesAreBounded) {
  // Twelve levels of forms, each drawing the next ten times: 10^12 calls
  // if nothing stopped them.
  TPDFBuilder B;
  B.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  B.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
  B.Add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 10 0 R >> /XObject << /X 20 0 R "
           ">> >> >>");
  B.AddStream(4, "", "BT /F1 10 Tf 72 700 Td (top) Tj ET /X Do");
  B.Add(10, kHelvetica);
  for (int L = 0; L < 12; ++L) {
    std::string Calls;
    for (int K = 0; K < 10; ++K) Calls += "/X Do ";
    B.AddStream(20 + L, "/Type /XObject /Subtype /Form /Resources << /Font << /F1 10 0 R >> /XObject << /X " +
                            std::to_string(21 + L) + " 0 R >> >>",
                L == 11 ? "BT /F1 10 Tf 72 100 Td (leaf) Tj ET" : Calls);
  }
  TResult R;
  TWorkBudget Work;
  Extract(B, R, &Work);
  ASSERT_EQ(R.Pages.Count(), 1);
  EXPECT_EQ(R.Text().substr(0, 4), "top\r");
  // The cost: the page's form calls are capped (20,000 calls of forms
  // holding 10 calls each, two tokens a call), far from 10^12.
  uint64_t Operators = Work.Limit(wkOperators) - Work.Left(wkOperators);
  EXPECT_GT(Operators, 20000u);
  EXPECT_LE(Operators, 20000u * 10 * 2 + 1000);
  EXPECT_FALSE(Work.Reached(wkOperators));
}

TEST(PDFContent, IdentityFontWithoutToUnicodeReadsTheTrueTypeCmap) {
  TDoc D("BT /F2 10 Tf 72 700 Td <000A000B0014> Tj ET", "/F2 20 0 R");
  D.B.Add(20, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [21 0 R] >>");
  D.B.Add(21, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo << /Registry (Adobe) /Ordering "
              "(Identity) /Supplement 0 >> /CIDToGIDMap /Identity /FontDescriptor 22 0 R >>");
  D.B.Add(22, "<< /Type /FontDescriptor /FontName /X /Flags 4 /FontFile2 23 0 R >>");
  D.B.AddStream(23, "", docsift::test::TrueTypeWithCmap({{u'H', 10}, {u'i', 11}, {u'\u4E00', 20}}));
  TResult R;
  Extract(D.B, R);
  EXPECT_EQ(R.Text(), "Hi\u4E00");
}

TEST(PDFContent, VerticalWritingReadsTopToBottomRightToLeft) {
  const char* Font = "/F2 << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /UniJIS-UCS2-V /DescendantFonts [<< "
                     "/Type /Font /Subtype /CIDFontType0 /BaseFont /X >>] >>";
  // Two columns of two characters: the right one is read first.
  EXPECT_EQ(PageText("BT /F2 10 Tf 1 0 0 1 300 700 Tm <65E5672C> Tj 1 0 0 1 280 700 Tm <8A9E6587> Tj ET", Font),
            "日本\r\n語文");
}

namespace {

// A Type0 font writing vertically: Encoding names the CMap (or is a CMap
// stream object), the descendant carries DescendantExtra (/W2, /DW2).
std::string VerticalFont(const std::string& Encoding, const std::string& DescendantExtra) {
  return "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding " + Encoding +
         " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo << /Registry (Adobe) "
         "/Ordering (Identity) /Supplement 0 >> /DW 1000 " +
         DescendantExtra + " >>] /ToUnicode 31 0 R >>";
}

}  // namespace

TEST(PDFContent, VerticalWritingWithIdentityVAndVerticalMetrics) {
  // CIDs 1-6 are the characters of two columns; CID 7 is a full-width
  // comma that takes half an em downwards (/W2).
  const char* ToUnicode = "begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                          "7 beginbfchar <0001> <65E5> <0002> <672C> <0003> <8A9E> <0004> <6587> <0005> <7E26>"
                          " <0006> <66F8> <0007> <3001> endbfchar endcmap";
  const char* EmbeddedCMap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Custom-V def "
                             "/WMode 1 def 1 begincodespacerange <0000> <FFFF> endcodespacerange "
                             "1 begincidrange <0000> <FFFF> 0 endcidrange endcmap end end";
  // A horizontal heading, then two columns of vertical text; the right
  // column is read first, each column top to bottom.
  const std::string Page = "BT /F1 12 Tf 72 760 Td (Heading) Tj ET "
                           "BT /F2 20 Tf 1 0 0 1 300 700 Tm <000100020007> Tj <0003> Tj ET "
                           "BT /F2 20 Tf 1 0 0 1 270 700 Tm <0004> Tj 1 0 0 1 270 680 Tm <0005> Tj "
                           "1 0 0 1 270 660 Tm <0006> Tj ET";
  const std::string Expected = "Heading\r\n日本、語\r\n文縦書";
  struct {
    const char* Name;
    std::string Font;
  } Cases[] = {
      {"Identity-V, default metrics", VerticalFont("/Identity-V", "")},
      {"Identity-V, /W2 and /DW2", VerticalFont("/Identity-V", "/DW2 [880 -1000] /W2 [7 [-500 500 880]] ")},
      {"Identity-V, /W2 ranges", VerticalFont("/Identity-V", "/W2 [1 6 -1000 500 880 7 7 -500 500 880]")},
      {"embedded CMap with /WMode 1", VerticalFont("32 0 R", "/DW2 [880 -1000]")},
  };
  for (const auto& C : Cases) {
    TDoc D(Page, "/F1 10 0 R /F2 30 0 R");
    D.B.Add(30, C.Font);
    D.B.AddStream(31, "", ToUnicode);
    D.B.AddStream(32, "/Type /CMap /CMapName /Custom-V /WMode 1", EmbeddedCMap);
    TResult R;
    Extract(D.B, R);
    EXPECT_EQ(R.Text(), Expected) << C.Name;
  }
}

namespace {

// Content that draws Text in Helvetica at Size from (X, Y) glyph by glyph,
// each glyph Copies times at Offset steps to the right (fake bold).
std::string DrawnGlyphByGlyph(const std::string& Text, double X, double Y, double Size, int Copies, double Offset) {
  std::string Out = "BT /F1 " + std::to_string(Size) + " Tf ";
  auto Width = [](char C) {
    switch (C) {
      case 'T': return 611;
      case 'e': return 556;
      case 's': return 500;
      case 'l': case 'i': return 222;
      case 'a': return 556;
      default: return 278;  // t, space
    }
  };
  for (char C : Text) {
    for (int K = 0; K < Copies; ++K)
      Out += "1 0 0 1 " + std::to_string(X + K * Offset) + " " + std::to_string(Y) + " Tm (" + std::string(1, C) +
             ") Tj ";
    X += Width(C) * Size / 1000;
  }
  return Out + "ET";
}

}  // namespace

TEST(PDFContent, GlyphsDrawnSeveralTimesAtSmallOffsetsAreReadOnce) {
  const std::string Line = "BT /F1 12 Tf 72 700 Td (Test test test) Tj ET ";
  struct {
    const char* Name;
    std::string Content;
    const char* Text;
  } Cases[] = {
      {"each glyph three times, 0.3 apart", DrawnGlyphByGlyph("Test test test", 72, 700, 12, 3, 0.3),
       "Test test test"},
      {"each glyph twice, 0.5 apart, small type", DrawnGlyphByGlyph("Test test test", 72, 700, 6, 2, 0.5),
       "Test test test"},
      {"the whole line three times, 0.3 apart",
       Line + "BT /F1 12 Tf 72.3 700 Td (Test test test) Tj ET BT /F1 12 Tf 72.6 700 Td (Test test test) Tj ET",
       "Test test test"},
      {"the whole line drawn as a shadow, 0.3 down", Line + "BT /F1 12 Tf 72.3 699.7 Td (Test test test) Tj ET",
       "Test test test"},
      // Letters that really repeat are kept, however narrow.
      {"narrow letters in a row", DrawnGlyphByGlyph("ill", 72, 700, 12, 1, 0), "ill"},
      {"a word written twice", "BT /F1 12 Tf 72 700 Td (all all) Tj ET", "all all"},
  };
  for (const auto& C : Cases) EXPECT_EQ(PageText(C.Content), C.Text) << C.Name;
}
