// RTF and HTML readers: the blocks they report for small documents built
// here, properties, encodings, hostile nesting, and the corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "design/MSWordReg.h"
#include "readers/HTMLReader.h"
#include "readers/RTFReader.h"
#include "support/TestSupport.h"

namespace docsift {
namespace {

using test::Utf8;

// Sink events as a compact string: P[text] H2[text] L1.•[text] for a list
// item (level, ordered '#' or '.', marker), T{ R{ C[..] } } tables,
// N(label)[..] notes, ^label note marks, | line break, > tab, @part.
class TEventString : public TDocumentSink {
public:
  std::string S;
  void BeginPart(TDocumentPart Part) override { S += std::string("@") + DocumentPartName(Part) + " "; }
  void BeginPage(int) override {}
  void BeginParagraph() override { S += "P["; }
  void BeginHeading(int Level) override { S += "H" + std::to_string(Level) + "["; }
  void BeginListItem(int Level, bool Ordered, std::u16string_view Marker) override {
    S += "L" + std::to_string(Level) + (Ordered ? "#" : ".") + Utf8(WideString(Marker)) + "[";
  }
  void EndParagraph() override { S += "] "; }
  void BeginTable() override { S += "T{ "; }
  void EndTable() override { S += "} "; }
  void BeginRow() override { S += "R{ "; }
  void EndRow() override { S += "} "; }
  void BeginCell(int ColSpan, int RowSpan) override {
    S += "C";
    if (ColSpan != 1 || RowSpan != 1) S += std::to_string(ColSpan) + "x" + std::to_string(RowSpan);
    S += "{ ";
  }
  void EndCell() override { S += "} "; }
  void BeginNote(std::u16string_view Label) override { S += "N(" + Utf8(WideString(Label)) + "){ "; }
  void EndNote() override { S += "} "; }
  void Text(std::u16string_view Text) override { S += Utf8(WideString(Text)); }
  void LineBreak() override { S += "|"; }
  void Tab() override { S += ">"; }
  void NoteReference(std::u16string_view Label) override { S += "^" + Utf8(WideString(Label)); }
  void SetStyle(uint8_t) override {}
  void BeginLink(std::u16string_view Target) override { S += "<" + Utf8(WideString(Target)) + ">"; }
  void EndLink() override { S += "</>"; }
};

std::string Trimmed(std::string S) {
  while (!S.empty() && S.back() == ' ') S.pop_back();
  return S;
}

std::string RTFEvents(const std::string& Rtf, TQDWordSummaryInformation* Summary = nullptr,
                      std::vector<std::string>* Warnings = nullptr) {
  TEventString E;
  TRTFReadResult R = ReadRTF(Rtf, E, Summary);
  if (Warnings) *Warnings = R.Warnings;
  return Trimmed(E.S);
}

struct TCase {
  const char* Name;
  std::string Input;
  const char* Expected;
};

TEST(RTFReader, ReportsBlocks) {
  const TCase Cases[] = {
      {"paragraphs", R"({\rtf1\ansi Hello {\b bold} world\par Second\par})", "P[Hello bold world] P[Second]"},
      {"last paragraph without par", R"({\rtf1 One\par Two})", "P[One] P[Two]"},
      {"font table, colours and stylesheet are no text",
       R"({\rtf1{\fonttbl{\f0\fswiss Arial;}}{\colortbl;\red0\green0\blue0;}{\stylesheet{\s0 Normal;}}Text\par})",
       "P[Text]"},
      {"heading by outline level and by style name",
       R"({\rtf1{\stylesheet{\s1\outlinelevel0 heading 1;}{\s2 heading 2;}}{\pard\s1 Top\par}{\pard\s2 Sub\par}{\pard\outlinelevel2 Deep\par}})",
       "H1[Top] H2[Sub] H3[Deep]"},
      {"numbered headings stay headings, their number shown",
       R"({\rtf1{\stylesheet{\s1\outlinelevel0 Heading 1;}}{\pard\s1{\listtext\pard\plain \tab}\ls1 Plain\par}{\pard\s1{\listtext 2.1\tab}\ls1 Numbered\par}{\pard\s1{\listtext\'b7\tab}\ls2 Bulleted\par}})",
       "H1[Plain] H1[2.1 Numbered] H1[Bulleted]"},
      {"list items with their markers",
       R"({\rtf1{\listtext\'b7\tab}\ls1\ilvl0 First\par{\listtext 2.\tab}\ls1\ilvl1 Second\par\pard After\par})",
       "L1.\xC2\xB7[First] L2#2.[Second] P[After]"},
      {"old numbering", R"({\rtf1{\pntext\f1 a)\tab}{\*\pn\pnlvlbody\pnlcltr}Item\par})", "L1#a)[Item]"},
      {"table", R"({\rtf1\trowd\cellx1000\cellx2000\pard\intbl A\cell B\cell\row\pard After\par})",
       "T{ R{ C{ P[A] } C{ P[B] } } } P[After]"},
      {"table with two rows and an empty cell",
       R"({\rtf1\trowd\cellx1\cellx2\intbl a\cell\cell\row\trowd\cellx1\cellx2\intbl c\cell d\cell\row})",
       "T{ R{ C{ P[a] } C{ } } R{ C{ P[c] } C{ P[d] } } }"},
      {"unicode with fallback skipped", R"({\rtf1\uc1 caf\u233 e \uc2\u8364 EUx\par})", "P[caf\xC3\xA9 \xE2\x82\xACx]"},
      {"surrogate pair", R"({\rtf1\u-10179?\u-8704?\par})", "P[\xF0\x9F\x98\x80]"},
      {"lone surrogate", R"({\rtf1 a\u-10179?b\par})", "P[a\xEF\xBF\xBD" "b]"},
      {"hex in the font's code page",
       R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0 A;}{\f1\fcharset204 B;}{\f2\fcharset238 C;}}\f1\'cf\'f0\f2\'9a\f0\'e9\par})",
       "P[\xD0\x9F\xD1\x80\xC5\xA1\xC3\xA9]"},
      {"double-byte code page", R"({\rtf1\ansi\ansicpg932{\fonttbl{\f0\fcharset128 M;}}\f0\'82\'a0\par})",
       "P[\xE3\x81\x82]"},
      {"ignorable and picture destinations",
       R"({\rtf1 A{\*\unknown hidden}{\pict\wmetafile8 0123abcd}{\*\generator Gen;}B\par})", "P[AB]"},
      {"binary data skipped", std::string("{\\rtf1 A{\\pict\\bin4 }}}}}B\\par}"), "P[AB]"},
      {"field result with its link",
       R"({\rtf1 See {\field{\*\fldinst {HYPERLINK "http://x.org/" }}{\fldrslt {here}}} now\par})",
       "P[See <http://x.org/>here</> now]"},
      {"hidden text", R"({\rtf1 shown{\v hidden} again\par})", "P[shown again]"},
      {"symbols and specials", R"({\rtf1 a\~b\emdash c\lquote d\rquote\tab e\line f\\g\{h\}\par})",
       "P[a\xC2\xA0" "b\xE2\x80\x94" "c\xE2\x80\x98" "d\xE2\x80\x99>e|f\\g{h}]"},
      {"footnote and endnote",
       R"({\rtf1 Text{\super\chftn}{\footnote\pard{\super\chftn} Note one.}. More{\footnote\ftnalt End note.}\par})",
       "P[Text^1. More^i] @footnotes N(1){ P[Note one.] } @endnotes N(i){ P[End note.] }"},
      {"header and footer after the body",
       R"({\rtf1{\header\pard Head\par}{\footer\pard Foot}Body\par})", "P[Body] @headers P[Head] @footers P[Foot]"},
      {"annotation", R"({\rtf1 Body{\*\atnid X}{\*\atnauthor Y}\chatn{\*\annotation\pard Comment.}\par})",
       "P[Body] @comments N(1){ P[Comment.] }"},
      {"upr keeps the unicode text", R"({\rtf1{\upr{Ascii}{\*\ud{Uni\u233 ?}}}\par})", "P[Uni\xC3\xA9]"},
      {"nested table text stays in its cell",
       R"({\rtf1\intbl\itap1 A\cell{\*\nesttableprops\trowd}\itap2 x\nestcell y\nestcell{\*\nesttableprops\nestrow}\itap1\cell\row})",
       "T{ R{ C{ P[A] } C{ P[x y ] } } }"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(RTFEvents(C.Input), C.Expected) << C.Name;
}

TEST(RTFReader, Properties) {
  TQDWordSummaryInformation S;
  RTFEvents(R"({\rtf1{\info{\title The \'e9t\'e9}{\author Ann}{\operator Bob}{\subject Sub}{\keywords k1 k2})"
            R"({\doccomm Notes}{\company Co}{\creatim\yr2021\mo3\dy4\hr5\min6}}Body\par})",
            &S);
  EXPECT_EQ(Utf8(S.Title), "The \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(Utf8(S.Author), "Ann");
  EXPECT_EQ(Utf8(S.LastAuthor), "Bob");
  EXPECT_EQ(Utf8(S.Subject), "Sub");
  EXPECT_EQ(Utf8(S.Keywords), "k1 k2");
  EXPECT_EQ(Utf8(S.Comments), "Notes");
  EXPECT_EQ(Utf8(S.Company), "Co");
  EXPECT_EQ(DateTimeToISO8601(S.Created).substr(0, 16), "2021-03-04T05:06");
}

TEST(RTFReader, HostileInputIsBounded) {
  // Deep nesting: flattened with a warning, text kept.
  std::string Deep = "{\\rtf1 a" + std::string(200000, '{') + "deep" + std::string(200000, '}') + "\\par}";
  std::vector<std::string> W;
  EXPECT_EQ(RTFEvents(Deep, nullptr, &W), "P[adeep]");
  ASSERT_FALSE(W.empty());
  // Cut inside groups and inside control words, a \bin past the end, a
  // huge \uc: what was read is kept.
  EXPECT_EQ(RTFEvents("{\\rtf1 abc{\\b def", nullptr, &W), "P[abcdef]");
  EXPECT_FALSE(W.empty());
  EXPECT_EQ(RTFEvents("{\\rtf1 ab\\bin999999999 cd}"), "P[ab]");
  EXPECT_EQ(RTFEvents("{\\rtf1\\uc99999999 a\\u66 bcdef\\par}"), "P[aB]");
  EXPECT_EQ(RTFEvents("{\\rtf1 x\\'"), "P[x]");
  EXPECT_EQ(RTFEvents("{\\rtf1 x\\u"), "P[x]");
}

TEST(RTFReader, DocumentListsAndDetection) {
  TRTFDocument Doc;
  std::string Rtf = R"({\rtf1{\header H}Body line\par\trowd\intbl a\cell b\cell\row{\footnote Fn}\par})";
  Doc.LoadFromBytes(Rtf);
  EXPECT_EQ(test::Joined(Doc.Text()), "Body line\na\tb");
  EXPECT_EQ(test::Joined(Doc.HeaderText()), "H");
  EXPECT_EQ(test::Joined(Doc.FootnoteText()), "Fn");
  EXPECT_EQ(DetectReader(Rtf, "x.bin")->Name, "rtf");
  EXPECT_EQ(DetectReader("\xEF\xBB\xBF{\\rtf1 x}", "")->Name, "rtf");
  EXPECT_THROW(Doc.LoadFromBytes("not rtf"), Exception);
}

std::string HTMLEvents(const std::string& Html, TQDWordSummaryInformation* Summary = nullptr) {
  TEventString E;
  ReadHTML(Html, E, Summary);
  return Trimmed(E.S);
}

TEST(HTMLReader, ReportsBlocks) {
  if (!HTMLReaderAvailable()) GTEST_SKIP() << "built without the HTML parser";
  const TCase Cases[] = {
      {"paragraphs and white space", "<p>Hello   <b>bold</b>\n world</p><p>Second</p>",
       "P[Hello bold world] P[Second]"},
      {"tag soup: unclosed paragraphs and stray text", "<body>Loose<p>One<p>Two<div>Three</div>Tail",
       "P[Loose] P[One] P[Two] P[Three] P[Tail]"},
      {"headings", "<h1>A</h1><h3>B <i>c</i></h3>", "H1[A] H3[B c]"},
      {"lists nest with markers",
       "<ul><li>a<ul><li>b</li></ul></li></ul><ol start=3><li>c<li value=7>d</ol>",
       "L1.\xE2\x80\xA2[a] L2.\xE2\x80\xA2[b] L1#3.[c] L1#7.[d]"},
      {"table with spans and caption",
       "<table><caption>Cap</caption><tr><th>H1<th>H2<tr><td colspan=2>Wide</td></table>After",
       "P[Cap] T{ R{ C{ P[H1] } C{ P[H2] } } R{ C2x1{ P[Wide] } } } P[After]"},
      {"breaks and preformatted text", "<p>a<br>b</p><pre>x  y\n\tz</pre>", "P[a|b] P[x  y|>z]"},
      {"skipped elements",
       "<head><title>T</title><style>p{}</style><script>var x;</script></head><body><!-- c --><p>Text"
       "<script>no</script><template>no</template><span hidden>no</span><span style='display: none'>no</span>"
       "<noscript>no</noscript></p>",
       "P[Text]"},
      {"entities", "<p>&amp; &lt;x&gt; &eacute; &#x263A; &nbsp;.</p>", "P[& <x> \xC3\xA9 \xE2\x98\xBA \xC2\xA0.]"},
      {"links", "<p>See <a href='http://x.org/'>here</a>.</p>", "P[See <http://x.org/>here</>.]"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(HTMLEvents(C.Input), C.Expected) << C.Name;
}

TEST(HTMLReader, EncodingAndProperties) {
  if (!HTMLReaderAvailable()) GTEST_SKIP() << "built without the HTML parser";
  struct TEnc {
    const char* Name;
    std::string Bytes;
    int CodePage;
  };
  const TEnc Encs[] = {
      {"meta charset", "<meta charset=\"windows-1251\"><p>\xCF\xF0\xE8", 1251},
      {"http-equiv", "<meta http-equiv=Content-Type content='text/html; charset=ISO-8859-2'><p>x", 28592},
      {"xml declaration", "<?xml version='1.0' encoding='iso-8859-15'?><html/>", 28605},
      {"bom wins", "\xEF\xBB\xBF<meta charset=windows-1252><p>x", 65001},
      {"utf-8 declared but 8-bit bytes", "<meta charset=utf-8><p>caf\xE9 cr\xE8me br\xFBl\xE9" "e", 1252},
      {"utf-16le without mark", std::string("<\0p\0>\0", 6), 1200},
      {"nothing declared, utf-8", "<p>caf\xC3\xA9", 65001},
  };
  for (const TEnc& E : Encs) EXPECT_EQ(HTMLCodePage(E.Bytes), E.CodePage) << E.Name;
  EXPECT_EQ(HTMLEvents(Encs[0].Bytes), "P[\xD0\x9F\xD1\x80\xD0\xB8]");
  std::string Utf16("\xFF\xFE<\0p\0>\0\xE9\0", 10);
  EXPECT_EQ(HTMLEvents(Utf16), "P[\xC3\xA9]");

  TQDWordSummaryInformation S;
  HTMLEvents("<html><head><title> The  title </title><meta name=author content='Ann'>"
             "<meta name=description content='Desc'><meta name=keywords content='k'>"
             "<meta name='DC.publisher' content='Pub'><meta property='og:title' content='OG'></head>"
             "<body><title>second</title>x</body>",
             &S);
  EXPECT_EQ(Utf8(S.Title), "The title");
  EXPECT_EQ(Utf8(S.Author), "Ann");
  EXPECT_EQ(Utf8(S.Comments), "Desc");
  EXPECT_EQ(Utf8(S.Keywords), "k");
  EXPECT_EQ(Utf8(S.Company), "Pub");
}

TEST(HTMLReader, MHTMLAndDetection) {
  if (!HTMLReaderAvailable()) GTEST_SKIP() << "built without the HTML parser";
  std::string Mht =
      "From: <Saved>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related;\r\n\tboundary=\"BB\"; "
      "type=\"text/html\"\r\n\r\n--BB\r\nContent-Type: text/html; charset=\"iso-8859-1\"\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n<html><body><p>caf=E9 =\r\nlong</p></body></html>\r\n"
      "--BB\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--BB--\r\n";
  THTMLDocument Doc;
  Doc.LoadFromBytes(Mht);
  EXPECT_EQ(test::Joined(Doc.Text()), "caf\xC3\xA9 long");
  EXPECT_EQ(DetectReader(Mht, "page.mht")->Name, "html");

  const struct {
    const char* Name;
    std::string Bytes;
    const char* File;
    const char* Reader;
  } Detect[] = {
      {"doctype", "<!DOCTYPE html><p>x", "a.bin", "html"},
      {"comment first", "<!-- c --><html><p>x", "", "html"},
      {"xhtml", "<?xml version='1.0'?><html xmlns='http://www.w3.org/1999/xhtml'/>", "", "html"},
      {"fragment", "<div>x</div><p>y</p>", "", "html"},
  };
  for (const auto& D : Detect) {
    const TReaderInfo* R = DetectReader(D.Bytes, D.File);
    ASSERT_NE(R, nullptr) << D.Name;
    EXPECT_EQ(R->Name, D.Reader) << D.Name;
  }
}

TEST(HTMLReader, DeepNestingIsBounded) {
  if (!HTMLReaderAvailable()) GTEST_SKIP() << "built without the HTML parser";
  std::string Html;
  for (int I = 0; I < 20000; ++I) Html += "<div><span>";
  Html += "deep";
  for (int I = 0; I < 3000; ++I) Html += "<table><tr><td>";
  Html += "cell";
  EXPECT_NE(HTMLEvents(Html).find("deep"), std::string::npos);
}

// Token recall of the generated corpus documents against their truth.
TEST(TextFormatsCorpus, GeneratedDocumentsReadTheirTruth) {
  std::string Dir = test::CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "no corpus";
  namespace fs = std::filesystem;
  int Files = 0;
  for (const auto& Entry : fs::directory_iterator(Dir + "/generated")) {
    std::string Id = Entry.path().filename().string();
    for (const char* Ext : {".rtf", ".html"}) {
      fs::path File = Entry.path() / (Id + Ext);
      fs::path Truth = Entry.path() / (Id + ".truth.txt");
      if (!fs::exists(File) || !fs::exists(Truth)) continue;
      if (std::string(Ext) == ".html" && !HTMLReaderAvailable()) continue;
      std::unique_ptr<TMSWBaseDocument> Doc;
      if (std::string(Ext) == ".rtf") Doc = std::make_unique<TRTFDocument>();
      else Doc = std::make_unique<THTMLDocument>();
      Doc->LoadFromFile(File.string());
      std::multiset<std::string> Got;
      std::istringstream G(test::Joined(Doc->Text()));
      for (std::string W; G >> W;) Got.insert(W);
      std::istringstream T(test::ReadFileBytes(Truth.string()));
      size_t Total = 0, Found = 0;
      for (std::string W; T >> W; ++Total) {
        auto It = Got.find(W);
        if (It != Got.end()) {
          ++Found;
          Got.erase(It);
        }
      }
      ASSERT_GT(Total, 0u);
      EXPECT_GE(static_cast<double>(Found) / static_cast<double>(Total), 0.97) << File;
      ++Files;
    }
  }
  EXPECT_GT(Files, 0);
}

}  // namespace
}  // namespace docsift

namespace docsift {
namespace {

TEST(HTMLReader, NotesHeadersAndFootersAsParts) {
  if (!HTMLReaderAvailable()) GTEST_SKIP() << "built without the HTML parser";
  const TCase Cases[] = {
      {"word processor export",
       "<div title=header><p>Head</p></div><p>Text<a class=sdfootnoteanc href='#sdfootnote1sym'><sup>1</sup></a>."
       "</p><div id=sdfootnote1><p><a class=sdfootnotesym href='#x'>1</a>Note.</p></div>",
       "P[Text^1.] @headers P[Head] @footnotes N(1){ P[Note.] }"},
      {"section of end notes",
       "<p>A<a href='#fn1' class=footnote-ref role=doc-noteref><sup>1</sup></a></p><section role=doc-endnotes><hr>"
       "<ol><li id=fn1><p>First.<a href='#fnref1' role=doc-backlink>\xE2\x86\xA9</a></p></li></ol></section>",
       "P[A^1] @endnotes N(1){ P[First.] }"},
      {"e-book converter notes",
       "<p>Text.<sup><a href='kindle:pos:fid:1' class=noteref>1</a></sup></p><h1 class=notes-header>Notes</h1>"
       "<dl id=note_1 class=footnote><dt>[<a href='#back'>\xE2\x86\x90" "1</a>]</dt><dd><p>Body.</p></dd></dl>",
       "P[Text.^1] @footnotes N(1){ P[Body.] }"},
      {"converter notes with numbered classes, one file each",
       "<p>A.<sup><a href='kindle:pos:fid:1'>1</a></sup> B.<sup><a href='kindle:pos:fid:2'>2</a></sup></p>"
       "<h1 class=notes-header>Notes</h1>"
       "<dl id=note_1 class=footnote><dt>[<a href='#b1'>\xE2\x86\x90" "1</a>]</dt><dd><p>One.</p></dd></dl>"
       "<title>Book</title><dl id=note_2 class=footnote1><dt>[<a href='#b2'>\xE2\x86\x90" "2</a>]</dt>"
       "<dd><p>Two <i>it</i>.</p></dd></dl>",
       "P[A.^1 B.^2] @footnotes N(1){ P[One.] } N(2){ P[Two it.] }"},
      {"old e-book notes: the back-link block, then the note's blocks",
       "<p>Text.<sup><a filepos=0000000900><font size=2>1</font></a></sup></p><p>After.</p>"
       "<mbp:pagebreak></mbp:pagebreak><p>Notes</p>"
       "<p><font size=4>[</font><a filepos=0000000044><font size=4>\xE2\x86\x90" "1</font></a>]</p>"
       "<blockquote><blockquote>First note.</blockquote></blockquote><mbp:pagebreak></mbp:pagebreak>"
       "<p>[<a filepos=0000000099>\xE2\x86\x90" "12</a>]</p><blockquote>Second,</blockquote><p>two blocks.</p>",
       "P[Text.^1] P[After.] @footnotes N(1){ P[First note.] } N(12){ P[Second,] P[two blocks.] }"},
      {"a back arrow outside the document or with text is no note",
       "<p>[<a href='http://x/'>\xE2\x86\x90" "1</a>]</p><p><a href='#a'>\xE2\x86\x90 back to top</a></p><p>Notes</p>",
       "P[[<http://x/>\u2190" "1</>]] P[<#a>\u2190 back to top</>] P[Notes]"},
      {"superscript internal links are marks, other links stay",
       "<p>a<sup><a href='#n2'>2</a></sup> b<a href='#top'>top</a> c<sup><a href='http://x/'>3</a></sup></p>",
       "P[a^2 b<#top>top</> c<http://x/>3</>]"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(HTMLEvents(C.Input), C.Expected) << C.Name;
}

}  // namespace
}  // namespace docsift
