#include <gtest/gtest.h>

#include <filesystem>

#include "design/MSWordReg.h"
#include "framework/Classes.h"
#include "framework/Exception.h"
#include "output/TextWriter.h"
#include "readers/MSWEPub.h"
#include "support/PackageBuilder.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"

using namespace docsift;
using namespace docsift::test;

namespace {
struct TLoaded {
  TQDWEPub Doc;
  explicit TLoaded(const std::string& Bytes, TMSTextFormating Form = tfPlainText,
                   TQDWParseItems Items = {wpiText, wpiSummaryInformation}) {
    Doc.SetTextFormating(Form);
    Doc.SetParseItems(Items);
    auto S = TMemoryStream::View(Bytes);
    Doc.LoadFromStream(*S);
  }
  std::string Text() { return Joined(Doc.Text()); }
};

const std::string kManifest =
    "<item id=\"c2\" href=\"text/two.xhtml\" media-type=\"application/xhtml+xml\"/>"
    "<item id=\"c1\" href=\"text/one%20a.xhtml\" media-type=\"application/xhtml+xml\"/>"
    "<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>";
const std::vector<std::pair<std::string, std::string>> kChapters = {
    {"OEBPS/text/one a.xhtml", XhtmlPage("<p>First chapter</p>")},
    {"OEBPS/text/two.xhtml", XhtmlPage("<p>Second chapter</p>")}};
}  // namespace

TEST(EPub, ChaptersInSpineOrder) {
  const std::string Opf = OpfPackage("", kManifest, "<itemref idref=\"c1\"/><itemref idref=\"c2\"/>");
  TLoaded L(MakeEpub("OEBPS/content.opf", Opf, kChapters));
  EXPECT_EQ(L.Text(), "First chapter\nSecond chapter");
  // Without a spine, the manifest gives the order.
  TLoaded M(MakeEpub("OEBPS/content.opf", OpfPackage("", kManifest, ""), kChapters));
  EXPECT_EQ(M.Text(), "Second chapter\nFirst chapter");
}

TEST(EPub, XhtmlBlocksAndInlineText) {
  const std::string Page = XhtmlPage(
      "<h1>Heading <em>one</em></h1><p>\"Quoted\" text with <em>an emphasised</em> word and "
      "<a href=\"#x\">a link</a>.</p><script>var x = 1;</script><DIV>Direct <B>div</B> text<P>inner</P>tail</DIV>"
      "<ul><li>Item one</li><li>Item <strong>two</strong></li></ul><table><tr><td>A</td><th>B</th></tr></table>"
      "<xhtml:p>Prefixed</xhtml:p><p>Line<br/>break</p><pre>  keep\n  this</pre>"
      "<blockquote>Quote</blockquote><dl><dt>Term</dt><dd>Def</dd></dl><figure><img src=\"a.png\" alt=\"x\"/>"
      "<figcaption>Caption</figcaption></figure><p>&amp; &lt;&nbsp;&#x41;</p>");
  const std::string Opf = OpfPackage("", "<item id=\"p\" href=\"p.xhtml\" media-type=\"application/xhtml+xml\"/>",
                                     "<itemref idref=\"p\"/>");
  TLoaded L(MakeEpub("content.opf", Opf, {{"p.xhtml", Page}}));
  EXPECT_EQ(L.Text(),
            "Heading one\n\"Quoted\" text with an emphasised word and a link.\nDirect div text\ninner\ntail\n"
            "\xE2\x80\xA2 Item one\n\xE2\x80\xA2 Item two\nA\tB\nPrefixed\nLine\r\nbreak\n  keep\r\n  this\nQuote\n"
            "Term\nDef\nCaption\n& <\xC2\xA0" "A");
  TLoaded H(MakeEpub("content.opf", Opf, {{"p.xhtml", XhtmlPage("<p>a &amp; <i>b</i><br/>c</p>")}}), tfHTML);
  EXPECT_NE(H.Text().find("<p>a &amp; <i>b<br></i>c</p>"), std::string::npos) << H.Text();
}

TEST(EPub, NotesGoToFootnotes) {
  const std::string Page = XhtmlPage(
      "<p>Text<a href=\"#fn1\" epub:type=\"noteref\">1</a> more.</p><aside epub:type=\"footnote\" id=\"fn1\">"
      "<p>The note.<a href=\"#r\" role=\"doc-backlink\">back</a></p></aside>");
  const std::string Opf = OpfPackage("", "<item id=\"p\" href=\"p.xhtml\" media-type=\"application/xhtml+xml\"/>",
                                     "<itemref idref=\"p\"/>");
  TLoaded L(MakeEpub("content.opf", Opf, {{"p.xhtml", Page}}));
  EXPECT_EQ(L.Text(), "Text more.");
  EXPECT_EQ(Joined(L.Doc.Footnotes()), "The note.");
}

