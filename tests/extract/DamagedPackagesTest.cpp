// Damaged and foreign files never pass for good ones: a cut package gives
// its text with a warning (partial) or a clear message (damaged), a file
// that only carries an extension is no document of that format.
#include <gtest/gtest.h>

#include "extract/Extract.h"
#include "support/PackageBuilder.h"
#include "support/ZipBuilder.h"

using namespace docsift;
using namespace docsift::test;

namespace {

// Paragraphs of varied words, so that deflate keeps them long.
std::string Words(int Paragraphs, const char* Tag) {
  std::string Out;
  uint32_t Seed = 12345;
  const char* Pool[] = {"harbour", "tide", "marsh", "curlew", "sluice", "samphire", "creek", "otter", "boards",
                        "channel", "lavender", "spring", "morning", "survey", "village", "water"};
  for (int P = 0; P < Paragraphs; ++P) {
    Out += std::string("<") + Tag + ">";
    for (int W = 0; W < 12; ++W) {
      Seed = Seed * 1103515245 + 12345;
      Out += Pool[(Seed >> 16) % 16] + std::to_string((Seed >> 8) % 1000) + " ";
    }
    Out += std::string("</") + Tag + ">";
  }
  return Out;
}

std::string Docx(bool Descriptor) {
  std::string Body = "<?xml version=\"1.0\"?><w:document "
                     "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                     Words(400, "w:p><w:r><w:t") + "</w:body></w:document>";
  // Each paragraph was opened as <w:p><w:r><w:t>: close the run and paragraph too.
  for (size_t At = Body.find("</w:p><w:r><w:t>"); At != std::string::npos; At = Body.find("</w:p><w:r><w:t>", At))
    Body.replace(At, 16, "</w:t></w:r></w:p>"), At += 18;
  TZipMember Main("word/document.xml", Body);
  Main.DataDescriptor = Descriptor;
  return TZipBuilder()
      .Deflated("[Content_Types].xml",
                "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>")
      .Add(Main)
      .Build();
}

std::string Odt() {
  return MakeOpenDocument({{"content.xml", OdfContent(Words(400, "text:p"))},
                           {"styles.xml", std::string(3000, ' ')},
                           {"meta.xml", OdfMeta("<dc:title>Cut</dc:title>")}});
}

TExtraction Read(const std::string& Bytes, const std::string& Name) {
  TExtractOptions O;
  O.FileName = Name;
  return ExtractBytes(Bytes, O);
}

}  // namespace

TEST(DamagedPackages, CutPackagesArePartialOrDamagedNeverOk) {
  const struct {
    const char* Name;
    std::string Whole;
    double Keep;       // share of the file kept
    TExtractStatus Status;
  } Cases[] = {
      {"half.docx", Docx(false), 0.5, esPartial},
      {"half-descriptor.docx", Docx(true), 0.5, esPartial},
      {"ninety.odt", Odt(), 0.9, esPartial},
      {"ninety-descriptor.docx", Docx(true), 0.9, esPartial},
      // Cut inside the first member: nothing of the text is there.
      {"start.docx", Docx(false), 0.03, esDamaged},
  };
  for (const auto& C : Cases) {
    TExtraction Whole = Read(C.Whole, C.Name);
    ASSERT_EQ(Whole.Status, esOk) << C.Name << ": " << Whole.Message;
    std::string Cut = C.Whole.substr(0, static_cast<size_t>(C.Whole.size() * C.Keep));
    TExtraction E = Read(Cut, C.Name);
    EXPECT_EQ(E.Status, C.Status) << C.Name << ": " << E.Message;
    ASSERT_FALSE(E.Warnings.empty()) << C.Name;
    EXPECT_NE(E.Warnings[0].find("cut short"), std::string::npos) << C.Name << ": " << E.Warnings[0];
    if (C.Status == esPartial) {
      // The text read is the start of the whole text.
      EXPECT_GT(E.Text.size(), Whole.Text.size() / 5) << C.Name;
      EXPECT_LT(E.Text.size(), Whole.Text.size()) << C.Name;
      EXPECT_EQ(Whole.Text.compare(0, 200, E.Text, 0, 200), 0) << C.Name;
    } else {
      EXPECT_FALSE(E.Message.empty());
    }
  }
}

TEST(DamagedPackages, FilesThatOnlyCarryTheExtensionAreDamaged) {
  const struct {
    const char* Name;
    std::string Bytes;
    const char* Message;
  } Cases[] = {
      {"notes.fb2", "Just some plain text, no book at all.\n", "not a FictionBook document"},
      {"photos.epub", TZipBuilder().Deflated("hello.txt", "hello world").Build(), "not an EPUB book"},
      {"cut.epub", std::string("PK\x03\x04", 4) + std::string(40, 'z'), "not an EPUB book"},
  };
  for (const auto& C : Cases) {
    TExtraction E = Read(C.Bytes, C.Name);
    EXPECT_TRUE(E.Status == esDamaged || E.Status == esUnsupported) << C.Name << ": " << ExtractStatusName(E.Status);
    if (E.Status == esDamaged) {
      std::string All = E.Message;
      for (const std::string& W : E.Warnings) All += "; " + W;
      EXPECT_NE(All.find(C.Message), std::string::npos) << C.Name << ": " << All;
    }
    EXPECT_FALSE(E.Succeeded()) << C.Name;
  }
  // A real book of each kind stays ok.
  std::string Opf = OpfPackage("<dc:title>T</dc:title>", "<item id=\"c\" href=\"c.xhtml\" media-type=\"application/xhtml+xml\"/>",
                               "<itemref idref=\"c\"/>");
  EXPECT_EQ(Read(MakeEpub("OEBPS/content.opf", Opf, {{"OEBPS/c.xhtml", XhtmlPage("<p>Chapter text</p>")}}), "b.epub").Status,
            esOk);
  EXPECT_EQ(Read("<?xml version=\"1.0\"?><FictionBook><body><section><p>Book text</p></section></body></FictionBook>",
                 "b.fb2")
                .Status,
            esOk);
}
