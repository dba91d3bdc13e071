// Large package parts are read as they are inflated: a chapter or content
// part of several megabytes gives all its text, and a decoded-data limit
// reached inside it keeps the paragraphs before the cut, with a warning.
#include <gtest/gtest.h>

#include "extract/Extract.h"
#include "support/PackageBuilder.h"
#include "support/ZipBuilder.h"

using namespace docsift;
using namespace docsift::test;

namespace {

constexpr int kParagraphs = 30000;  // 1.5 to 2.5 MB of markup: more than one piece

// Numbered paragraphs with a character of each UTF-8 length, so pieces
// split characters as well as tags.
std::string Paragraph(int I) {
  return "Paragraph " + std::to_string(I) + " caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 and some words";
}

std::string Markup(const char* Open, const char* Close) {
  std::string Out;
  for (int I = 0; I < kParagraphs; ++I) Out += Open + Paragraph(I) + Close;
  return Out;
}

std::string Epub() {
  return MakeEpub("OPS/book.opf",
                  OpfPackage("<dc:title>Long</dc:title>",
                             "<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>",
                             "<itemref idref=\"c1\"/>"),
                  {{"OPS/c1.xhtml", XhtmlPage(Markup("<p>", "</p>"))}});
}

std::string Odt() { return MakeOpenDocument({{"content.xml", OdfContent(Markup("<text:p>", "</text:p>"))}}); }

std::string Docx() {
  std::string Body = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                     "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                     Markup("<w:p><w:r><w:t>", "</w:t></w:r></w:p>") + "</w:body></w:document>";
  return TZipBuilder()
      .Deflated("[Content_Types].xml",
                "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>")
      .Deflated("word/document.xml", Body)
      .Build();
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Out;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    if (End > Start) Out.push_back(Text.substr(Start, End - Start));
    Start = End + 1;
  }
  return Out;
}

}  // namespace

TEST(LargeParts, WholeTextAndTheTextBeforeADecodedLimit) {
  const struct {
    const char* Name;
    std::string Bytes;
  } Cases[] = {{"long.epub", Epub()}, {"long.odt", Odt()}, {"long.docx", Docx()}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TExtractOptions O;
    O.FileName = C.Name;
    O.BodyOnly = true;
    TExtraction Whole = ExtractBytes(C.Bytes, O);
    EXPECT_EQ(Whole.Status, esOk);
    std::vector<std::string> All = Lines(Whole.Text);
    ASSERT_EQ(All.size(), size_t(kParagraphs));
    for (int I = 0; I < kParagraphs; I += 997) EXPECT_EQ(All[I], Paragraph(I));
    EXPECT_EQ(All.back(), Paragraph(kParagraphs - 1));

    // A limit of 512 KiB decoded: the part is cut inside, its paragraphs up
    // to there are the text (the last one perhaps cut short).
    O.Limits.MaxDecoded = 512 << 10;
    TExtraction Cut = ExtractBytes(C.Bytes, O);
    EXPECT_EQ(Cut.Status, esPartial);
    ASSERT_FALSE(Cut.Warnings.empty());
    EXPECT_NE(Cut.Warnings[0].find("limit of decoded data reached (524288 bytes)"), std::string::npos)
        << Cut.Warnings[0];
    std::vector<std::string> Some = Lines(Cut.Text);
    ASSERT_GT(Some.size(), 1000u);
    ASSERT_LT(Some.size(), size_t(kParagraphs) / 2);
    for (size_t I = 0; I + 1 < Some.size(); ++I) ASSERT_EQ(Some[I], All[I]);
    EXPECT_EQ(All[Some.size() - 1].substr(0, Some.back().size()), Some.back());
  }
}

TEST(LargeParts, APartOfZerosIsDamagedNotEmpty) {
  // The main part inflates to zero bytes (a bomb, or damage): the parse
  // ends at the first one, and the document says its part holds no XML.
  for (size_t Size : {size_t(100), size_t(3) << 20}) {
    const std::string Zeros(Size, '\0');
    const struct {
      const char* Name;
      std::string Bytes;
      const char* Part;
    } Cases[] = {
        {"zeros.epub",
         MakeEpub("OPS/book.opf",
                  OpfPackage("", "<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>",
                             "<itemref idref=\"c1\"/>"),
                  {{"OPS/c1.xhtml", Zeros}}),
         "OPS/c1.xhtml"},
        {"zeros.odt", MakeOpenDocument({{"content.xml", Zeros}}), "content.xml"},
        {"zeros.docx",
         TZipBuilder()
             .Deflated("[Content_Types].xml",
                       "<Types><Override PartName=\"/word/document.xml\" ContentType=\"application/"
                       "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>")
             .Deflated("word/document.xml", Zeros)
             .Build(),
         "word/document.xml"},
    };
    for (const auto& C : Cases) {
      SCOPED_TRACE(std::string(C.Name) + " " + std::to_string(Size));
      TExtractOptions O;
      O.FileName = C.Name;
      TExtraction E = ExtractBytes(C.Bytes, O);
      EXPECT_EQ(E.Status, esDamaged);
      ASSERT_EQ(E.Warnings.size(), 1u);
      EXPECT_EQ(E.Warnings[0], std::string("the member ") + C.Part + " holds no XML: it is damaged");
    }
  }
}