namespace {
// The book's structure through the Markdown writer, chapters in spine order.
std::string Markdown(const std::vector<std::pair<std::string, std::string>>& Chapters) {
  std::string Manifest, Spine;
  std::vector<std::pair<std::string, std::string>> Files;
  for (size_t K = 0; K < Chapters.size(); ++K) {
    std::string Id = "c" + std::to_string(K);
    Manifest += "<item id=\"" + Id + "\" href=\"text/" + Chapters[K].first + "\" media-type=\"application/xhtml+xml\"/>";
    Spine += "<itemref idref=\"" + Id + "\"/>";
    Files.push_back({"OEBPS/text/" + Chapters[K].first, XhtmlPage(Chapters[K].second)});
  }
  const std::string Book = MakeEpub("OEBPS/content.opf", OpfPackage("", Manifest, Spine), Files);
  TQDWEPub Doc;
  auto W = CreateWriter(ofMarkdown, TWriterOptions{});
  Doc.SetSink(W.get());
  auto S = TMemoryStream::View(Book);
  Doc.LoadFromStream(*S);
  Doc.SetSink(nullptr);
  return W->Finish();
}
}  // namespace

TEST(EPub, StructureHeadingsListsTablesLinksStyles) {
  EXPECT_EQ(Markdown({{"a.xhtml",
                       "<h1>Title</h1><h3>Deep <em>one</em></h3><p>Some <b>bold</b>, <i>italic</i>, <u>under</u> and "
                       "<a href=\"https://example.org/\">a site</a>; H<sub>2</sub>O.</p>"
                       "<ul><li>One</li><li>Two<ol start=\"3\"><li>Three</li><li value=\"7\">Seven</li></ol>after</li>"
                       "</ul><ol type=\"a\"><li>alpha</li><li>beta</li></ol>"
                       "<table><caption>Cap</caption><thead><tr><th>H1</th><th>H2</th><th>H3</th></tr></thead>"
                       "<tbody><tr><td colspan=\"2\">wide</td><td rowspan=\"2\">tall</td></tr><tr><td>x</td><td><p>y</p>"
                       "<p>z</p></td></tr></tbody></table><p style=\"display: none\">hidden</p><div hidden=\"\">gone</div>"},
                      {"b.xhtml", "<h2>Second</h2><pre>a\tb\n c</pre>"}}),
            "# Title\n\n### Deep *one*\n\nSome **bold**, *italic*, under and [a site](<https://example.org/>); "
            "H<sub>2</sub>O.\n\n- One\n- Two\n  3. Three\n  7. Seven\n\nafter\n\n"
            "1. alpha\n2. beta\n\nCap\n\n| H1 | H2 | H3 |\n| --- | --- | --- |\n| wide |  | tall |\n| x | y z |  |\n\n"
            "## Second\n\na\tb\\\nc\n");
  // Plain text shows the markers as the book does.
  const std::string Opf = OpfPackage("", "<item id=\"p\" href=\"p.xhtml\" media-type=\"application/xhtml+xml\"/>",
                                     "<itemref idref=\"p\"/>");
  TLoaded L(MakeEpub("content.opf", Opf,
                     {{"p.xhtml", XhtmlPage("<ol type=\"a\"><li>alpha</li><li>beta<ol type=\"I\" start=\"4\">"
                                            "<li>four</li></ol></li></ol><ol start=\"0\"><li>zero</li></ol>")}}));
  EXPECT_EQ(L.Text(), "a. alpha\nb. beta\nIV. four\n0. zero");
}

// Notes as the footnotes part: pandoc-style lists per chapter (each
// chapter counting from 1) and converter-style notes in chapters of their
// own, reached by superscript links; back-links and their brackets vanish.
TEST(EPub, NotesFromEveryChapterAsOneFootnotesPart) {
  EXPECT_EQ(Markdown({{"one.xhtml",
                       "<p>First<a href=\"#fn1\" class=\"footnote-ref\" role=\"doc-noteref\"><sup>1</sup></a>.</p>"
                       "<section epub:type=\"footnotes\" role=\"doc-endnotes\"><hr/><ol><li id=\"fn1\" "
                       "epub:type=\"footnote\"><p>Note A<a href=\"#fnref1\" role=\"doc-backlink\">\u21A9</a></p></li></ol>"
                       "</section>"},
                      {"two.xhtml",
                       "<p>Second<a href=\"#fn1\" class=\"footnote-ref\"><sup>1</sup></a> and third<sup>"
                       "<a href=\"notes.xhtml#note_9\">9</a></sup>.</p><ol><li id=\"fn1\" epub:type=\"footnote\">"
                       "<p>Note B</p></li></ol>"},
                      {"notes.xhtml",
                       "<h1 class=\"notes-header\">Notes</h1><dl id=\"note_9\" class=\"footnote\"><dt>[<a "
                       "href=\"two.xhtml#back\">\u2190" "9</a>]</dt><dd><p>Note <i>C</i></p></dd></dl>"}}),
            "First[^1].\n\nSecond[^2] and third[^9].\n\n---\n\n# Notes\n\n[^1]: Note A\n\n[^2]: Note B\n\n"
            "[^9]: Note *C*\n");
}

// Notes wait for the body's end: what they hold counts against the text
// budget, and notes beyond it are left out with a warning.
TEST(EPub, HeldNotesAreBoundedByTheTextBudget) {
  const std::string Page = XhtmlPage("<p>Body<a href=\"#n1\" epub:type=\"noteref\">1</a></p><aside epub:type=\"footnote\" "
                                     "id=\"n1\"><p>" + std::string(4000, 'x') + "</p></aside>");
  const std::string Opf = OpfPackage("", "<item id=\"p\" href=\"p.xhtml\" media-type=\"application/xhtml+xml\"/>",
                                     "<itemref idref=\"p\"/>");
  const std::string Book = MakeEpub("content.opf", Opf, {{"p.xhtml", Page}});
  TQDWEPub Doc;
  TWorkLimits Limits;
  Limits.MaxKeptText = 2000;
  Doc.SetWorkLimits(Limits);
  auto S = TMemoryStream::View(Book);
  Doc.LoadFromStream(*S);
  EXPECT_EQ(Joined(Doc.Text()), "Body");
  EXPECT_EQ(Doc.Footnotes().Count(), 0);
  ASSERT_FALSE(Doc.Warnings().empty());
  EXPECT_EQ(Doc.Warnings()[0], "notes beyond the text limit are left out");
}

TEST(EPub, DublinCoreMetadataAndCover) {
  const std::string Meta =
      "<dc:title>Book</dc:title><dc:creator>Ann</dc:creator><dc:creator>Bob</dc:creator><dc:subject>S1</dc:subject>"
      "<dc:subject>S2</dc:subject><dc:publisher>Pub</dc:publisher><dc:description>About</dc:description>"
      "<dc:date>2020-05-01T10:20:30Z</dc:date><meta property=\"dcterms:modified\">2021-06-02T11:00:00Z</meta>";
  const std::string Manifest =
      "<item id=\"img\" href=\"images/front.png\" media-type=\"image/png\" properties=\"cover-image\"/>"
      "<item id=\"p\" href=\"../p.xhtml\" media-type=\"application/xhtml+xml\"/>";
  const std::string Book = MakeEpub("OPS/content.opf", OpfPackage(Meta, Manifest, "<itemref idref=\"p\"/>"),
                                    {{"p.xhtml", XhtmlPage("<p>x</p>")}, {"OPS/images/front.png", "PNGDATA"}});
  // The cover is a picture: read only when pictures are asked for.
  TLoaded L(Book, tfPlainText, {wpiText, wpiSummaryInformation, wpiPictures});
  EXPECT_EQ(TLoaded(Book).Doc.CoverImage().Size(), 0);
  const TQDWordSummaryInformation& S = L.Doc.SummaryInformation();
  EXPECT_EQ(S.Title, u"Book");
  EXPECT_EQ(S.Author, u"Ann; Bob");
  EXPECT_EQ(S.Subject, u"S1; S2");
  EXPECT_EQ(S.Company, u"Pub");
  EXPECT_EQ(S.Comments, u"About");
  EXPECT_EQ(DateTimeToISO8601(S.Created), "2020-05-01T10:20:30");
  EXPECT_EQ(DateTimeToISO8601(S.LastSaved), "2021-06-02T11:00:00");
  EXPECT_EQ(L.Doc.CoverImage().Bytes(), "PNGDATA");
  EXPECT_EQ(L.Text(), "x");
}

TEST(EPub, Epub2CoverItemIsNotAChapter) {
  const std::string Meta = "<meta name=\"cover\" content=\"cov\"/><meta name=\"calibre:timestamp\" "
                           "content=\"2019-01-02T03:04:05+00:00\"/>";
  const std::string Manifest = "<item id=\"cov\" href=\"cover.xhtml\" media-type=\"application/xhtml+xml\"/>"
                               "<item id=\"p\" href=\"p.xhtml\" media-type=\"application/xhtml+xml\"/>";
  TLoaded L(MakeEpub("content.opf", OpfPackage(Meta, Manifest, "<itemref idref=\"cov\"/><itemref idref=\"p\"/>"),
                     {{"cover.xhtml", "COVER"}, {"p.xhtml", XhtmlPage("<p>Body</p>")}}),
            tfPlainText, {wpiText, wpiSummaryInformation, wpiPictures});
  EXPECT_EQ(L.Text(), "Body");
  EXPECT_EQ(L.Doc.CoverImage().Bytes(), "COVER");
  EXPECT_EQ(DateTimeToISO8601(L.Doc.SummaryInformation().Created), "2019-01-02T03:04:05");
}

TEST(EPub, DamagedAndIncompleteBooks) {
  // Not a ZIP archive: no text, a warning.
  TLoaded A("plain text");
  EXPECT_EQ(A.Text(), "");
  EXPECT_EQ(A.Doc.Warnings().size(), 1u);
  // No container: the package document is found by name.
  TZipBuilder Z;
  Z.Stored("mimetype", "application/epub+zip");
  Z.Deflated("OEBPS/book.opf", OpfPackage("<dc:title>T</dc:title>",
                                          "<item id=\"p\" href=\"p.xhtml\" media-type=\"application/xhtml+xml\"/>",
                                          "<itemref idref=\"p\"/><itemref idref=\"missing\"/>"));
  Z.Deflated("OEBPS/p.xhtml", XhtmlPage("<p>Found</p>"));
  TLoaded B(Z.Build());
  EXPECT_EQ(B.Text(), "Found");
  EXPECT_EQ(B.Doc.SummaryInformation().Title, u"T");
  // With no text wanted, no chapter is read.
  const std::string Opf = OpfPackage("", kManifest, "<itemref idref=\"c1\"/>");
  TLoaded C(MakeEpub("OEBPS/content.opf", Opf, kChapters), tfPlainText, {wpiSummaryInformation});
  EXPECT_EQ(C.Doc.Text().Count(), 0);
}

TEST(EPub, Detect) {
  const std::string Book = MakeEpub("content.opf", OpfPackage("", "", ""), {});
  EXPECT_EQ(TQDWEPub::DetectSignature(Book), 3);
  EXPECT_EQ(TQDWEPub::DetectSignature("PK but not"), 0);
  EXPECT_EQ(TQDWEPub::DetectSignature(MakeZip({{"mimetype", "application/vnd.oasis.opendocument.text"}})), 0);
  // A damaged first header: the end record still marks the archive.
  std::string Damaged = Book;
  Damaged[1] = 'k';
  const TReaderInfo* R = DetectReader(Damaged, "x.epub");
  ASSERT_NE(R, nullptr);
  EXPECT_EQ(R->Name, "epub");
}

TEST(EPub, CorpusFilesLoad) {
  std::string Dir = CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "corpus not available";
  int Count = 0;
  for (const auto& E : std::filesystem::recursive_directory_iterator(Dir)) {
    if (E.path().extension() != ".epub") continue;
    TQDWEPub Doc;
    try {
      Doc.LoadFromFile(E.path().string());
    } catch (const Exception&) {
    }
    ++Count;
  }
  EXPECT_GT(Count, 10);
}

TEST(EPub, DamagedCoverGivesTheTextWithAWarning) {
  // The cover's CRC does not match: the book is read, the cover is not.
  const std::string Manifest =
      "<item id=\"img\" href=\"cover.jpg\" media-type=\"image/jpeg\" properties=\"cover-image\"/>"
      "<item id=\"p\" href=\"p.xhtml\" media-type=\"application/xhtml+xml\"/>";
  TZipBuilder Z;
  Z.Stored("mimetype", "application/epub+zip");
  Z.Deflated("META-INF/container.xml",
             "<container><rootfiles><rootfile full-path=\"OPS/book.opf\" "
             "media-type=\"application/oebps-package+xml\"/></rootfiles></container>");
  Z.Deflated("OPS/book.opf", OpfPackage("", Manifest, "<itemref idref=\"p\"/>"));
  Z.Deflated("OPS/p.xhtml", XhtmlPage("<p>The story</p>"));
  TZipMember Cover("OPS/cover.jpg", std::string(5000, 'J'));
  Cover.Crc = 0x12345678;
  Z.Add(Cover);
  const std::string Book = Z.Build();
  TLoaded Pictures(Book, tfPlainText, {wpiText, wpiPictures});
  EXPECT_EQ(Pictures.Text(), "The story");
  EXPECT_EQ(Pictures.Doc.CoverImage().Size(), 0);
  ASSERT_EQ(Pictures.Doc.Warnings().size(), 1u);
  EXPECT_EQ(Pictures.Doc.Warnings()[0], "cover image not read: CRC Error in \"OPS/cover.jpg\".");
  // Without pictures the cover is not even opened.
  TLoaded Text(Book);
  EXPECT_EQ(Text.Text(), "The story");
  EXPECT_TRUE(Text.Doc.Warnings().empty());
}
