#include "word/MSWord.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "design/MSWordReg.h"
#include "framework/MSWordCnst.h"
#include "output/TextWriter.h"
#include "support/CompoundFileBuilder.h"
#include "support/TestSupport.h"
#include "support/WordDocBuilder.h"

using namespace docsift;
using namespace docsift::test;

namespace {

// Loads bytes and returns the main text (elements joined with "\n").
std::string Load(TMSWordDocument& Doc, const std::string& Bytes) {
  auto S = TMemoryStream::View(Bytes);
  Doc.LoadFromStream(*S);
  return Joined(Doc.Text());
}

std::string TextOf(const std::string& Bytes, TMSTextFormating Form = tfPlainText) {
  TMSWordDocument Doc;
  Doc.SetTextFormating(Form);
  return Load(Doc, Bytes);
}

std::string Word97(const std::u16string& Text) { return TWordDocBuilder().Piece(Text).Build(); }

std::string ExpectError(const std::string& Bytes) {
  TMSWordDocument Doc;
  try {
    Load(Doc, Bytes);
  } catch (const Exception& E) {
    return E.what();
  }
  return "";
}

}  // namespace

TEST(MSWord, Word97PiecesOf8BitAnd16BitText) {
  std::string F = TWordDocBuilder().Piece(u"Hello, ").Piece(u"w\u00F6rld \u0416\u4E2D", false).Piece(u"!\r").Build();
  TMSWordDocument Doc;
  // The empty prologue and epilogue frame the one text element.
  EXPECT_EQ(Load(Doc, F), "Hello, w\u00F6rld \u0416\u4E2D!");
  EXPECT_EQ(Doc.DocVersion(), 8);
  EXPECT_EQ(Doc.CLX.noPCD, 3u);
  EXPECT_EQ(Doc.GetPieceFromCP(8), 1);
  EXPECT_EQ(Doc.ConvertCPToFC(1), 0x801);  // 8-bit piece at 0x800
  EXPECT_EQ(Doc.ConvertCPToFC(9), 0x807 + 2 * 2);
  EXPECT_EQ(Doc.GetPieceFromCP(1000), -1);
  int Compressed = 1;
  EXPECT_EQ(TMSWordDocument::GetNormFC(0x40000800, Compressed), 0x400u);
  EXPECT_EQ(Compressed, 1);
  Compressed = 0;
  EXPECT_EQ(TMSWordDocument::GetNormFC(0x600, Compressed), 0x600u);
  EXPECT_EQ(Compressed, 0);  // a zero flag is left alone
}

TEST(MSWord, VersionCodesFromTheFirstTwoWords) {
  struct {
    uint16_t nFib;
    int Version;
  } Cases[] = {{193, 8}, {105, 8}, {102, 8}, {104, 7}, {103, 0}, {101, 6}};
  for (auto C : Cases) {
    SCOPED_TRACE(C.nFib);
    TMSWordDocument Doc;
    EXPECT_EQ(Load(Doc, TWordDocBuilder(C.nFib).Piece(u"Text\r").Build()), "Text");
    EXPECT_EQ(Doc.DocVersion(), C.Version);
  }
  TMSWordDocument Doc;
  std::string W = TWordDocBuilder(101).Piece(u"x").WordDocumentStream();
  W[0] = char(0xFE);
  W[1] = 0x37;
  auto S = TMemoryStream::View(W);
  Doc.ReadFIB(*S);
  EXPECT_EQ(Doc.DocVersion(), 5);
}

TEST(MSWord, StoriesGoToTheirOwnListsAlsoFrom16BitPieces) {
  // Main text, two footnote characters, a header, an annotation, an
  // endnote and a text box, all in 16-bit pieces.
  std::u16string Main = u"Body text\r", Ftn = u"\x02 Note one\r", Hdr = u"Page header\r\r", Atn = u"\x05Remark\r",
                 Edn = u"\x02 Final note\r", Txbx = u"Boxed\r";
  std::string F = TWordDocBuilder()
                      .Piece(Main + Ftn.substr(0, 3), false)
                      .Piece(Ftn.substr(3) + Hdr + Atn + Edn + Txbx, false)
                      .Stories(int32_t(Ftn.size()), int32_t(Hdr.size()), int32_t(Atn.size()), int32_t(Edn.size()),
                               int32_t(Txbx.size()))
                      .Build();
  TMSWordDocument Doc;
  EXPECT_EQ(Load(Doc, F), "Body text");
  EXPECT_EQ(Joined(Doc.FootNoteText()), " Note one");
  EXPECT_EQ(Joined(Doc.HeaderText()), "Page header");
  EXPECT_EQ(Joined(Doc.AnnotationText()), "Remark");
  EXPECT_EQ(Joined(Doc.EndNoteText()), " Final note");
  EXPECT_EQ(Joined(Doc.TextBoxText()), "Boxed");
  EXPECT_TRUE(Doc.FooterText().Empty());
  std::vector<std::string> Names;
  for (const auto& L : Doc.SecondaryTexts()) Names.push_back(L.Name);
  EXPECT_EQ(Names, (std::vector<std::string>{"footnotes", "endnotes", "headers", "footers", "annotations",
                                             "text_boxes", "macros"}));
}

TEST(MSWord, FootnoteReferenceMarksLeaveTheWordsWhole) {
  // The automatic mark (character 2) is not printed against the word it
  // follows ("two2."): the words stay searchable, the note is in its list.
  std::string F = TWordDocBuilder()
                      .Piece(u"One\x02 two\x02.\r" u"\x02 A\r\x02 B\r")
                      .Stories(8)
                      .FootnoteRefs({3, 8})
                      .Build();
  TMSWordDocument Doc;
  EXPECT_EQ(Load(Doc, F), "One two.");
  EXPECT_EQ(Joined(Doc.FootNoteText()), " A\n B");
}

TEST(MSWord, PieceTableFromTheStreamThatHoldsIt) {
  // Word 97 with bit 1 clear: the table is "0Table".
  EXPECT_EQ(TextOf(TWordDocBuilder().TableName("0Table").Piece(u"zero ").Piece(u"table\r", false).Build()),
            "zero table");
  // Word 6/95: the piece table is in the WordDocument stream; a fast-saved
  // document keeps its pieces out of order.
  std::string W6 = TWordDocBuilder(104).Flags(0x04, 0).Piece(u"first ").Piece(u"second\r").Build();
  EXPECT_EQ(TextOf(W6), "first second");
}

TEST(MSWord, ThousandsOfPiecesAreRead) {
  TWordDocBuilder B;
  std::string Expected;
  for (int I = 0; I < 1200; ++I) {
    B.Piece(I % 2 ? u"b" : u"a", I % 3 == 0);
    Expected += I % 2 ? "b" : "a";
  }
  TMSWordDocument Doc;
  EXPECT_EQ(Load(Doc, B.Build()), Expected);
  EXPECT_EQ(Doc.CLX.noPCD, 1200u);
}

TEST(MSWord, DamagedPieceTables) {
  // A piece beyond the stream.
  std::string Clx = TBytes().U8(2).U32LE(16).U32LE(0).U32LE(5).U16LE(0).U32LE(0x40100000).U16LE(0).Data;
  EXPECT_EQ(ExpectError(TWordDocBuilder().Piece(u"hello").RawClx(Clx).Build()), "Piece Bounds out of range");
  // An lcb larger than the table: the text span is read as one piece.
  std::string Huge = TBytes().U8(2).U32LE(0x7FFFFFF0).Data;
  EXPECT_EQ(TextOf(TWordDocBuilder().Piece(u"hello").RawClx(Huge).Build()), "hello");
  // Property lists before the pieces, and CPs that go backwards.
  std::string WithGrpprl = TBytes().U8(1).U16LE(3).Raw("abc").U8(2).U32LE(28).U32LE(0).U32LE(3).U32LE(2)
                               .U16LE(0).U32LE(0x40001000).U16LE(0).U16LE(0).U32LE(0x40001000).U16LE(0).Data;
  TMSWordDocument Doc;
  EXPECT_EQ(Load(Doc, TWordDocBuilder().Piece(u"abc").RawClx(WithGrpprl).Build()), "abc");
  EXPECT_EQ(Doc.CLX.grpprlCount, 1);
}

TEST(MSWord, EncryptedDocumentsAreRefused) {
  EXPECT_EQ(ExpectError(TWordDocBuilder().Flags(0, 0x01).Piece(u"secret").Build()),
            "Could not read the password protected file");
}

TEST(MSWord, PlainWordFilesAndSignatures) {
  EXPECT_EQ(TextOf(MakeWord2File("Old\rtext")), "Old\ntext");
  EXPECT_EQ(TextOf(MakeWord2File("Write-like", 0xBE31)), "Write-like");
  TMSWordDocument Doc;
  Doc.SetFileName("x.doc");
  auto Zip = TMemoryStream::View("PK\x03\x04 not a Word file at all, just bytes");
  try {
    Doc.LoadFromStream(*Zip);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "File x.doc is not valid MS Word document");
  }
  // A plain load clears the summary of the previous document.
  std::string WithTitle = TWordDocBuilder().Piece(u"t").Summary(MakePropertySet({TProperty::Str(2, "Old")})).Build();
  Load(Doc, WithTitle);
  EXPECT_EQ(Utf8(Doc.SummaryInformation().Title), "Old");
  Load(Doc, MakeWord2File("new"));
  EXPECT_TRUE(Doc.SummaryInformation().Title.empty());
}

TEST(MSWord, LoadFromFileAndMissingFiles) {
  std::string Path = ::testing::TempDir() + "/msword_test.doc";
  {
    std::ofstream O(Path, std::ios::binary);
    O << Word97(u"From a file\r");
  }
  TMSWordDocument Doc;
  Doc.LoadFromFile(Path);
  EXPECT_EQ(Joined(Doc.Text()), "From a file");
  EXPECT_THROW(Doc.LoadFromFile(Path + ".missing"), Exception);
  std::remove(Path.c_str());
}

TEST(MSWord, SpecialCharactersInTheThreeForms) {
  struct {
    std::u16string In;
    TMSTextFormating Form;
    std::string Out;
  } Cases[] = {
      {u"a\rb", tfPlainText, "a\r\nb"},
      {u"a\rb", tfRTF, "a\r\n\\par b"},
      {u"a\rb", tfHTML, "a<p></p>\r\nb"},
      {u"a\x07\x07" u"b", tfPlainText, "a\r\nb"},
      {u"a\x07" u"b", tfPlainText, "a b"},
      {u"a\tb\x0B" u"c\x1F" u"d\x01\x08" u"e", tfPlainText, "a\tb\r\nc" "de"},
      {u"a\x0C" u"b", tfPlainText, "a\r\nb"},
      {u"<{\\}&>\u00E9", tfHTML, "&lt;{\\}&amp;&gt;\u00E9"},
      {u"<{\\}&>\u00E9", tfRTF, "<\\{\\\\\\}&>\\u233?"},
      {u"no\x1E" u"break", tfPlainText, "no\u2011break"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(Utf8(C.In));
    TMSWordDocument Doc;
    Doc.SetTextFormating(C.Form);
    Doc.AddText(C.In, &Doc.Text());
    EXPECT_EQ(Joined(Doc.Text()), C.Out);
  }
}

TEST(MSWord, FieldsGiveTheirResults) {
  struct {
    std::u16string In;
    std::string Out;
  } Cases[] = {
      {u"See \x13 HYPERLINK \"http://x.org\" \x14the site\x15 now", "See the site now"},
      {u"p\x13 PAGE \x15.", "p."},
      {u"\x13 TOC \\o \x14\x13 HYPERLINK \\l a \x14One\x15\r\x13 PAGEREF b \x14" u"2\x15\x15", "One\r\n2"},
      {u"\x13 EQ \\o\\ad(\\s\\up 10(kana),Base)\x15", "Base"},
      {u"cut \x13 unterminated code", "cut  unterminated code"},
      {u"cut \x13 X \x14open result", "cut open result"},
      {u"stray \x15\x14 marks", "stray  marks"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(Utf8(C.In));
    TMSWordDocument Doc;
    Doc.AddText(C.In, &Doc.Text());
    EXPECT_EQ(Joined(Doc.Text()), C.Out);
  }
}

TEST(MSWord, ConvertSysCharEvents) {
  TMSWordDocument Doc;
  std::vector<std::pair<TQDWordSysChar, std::string>> Seen;
  Doc.OnConvertSysChar = [&](TObject*, TQDWordSysChar K, const WideString& V, WideString& R) {
    Seen.push_back({K, Utf8(V)});
    if (K == scUnknown && V == u"\t") R = u"<TAB>";
    if (K == scHyperlink) R = u"[" + R + u"]";
  };
  Doc.AddText(u"a\tb\x07\x07\x13 HYPERLINK \"u\" \x14link\x15\r", &Doc.Text());
  EXPECT_EQ(Joined(Doc.Text()), "a<TAB>b\r\n[link]\r\n");
  std::vector<std::pair<TQDWordSysChar, std::string>> Expected = {
      {scUnknown, "\t"},     {scRowEnd, "\x07"},   {scFieldBegin, "\x13"},
      {scFieldMiddle, "\x14"}, {scFieldEnd, "\x15"}, {scHyperlink, "HYPERLINK \"u\""},
      {scParagraphEnd, "\r"}};
  EXPECT_EQ(Seen, Expected);
}

TEST(MSWord, UnconvertedTextAndLengthLimit) {
  TMSWordDocument Raw;
  Raw.SetConvertSysCharacters(false);
  Raw.SetMaxTextLength(3);
  Raw.AddText(std::u16string(u"a\0b\x13" u"cdef", 7), &Raw.Text());
  EXPECT_EQ(Raw.Text().Get(0), std::u16string(u"a\0b\x13" u"cdef", 7));
  TMSWordDocument Doc;
  Doc.SetMaxTextLength(5);
  Load(Doc, Word97(u"A long text that is cut\r"));
  EXPECT_TRUE(Doc.IsCancelExtract);
  // The cut keeps five characters.
  EXPECT_EQ(Utf8(Doc.Text().Get(0)), "A lon");
}

TEST(MSWord, CodePageFromTheDocumentLanguage) {
  struct {
    uint16_t Lid;
    uint16_t Cp;
  } Cases[] = {{1049, 1251}, {1033, 1252}, {2052, 936}, {1028, 950}, {1041, 932}, {1042, 949},
               {2066, 1361}, {1054, 874},  {1078, 1252}, {1106, 0},  {1029, 1250}, {1032, 1253}};
  for (auto C : Cases) {
    TMSWordDocument Doc;
    Doc.FIB.lID = C.Lid;
    EXPECT_EQ(Doc.DocLangToCodePage(), C.Cp) << C.Lid;
  }
  // Word 6 8-bit text in the language's code page; the handler may change
  // the language.
  std::string Ru = TWordDocBuilder(101).Language(1049).Piece(u"\u00CC\u00E8\u00F0").Build();  // bytes CC E8 F0
  EXPECT_EQ(TextOf(Ru), "\u041C\u0438\u0440");
  TMSWordDocument Doc;
  Doc.OnGetDefaultLanguage = [](TObject*, uint16_t& Lang) { Lang = 1033; };
  EXPECT_EQ(Load(Doc, Ru), "\u00CC\u00E8\u00F0");
  // Word 97 8-bit pieces are Windows-1252 whatever the language.
  EXPECT_EQ(TextOf(TWordDocBuilder().Language(1049).Piece(u"\u00E9\u0080").Build()), "\u00E9\u20AC");
}

namespace {

// Text as the bytes of an 8-bit code page, one byte per char16_t (what
// TWordDocBuilder::Piece stores for 8-bit pieces).
std::u16string InCodePage(const std::string& Utf8, int CodePage) {
  std::u16string Bytes;
  for (char B : WideToCodePage(Utf8ToWide(Utf8), CodePage)) Bytes.push_back(static_cast<unsigned char>(B));
  return Bytes;
}

// Word 6/95 character property lists: the font (sprm 93).
std::string Font6(uint16_t Ftc) { return std::string{93, char(Ftc & 0xFF), char(Ftc >> 8)}; }

}  // namespace

TEST(MSWord, Word6CodePageFromLanguageFontsThenPropertySet) {
  const std::string Czech = "Příliš žluťoučký kůň úpěl před ďábelské ódy";
  const std::u16string CzechBytes = InCodePage(Czech, 1250);
  const uint32_t N = static_cast<uint32_t>(CzechBytes.size());
  const std::vector<std::pair<std::string, uint8_t>> Fonts = {{"Times New Roman", 0}, {"Times New Roman CE", 238}};
  struct {
    const char* Name;
    std::string Doc;
    std::string Text;
  } Cases[] = {
      {"Czech language", TWordDocBuilder(104).Language(0x0405).Piece(CzechBytes).Build(), Czech},
      {"English language, text in a Central European font",
       TWordDocBuilder(104).Language(0x0409).Fonts(Fonts).CharRuns({{N, Font6(1)}}).Piece(CzechBytes).Build(),
       Czech},
      {"Word 6, no language, the style's font is Central European",
       TWordDocBuilder(101).Language(0).Fonts({{"Arial CE", 238}}).CharRuns({{N, ""}}).Piece(CzechBytes).Build(),
       Czech},
      {"English language, property set in 1250",
       TWordDocBuilder(104)
           .Language(0x0409)
           .Summary(MakePropertySet({TProperty::CodePage(1250), TProperty::Str(2, "N\xE1zev")}))
           .Piece(CzechBytes)
           .Build(),
       Czech},
      // A Central European font in the table that the text does not use
      // says nothing about the text.
      {"Western text beside an unused Central European font",
       TWordDocBuilder(104)
           .Language(0x0409)
           .Fonts(Fonts)
           .CharRuns({{6, Font6(0)}})
           .Piece(InCodePage("España", 1252))
           .Build(),
       "España"},
  };
  for (const auto& C : Cases) EXPECT_EQ(TextOf(C.Doc), C.Text) << C.Name;
}

TEST(MSWord, HiddenTextAndDeletedRevisions) {
  // Runs: shown, hidden, deleted (a whole paragraph with its mark), shown.
  const std::u16string Text = u"Shown hidden \rDeleted paragraph\rlast words\r";
  const std::vector<uint32_t> Lengths = {6, 7, 18, 11};
  struct {
    const char* Name;
    uint16_t nFib;
    bool EightBit;
    std::string Hidden, Deleted;
  } Cases[] = {
      {"Word 97, 8-bit", 193, true, std::string("\x3C\x08\x01", 3), std::string("\x00\x08\x01", 3)},
      {"Word 97, 16-bit", 193, false, std::string("\x3C\x08\x81", 3), std::string("\x00\x08\x01", 3)},
      {"Word 6", 101, true, std::string("\x5C\x01", 2), std::string("\x41\x01", 2)},
      {"Word 95, more properties before", 104, true, std::string("\x55\x01\x5C\x01", 4),
       std::string("\x41\x01\x45\x00\x00\x46\x00\x00\x00\x00", 10)},
  };
  for (const auto& C : Cases) {
    const std::string Doc = TWordDocBuilder(C.nFib)
                                .CharRuns({{Lengths[0], ""}, {Lengths[1], C.Hidden}, {Lengths[2], C.Deleted},
                                           {Lengths[3], ""}})
                                .Piece(Text, C.EightBit)
                                .Build();
    EXPECT_EQ(TextOf(Doc), "Shown \nlast words") << C.Name;
    TMSWordDocument WithHidden;
    TQDWParseItems Items = WithHidden.ParseItems();
    Items.Include(wpiHiddenText);
    WithHidden.SetParseItems(Items);
    EXPECT_EQ(Load(WithHidden, Doc), "Shown hidden \nlast words") << C.Name;
  }
}

TEST(MSWord, SummaryPropertiesFromBothPropertySets) {
  std::string Sum = MakePropertySet({TProperty::CodePage(1251), TProperty::Str(2, "\xCC\xE8\xF0"),
                                     TProperty::WStr(4, u"Ann \u00C5"), TProperty::Str(5, "k1, k2"),
                                     TProperty::Int(14, 7), TProperty::Int(2, 99),  // wrong type: ignored
                                     TProperty::Time(12, 0x01DA6BBB0D1D4000ull), TProperty::Int(17, 5)});
  std::string Doc2 = MakePropertySet({TProperty::Str(15, "Firma"), TProperty::Int(17, 1234), TProperty::Int(6, 3)});
  std::string F = TWordDocBuilder().Piece(u"x").Summary(Sum).DocSummary(Doc2).Build();
  TMSWordDocument Doc;
  Load(Doc, F);
  const TQDWordSummaryInformation& I = Doc.SummaryInformation();
  EXPECT_EQ(Utf8(I.Title), "\u041C\u0438\u0440");
  EXPECT_EQ(Utf8(I.Author), "Ann \u00C5");
  EXPECT_EQ(Utf8(I.Keywords), "k1, k2");
  EXPECT_EQ(I.PageCount, 7);
  EXPECT_NE(I.Created, 0);
  EXPECT_EQ(I.CharCount, 0);
  EXPECT_EQ(Utf8(I.Company), "Firma");
  EXPECT_EQ(I.CharCount2, 1234);
  EXPECT_EQ(I.ParagraphCount, 3);
  EXPECT_EQ(Doc.SummaryInfo(), &Doc.SummaryInformation());

  // Without wpiText: no text, summary still read; without the summary item: no summary.
  TMSWordDocument NoText;
  NoText.SetParseItems({wpiSummaryInformation});
  EXPECT_EQ(Load(NoText, F), "");
  EXPECT_EQ(Utf8(NoText.SummaryInformation().Title), "\u041C\u0438\u0440");
  TMSWordDocument NoSum;
  NoSum.SetParseItems({wpiText});
  Load(NoSum, F);
  EXPECT_TRUE(NoSum.SummaryInformation().Title.empty());
  // Truncated and nonsense property sets give what they hold.
  TQDWordSummaryInformation Info;
  for (size_t N = 0; N < Sum.size(); N += 7) TMSCustomWordDocument::ReadPropertySet(Sum.substr(0, N), false, Info);
}

TEST(MSWord, CompoundFilesWithoutTextAndDetection) {
  std::string NoWord = TCompoundFileBuilder().AddStream("Other", "x").Build().Data;
  EXPECT_EQ(TextOf(NoWord), "");
  std::string Empty = TCompoundFileBuilder().AddStream("WordDocument", "").Build().Data;
  EXPECT_EQ(TextOf(Empty), "");
  EXPECT_EQ(TMSWordDocument::DetectSignature(Word97(u"x")), 3);
  EXPECT_EQ(TMSWordDocument::DetectSignature(NoWord), 0);
  EXPECT_EQ(TMSWordDocument::DetectSignature(MakeWord2File("abc")), 2);
  EXPECT_EQ(TMSWordDocument::DetectSignature("PK\x03\x04" + std::string(60, 'x')), 0);
  const TReaderInfo* R = DetectReader(Word97(u"x"), "a.bin");
  ASSERT_TRUE(R);
  EXPECT_EQ(R->Name, "word");
  EXPECT_EQ(FindReaderByName("word")->Extensions, (std::vector<std::string>{"doc", "dot"}));
}

TEST(MSWord, WordXmlDocumentsNamedDoc) {
  std::string Xml =
      "<?xml version=\"1.0\"?><?mso-application progid=\"Word.Document\"?><w:wordDocument xmlns:w=\"x\">"
      "<w:body><w:p><w:r><w:t>Fish &amp; chips</w:t></w:r><w:r><w:rPr><w:vanish/></w:rPr><w:t>hidden</w:t></w:r>"
      "</w:p><w:p><w:r><w:tab/><w:t><![CDATA[a<b]]></w:t></w:r></w:p></w:body></w:wordDocument>";
  EXPECT_EQ(TMSWordDocument::DetectSignature(Xml), 2);
  EXPECT_EQ(TextOf(Xml), "Fish & chips\n\ta<b");
}

TEST(MSWord, WordXmlReadsStoriesReferencesAndDamage) {
  auto Doc = [](const std::string& Body, const std::string& Decl = "<?xml version=\"1.0\"?>") {
    return Decl + "<w:wordDocument xmlns:w=\"x\"><w:body>" + Body + "</w:body></w:wordDocument>";
  };
  const struct {
    std::string Xml, Body;
  } Cases[] = {
      // References: the XML ones and character references, one decoding.
      {Doc("<w:p><w:r><w:t>&lt;a&gt; &#65;&#x42; &amp;amp; &quot;q&apos;</w:t></w:r></w:p>"),
       "<a> AB &amp; \"q'"},
      // Spaces kept; a comment is no text; a tail after a child of w:t is.
      {Doc("<w:p><w:r><w:t xml:space=\"preserve\"> two  spaces </w:t><!-- note --><w:t>a<x/>b</w:t></w:r></w:p>"),
       " two  spaces ab"},
      // Hidden runs by w:vanish, unless switched off.
      {Doc("<w:p><w:r><w:rPr><w:vanish w:val=\"off\"/></w:rPr><w:t>shown</w:t></w:r>"
           "<w:r><w:rPr><w:vanish/></w:rPr><w:t>hidden</w:t></w:r></w:p>"),
       "shown"},
      // Tabs and breaks in runs, cells, an empty paragraph.
      {Doc("<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t></w:r></w:p><w:p/>"
           "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>x</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"),
       "<filled below>"},
      // A field: its result, not its code.
      {Doc("<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>"
           "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>7</w:t></w:r>"
           "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>"),
       "7"},
      // A declared 8-bit encoding.
      {Doc("<w:p><w:r><w:t>caf\xE9</w:t></w:r></w:p>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"),
       "caf\xC3\xA9"},
      // Cut short: the open paragraph still ends.
      {Doc("<w:p><w:r><w:t>cut").substr(0, Doc("<w:p><w:r><w:t>cut").find("</w:body>")), "cut"},
  };
  for (const auto& C : Cases) {
    if (C.Body == "<filled below>") continue;
    EXPECT_EQ(TextOf(C.Xml), C.Body) << C.Xml;
  }
  std::string Table = TextOf(Cases[3].Xml);
  EXPECT_NE(Table.find("a\tb"), std::string::npos) << Table;
  EXPECT_NE(Table.find("x"), std::string::npos) << Table;

  // Notes, headers and footers go to their lists.
  TMSWordDocument D;
  std::string Stories =
      "<?xml version=\"1.0\"?><w:wordDocument xmlns:w=\"x\"><w:body><w:sectPr><w:hdr><w:p><w:r><w:t>Head</w:t>"
      "</w:r></w:p></w:hdr><w:ftr><w:p><w:r><w:t>Foot</w:t></w:r></w:p></w:ftr></w:sectPr><w:p><w:r><w:t>Main</w:t>"
      "</w:r><w:r><w:footnote><w:p><w:r><w:t>Note</w:t></w:r></w:p></w:footnote></w:r><w:r><w:t> text</w:t></w:r>"
      "</w:p></w:body></w:wordDocument>";
  Load(D, Stories);
  EXPECT_EQ(Joined(D.Text()), "Main text");
  EXPECT_EQ(Joined(D.FootNoteText()), "Note");
  EXPECT_EQ(Joined(D.HeaderText()), "Head");
  EXPECT_EQ(Joined(D.FooterText()), "Foot");
}

TEST(MSWord, CorpusDocumentsLoad) {
  std::string Dir = CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "no corpus";
  std::ifstream Manifest(Dir + "/MANIFEST.tsv");
  std::string Line;
  int Count = 0;
  while (std::getline(Manifest, Line)) {
    size_t Tab = Line.find('\t');
    if (Tab == std::string::npos || Line.compare(Tab + 1, 4, "doc\t") != 0) continue;
    std::string Path = Dir + "/" + Line.substr(0, Tab);
    SCOPED_TRACE(Path);
    TMSWordDocument Doc;
    // Every output form in turn, with macros.
    Doc.SetTextFormating(TMSTextFormating(Count % 3));
    Doc.SetParseItems({wpiText, wpiVBA, wpiSummaryInformation});
    try {
      Doc.LoadFromFile(Path);
      ++Count;
    } catch (const Exception& E) {
      std::string M = E.what();
      bool Expected = M == "Could not read the password protected file" ||
                      M.find("Damaged compound file") != std::string::npos ||
                      M.find("is not valid MS Word document") != std::string::npos;
      EXPECT_TRUE(Expected) << M;
    }
  }
  EXPECT_GT(Count, 40);
  // Notes and headers of the generated files are in their lists only.
  TMSWordDocument Doc;
  Doc.LoadFromFile(Dir + "/generated/d04-footnotes-endnotes/d04-footnotes-endnotes.doc");
  std::string Body = Joined(Doc.Text());
  EXPECT_EQ(Body.find("Bi Sheng"), std::string::npos);
  EXPECT_NE(Joined(Doc.FootNoteText()).find("Bi Sheng is credited"), std::string::npos);
  EXPECT_NE(Joined(Doc.EndNoteText()).find("italic type"), std::string::npos);
  EXPECT_EQ(Joined(Doc.HeaderText()), "History of Printing \u2014 Study Notes");
  EXPECT_EQ(Joined(Doc.FooterText()), "Prepared for the reading group, spring term");
  EXPECT_EQ(Utf8(Doc.SummaryInformation().Title), "Notes on the History of Printing");
}

// Writes the fuzz seeds (small fixtures of this file) when asked:
// DOCSIFT_WRITE_SEEDS=fuzz/seeds ./build/tests/test_word --gtest_filter=*Seeds*
TEST(MSWord, WriteFuzzSeeds) {
  const char* Dir = std::getenv("DOCSIFT_WRITE_SEEDS");
  if (!Dir) GTEST_SKIP() << "DOCSIFT_WRITE_SEEDS not set";
  auto Write = [&](const std::string& Target, const std::string& Name, const std::string& Bytes) {
    std::ofstream(std::string(Dir) + "/" + Target + "/" + Name, std::ios::binary) << Bytes;
  };
  std::string Sum = MakePropertySet({TProperty::CodePage(1252), TProperty::Str(2, "Title"), TProperty::WStr(4, u"A"),
                                     TProperty::Time(12, 0x01DA6BBB0D1D4000ull), TProperty::Int(14, 2)});
  std::string W97 = TWordDocBuilder()
                        .Piece(u"Body \x13 HYPERLINK \"x\" \x14link\x15\x07\x07\r")
                        .Piece(u"\u0416\x02 note\rHead\r", false)
                        .Stories(7, 5)
                        .FootnoteRefs({11})
                        .Summary(Sum)
                        .Extra("Macros/VBA/dir", MakeVBADir({{"Module1", "Module1", 0}}))
                        .Extra("Macros/VBA/Module1", VBACompress("Sub A()\r\nEnd Sub\r\n"))
                        .Extra("Macros/PROJECT", "ID=\"x\"")
                        .Build();
  Write("fuzz_word", "word97.doc", W97);
  Write("fuzz_word", "lists.doc",
        TWordDocBuilder().Piece(u"A\rB\rC\r").Piece(u"D\r", false).ListLevels({0, 1, -2, 0}).Build());
  Write("fuzz_word", "word6.doc", TWordDocBuilder(104).Flags(0x04, 0).Piece(u"a ").Piece(u"b\r").Build());
  Write("fuzz_word", "word6-paragraphs.doc",
        TWordDocBuilder(104)
            .Fonts({{"Symbol", 2}})
            .Styles6({{0, 0x0FFF, "Normal", ""},
                      {1, 0, "heading 1", Word6Sprm(13, 1) + Word6Anld(0, "", ".", 1)},
                      {0x0FFE, 0, "Bullet", Word6Sprm(13, 11) + Word6Anld(255, "\xB7", "")}})
            .Paragraphs6({{1, ""},
                          {2, ""},
                          {0, Word6Sprm(13, 10) + Word6Anld(0, "(", ")", 4)},
                          {0, Word6Sprm(13, 2) + Word6Anld(2, "", ".", 1, 0, true)},
                          {0, Word6Sprm(24, 1)},
                          {0, Word6Sprm(24, 1) + Word6Sprm(25, 1)}})
            .Piece(u"Head\rItem\rOne\rSub\rCell\x07\x07")
            .Build());
  Write("fuzz_word", "word2.doc", MakeWord2File("Old\rtext\t\x13 PAGE \x15"));
  // Encrypted with the fuzz target's password.
  auto Secret = [] { return TWordDocBuilder().Piece(u"Secret \x02 note\r").Stories(6).FootnoteRefs({7}); };
  Write("fuzz_word", "rc4.doc", Secret().Encrypt(TWordDocBuilder::TCipher::RC4, "pw").Build());
  Write("fuzz_word", "cryptoapi.doc", Secret().Encrypt(TWordDocBuilder::TCipher::CryptoAPI, "pw", 40).Build());
  Write("fuzz_word", "wordml.doc",
        "<?xml version=\"1.0\"?><w:wordDocument><w:body><w:p><w:r><w:t>x</w:t></w:r></w:p></w:body></w:wordDocument>");
  Write("fuzz_olestorage", "v3.cfb", W97);
  Write("fuzz_olestorage", "v4.cfb",
        TCompoundFileBuilder(4).AddStream("A", std::string(5000, 'a')).AddStream("S/B", "small").Build().Data);
  Write("fuzz_olestorage", "difat.cfb",
        TCompoundFileBuilder(3).HeaderDifatSlots(0).AddStream("A", "x").AddStorage("E").Build().Data);
}

TEST(MSWordVBA, Decompression) {
  const std::string Src = "Sub Main()\r\n  MsgBox \"hi\"\r\nEnd Sub\r\n";
  EXPECT_EQ(DecompressVBA(VBACompress(Src)), Src);
  std::string Long;
  for (int I = 0; Long.size() < 9000; ++I) Long += "Line " + std::to_string(I) + "\r\n";
  EXPECT_TRUE(DecompressVBA(VBACompress(Long)) == Long);
  // Raw chunks hold 4096 bytes each.
  EXPECT_EQ(DecompressVBA(VBACompress(std::string(4096, 'r') + "tail", true)).substr(0, 4100),
            std::string(4096, 'r') + "tail");
  // At position 17 a token has 11 length bits: 0x0802 copies 5 from distance 2.
  std::string C = "\x01" + TBytes().U16LE(0xB000 | (2 + 17 + 2 + 2 + 2 - 3)).Data;
  C += '\0' + std::string("abcdefgh") + '\0' + std::string("ijklmnop") + '\x02' + "q" + "\x02\x08";
  EXPECT_EQ(DecompressVBA(C), "abcdefghijklmnopqpqpqp");
  // A token reaching before the chunk ends the output.
  std::string Bad = "\x01" + TBytes().U16LE(0xB000 | (2 + 1 + 1 + 2 - 3)).Data + "\x02" "a" "\xFF\xFF";
  EXPECT_EQ(DecompressVBA(Bad), "a");
  EXPECT_EQ(DecompressVBA(""), "");
  EXPECT_EQ(DecompressVBA("\x02xyz"), "");
}

TEST(MSWordVBA, ModulesIntoMacroText) {
  std::string Module = "garbage-p-code" + VBACompress("Attribute VB_Name = \"Module1\"\r\nSub A()\r\nEnd Sub\r\n");
  std::string Doc = VBACompress("Attribute VB_Name = \"ThisDocument\"\r\n");
  std::string F = TWordDocBuilder()
                      .Piece(u"Text\r")
                      .Extra("Macros/PROJECT", "ID=\"{00000000}\"\r\nModule=Module1\r\n")
                      .Extra("Macros/VBA/dir", MakeVBADir({{"Module1", "MODULE1", 14}, {"ThisDocument", "ThisDocument", 0}}))
                      .Extra("Macros/VBA/Module1", Module)
                      .Extra("Macros/VBA/ThisDocument", Doc)
                      .Build();
  TMSWordDocument Plain;
  Load(Plain, F);
  EXPECT_TRUE(Plain.MacroText().Empty());
  TMSWordDocument D;
  D.SetParseItems({wpiText, wpiVBA});
  Load(D, F);
  EXPECT_EQ(D.VBAProject(), "ID=\"{00000000}\"\r\nModule=Module1\r\n");
  ASSERT_EQ(D.VBAProjectItems.size(), 2u);
  EXPECT_EQ(Utf8(D.VBAProjectItems[0]->ModuleName), "Module1");
  EXPECT_EQ(D.VBAProjectItems[0]->Offset, 14u);
  const std::string Sep = "'===================================";
  EXPECT_EQ(Joined(D.MacroText()), Sep + "\n'  Macro(s) from Module1\n" + Sep +
                                       "\nAttribute VB_Name = \"Module1\"\r\nSub A()\r\nEnd Sub\r\n\r\n\n" + Sep +
                                       "\n'  Macro(s) from ThisDocument\n" + Sep +
                                       "\nAttribute VB_Name = \"ThisDocument\"\r\n\r\n");
  EXPECT_EQ(Joined(D.Text()), "Text");  // macros survive the text
  // The next document starts without the previous macros.
  Load(D, Word97(u"none"));
  EXPECT_TRUE(D.VBAProjectItems.empty());
  EXPECT_TRUE(D.MacroText().Empty());
  // A Macros storage without a dir stream gives nothing.
  Load(D, TWordDocBuilder().Piece(u"x").Extra("Macros/VBA/Module1", Module).Build());
  EXPECT_TRUE(D.MacroText().Empty());
}

namespace {
// A document's structure through the Markdown writer.
std::string Markdown(const std::string& Bytes) {
  TMSWordDocument Doc;
  auto W = CreateWriter(ofMarkdown, TWriterOptions{});
  Doc.SetSink(W.get());
  Load(Doc, Bytes);
  Doc.SetSink(nullptr);
  return W->Finish();
}
}  // namespace

// Headings from the built-in heading styles and outline levels, list items
// numbered as shown, through the paragraph pages.
TEST(MSWord, StructureHeadingsAndListsFromParagraphProperties) {
  std::string F = TWordDocBuilder()
                      .Piece(u"Styled\rOutlined\rFirst\rSub\rPlain\r")
                      .ListLevels({-3, -4, 0, 1, -1})
                      .Build();
  EXPECT_EQ(Markdown(F), "## Styled\n\n## Outlined\n\n1. First\n   1. Sub\n\nPlain\n");
  // Plain text: the markers as the document shows them.
  EXPECT_EQ(TextOf(F), "Styled\nOutlined\n1. First\na) Sub\nPlain");
}

// Tables from cell and row marks, hyperlinks from their fields, note marks
// in the text with the notes as their part, inline styles from the
// character runs, headers and footers as parts.
TEST(MSWord, StructureTablesLinksNotesStylesAndParts) {
  const std::u16string Main =
      u"See \x13 HYPERLINK \"https://x.org/\" \\o \"tip\" \x14the site\x15 and \x13 HYPERLINK \\l \"top\" \x14here\x15.\r"
      u"a\x07" u"b\x07\x07" u"c\x07\x07"
      u"Bold word\x02 after\r";
  const std::u16string Ftn = u"\x02 The note\r";
  const std::u16string Hdr = u"Head\r";
  const uint32_t Mark = uint32_t(Main.find(u'\x02'));
  const uint32_t Bold = uint32_t(Main.find(u"Bold"));
  std::string F = TWordDocBuilder()
                      .Piece(Main + Ftn + Hdr)
                      .Stories(int32_t(Ftn.size()), int32_t(Hdr.size()))
                      .FootnoteRefs({Mark})
                      .CharRuns({{Bold, ""}, {4, std::string("\x35\x08\x01", 3)}})
                      .Build();
  EXPECT_EQ(Markdown(F),
            "See [the site](<https://x.org/>) and [here](<#top>).\n\n| a | b |\n| --- | --- |\n| c |  |\n\n"
            "**Bold** word[^1] after\n\n---\n\nHead\n\n---\n\n[^1]: The note\n");
  TMSWordDocument Doc;
  EXPECT_EQ(Load(Doc, F), "See the site and here.\na\tb\nc\nBold word after");
  EXPECT_EQ(Joined(Doc.FootNoteText()), " The note");
  EXPECT_EQ(Joined(Doc.HeaderText()), "Head");
}

TEST(MSWord, ListParagraphsGetTheirNumbers) {
  std::string F = TWordDocBuilder()
                      .Piece(u"Intro\rFirst\rSecond\r")
                      .Piece(u"Sub\rSub two\rThird\r", false)
                      .ListLevels({-1, 0, 0, 1, 1, -2})
                      .Build();
  // The last paragraph is numbered through its style.
  EXPECT_EQ(TextOf(F), "Intro\n1. First\n2. Second\na) Sub\nb) Sub two\n3. Third");
  // Damaged list tables give the text without numbers.
  std::string Doc = TWordDocBuilder().Piece(u"A\rB\r").ListLevels({0, 0}).WordDocumentStream();
  std::string Table = TWordDocBuilder().Piece(u"A\rB\r").ListLevels({0, 0}).TableStream();
  for (size_t Cut : {size_t(40), size_t(60), size_t(100)}) {
    std::string File =
        TCompoundFileBuilder().AddStream("WordDocument", Doc).AddStream("1Table", Table.substr(0, Cut)).Build().Data;
    std::string Text = TextOf(File);
    EXPECT_NE(Text.find("A\n"), std::string::npos) << Cut;
  }
}

// Word 6/95 paragraph properties through their one-byte modifiers: headings
// from the built-in heading styles, tables from the in-table and row-end
// flags, automatic numbering from the numbering level and descriptor of
// the paragraph or its style.
TEST(MSWord, Word6HeadingsTablesAndAutomaticNumbering) {
  using TStyle = TWordDocBuilder::TStyle6;
  const std::string InTable = Word6Sprm(24, 1), RowEnd = Word6Sprm(24, 1) + Word6Sprm(25, 1);
  const std::string Numbered = Word6Sprm(13, 10), Bulleted = Word6Sprm(13, 11);
  const std::vector<TStyle> Styles = {
      {0, 0x0FFF, "Normal", ""},
      {1, 0, "heading 1", Word6Sprm(13, 1) + Word6Anld(1, "", ".", 1)},
      {2, 0, "heading 2", ""},
      // A bulleted style (a Symbol font's bullet) and one based on it.
      {0x0FFE, 0, "Bullet", Bulleted + Word6Anld(255, "\xB7", "", 1, 1)},
      {0x0FFE, 3, "Bullet 2", ""},
  };
  const std::vector<std::pair<std::string, uint8_t>> Fonts = {{"Times New Roman", 0}, {"Symbol", 2}};
  struct {
    const char* Name;
    std::u16string Text;
    std::vector<std::pair<uint16_t, std::string>> Paras;
    std::string Markdown, Plain;
  } Cases[] = {
      {"heading styles", u"Title\rBody\rSub\r", {{2, ""}, {0, ""}, {2, ""}}, "## Title\n\nBody\n\n## Sub\n",
       "Title\nBody\nSub"},
      {"numbered heading style", u"Intro\rText\rMore\r", {{1, ""}, {0, ""}, {1, ""}},
       "# I. Intro\n\nText\n\n# II. More\n", "I. Intro\nText\nII. More"},
      {"table with a cell of two paragraphs",
       u"a1\ra2\x07" u"b\x07\x07" u"c\x07" u"d\x07\x07" u"After\r",
       {{0, InTable}, {0, InTable}, {0, InTable}, {0, RowEnd}, {0, InTable}, {0, InTable}, {0, RowEnd}, {0, ""}},
       "| a1 a2 | b |\n| --- | --- |\n| c | d |\n\nAfter\n", "a1 a2\tb\nc\td\nAfter"},
      {"bulleted list through styles", u"One\rTwo\rEnd\r", {{3, ""}, {4, ""}, {0, ""}},
       "- One\n- Two\n\nEnd\n", "\u2022 One\n\u2022 Two\nEnd"},
      {"numbered list with a start value, then a new list",
       u"A\rB\rC\rPlain\rD\r",
       {{0, Numbered + Word6Anld(0, "", ".", 3)},
        {0, Numbered + Word6Anld(0, "", ".", 3)},
        {0, Numbered + Word6Anld(0, "", ".", 3)},
        {0, ""},
        {0, Numbered + Word6Anld(4, "(", ")", 1)}},
       "3. A\n4. B\n5. C\n\nPlain\n\n1. D\n", "3. A\n4. B\n5. C\nPlain\n(a) D"},
      {"nested outline levels, the second showing the first",
       u"A\rB\rC\rD\rE\r",
       {{0, Word6Sprm(13, 1) + Word6Anld(0, "", ".", 1)},
        {0, Word6Sprm(13, 2) + Word6Anld(0, "", "", 1, 0, true)},
        {0, Word6Sprm(13, 2) + Word6Anld(0, "", "", 1, 0, true)},
        {0, Word6Sprm(13, 1) + Word6Anld(0, "", ".", 1)},
        {0, Word6Sprm(13, 2) + Word6Anld(2, "", ")", 1)}},
       "1. A\n   1. B\n   2. C\n2. D\n   1. E\n", "1. A\n1.1 B\n1.2 C\n2. D\ni) E"},
      // A descriptor cut inside its level description counts as none (a
      // numbered list from 1); one cut inside its text keeps what is there.
      {"damaged or missing numbering descriptors", u"Y\rX\rMid\rZ\r",
       {{0, Bulleted},
        {0, Numbered + Word6Anld(0, "", ".", 7, 0, false, 10)},
        {0, ""},
        {0, Numbered + Word6Anld(0, "#", ".", 5, 0, false, 21)}},
       "- Y\n1. X\n\nMid\n\n1. Z\n", "\u2022 Y\n1. X\nMid\n#5 Z"},
  };
  for (const auto& C : Cases) {
    const std::string F = TWordDocBuilder(104).Fonts(Fonts).Styles6(Styles).Paragraphs6(C.Paras).Piece(C.Text).Build();
    EXPECT_EQ(Markdown(F), C.Markdown) << C.Name;
    EXPECT_EQ(TextOf(F), C.Plain) << C.Name;
  }
}

TEST(MSWord, OleContainerStreamsAndStreamPositions) {
  // A stream taken from an OLE container field may carry a 12-byte header.
  std::string F = Word97(u"Boxed\r");
  TMSWordDocument Doc;
  const std::string Wrapped = "BDOC" + std::string(8, '\0') + F;
  auto S = TMemoryStream::View(Wrapped);
  Doc.LoadFromOLEStream(*S);
  EXPECT_EQ(Joined(Doc.Text()), "Boxed");
  // LoadFromStream reads from the current position on.
  TMemoryStream M(std::string("junk") + F);
  M.Seek(4, TSeekOrigin::soBeginning);
  Doc.LoadFromStream(M);
  EXPECT_EQ(Joined(Doc.Text()), "Boxed");
}

namespace {
// Gives the page helpers a document stream without a load.
struct TPagesDoc : TMSWordDocument {
  void SetDoc(std::string_view D) { FDoc = D; }
};
}  // namespace

TEST(MSWordPages, BinTablesAndPages) {
  // Bin table: FCs 0x400, 0x600, 0x800 and pages 2, 3 (4-byte page numbers).
  std::string Table = TBytes().U32LE(0x400).U32LE(0x600).U32LE(0x800).U32LE(2).U32LE(0xFFC00003).Data;
  TMSWordDocument Doc;
  uint32_t Count;
  std::vector<uint32_t> FCs, PNs;
  Doc.BTE_PLCF(Table, false, uint32_t(Table.size()), 0, Count, FCs, PNs);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(PNs, (std::vector<uint32_t>{2, 3}));  // low 22 bits
  uint32_t PN = 0, First = 0, Lim = 0;
  struct {
    uint32_t Fc, Pn, First, Lim;
  } Cases[] = {{0x400, 2, 0x400, 0x600}, {0x5FF, 2, 0x400, 0x600}, {0x600, 3, 0x600, 0x800}, {0x900, 3, 0x600, 0x800}};
  for (auto C : Cases) {
    TMSWordDocument::BTE_FromFC(PN, C.Fc, Count, FCs, PNs);
    TMSWordDocument::GetIntervalBounds(First, Lim, Count, FCs, C.Fc);
    EXPECT_EQ(PN, C.Pn) << C.Fc;
    EXPECT_EQ(First, C.First) << C.Fc;
    EXPECT_EQ(Lim, C.Lim) << C.Fc;
  }
  // Word 6 bin tables: 2-byte page numbers.
  std::string Short = TBytes().U32LE(0x400).U32LE(0x600).U16LE(7).Data;
  Doc.BTE_PLCF(Short, true, uint32_t(Short.size()), 0, Count, FCs, PNs);
  EXPECT_EQ(PNs, (std::vector<uint32_t>{7}));
  Doc.BTE_PLCF(Table, false, 0, 0, Count, FCs, PNs);
  EXPECT_EQ(Count, 0u);
  Doc.BTE_PLCF(Table, false, 1000, 0, Count, FCs, PNs);  // beyond the table
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(TMSWordDocument::GetIndexFCInFKP_PAPX({0x400, 0x500, 0x600}, 2, 0x600), 2u);
  EXPECT_EQ(TMSWordDocument::GetIndexFCInFKP_PAPX({0x400, 0x500, 0x600}, 2, 0x550), 1u);

  // A character page at page 1: runs 0x200-0x205 (no properties) and
  // 0x205-0x20A (two property bytes at word offset 0x80).
  std::string Stream(1024, '\0');
  auto Put = [&](size_t Off, const std::string& B) { Stream.replace(Off, B.size(), B); };
  Put(512, TBytes().U32LE(0x200).U32LE(0x205).U32LE(0x20A).U8(0).U8(0x80).Data);
  Put(512 + 0x100, "\x02\x35\x08");
  Stream[1023] = 2;
  TPagesDoc Pages;
  Pages.SetDoc(Stream);
  const TCHPX_FKP* Chpx = Pages.GetCHPX_FKP(1);
  ASSERT_TRUE(Chpx);
  EXPECT_EQ(Chpx->cRun, 2);
  EXPECT_EQ(Chpx->rgfc, (std::vector<uint32_t>{0x200, 0x205, 0x20A}));
  EXPECT_TRUE(Chpx->grpchpx[0].grpprl.empty());
  EXPECT_EQ(Chpx->grpchpx[1].grpprl, "\x35\x08");
  EXPECT_EQ(Pages.GetCHPX_FKP(5), nullptr);  // beyond the stream

  // Section table: one section from CP 0 to 10, properties at 0x300.
  std::string Sed = TBytes().U32LE(0).U32LE(10).U16LE(0).U32LE(0x300).U16LE(0).U32LE(0).Data;
  std::vector<TSED> SEDs;
  std::vector<uint32_t> CPs;
  TMSWordDocument::SED_PLCF(Sed, SEDs, uint32_t(Sed.size()), 0, Count, CPs);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(CPs, (std::vector<uint32_t>{0, 10}));
  EXPECT_EQ(SEDs[0].fcSepx, 0x300u);
}

TEST(MSWordPages, ParagraphPagesOfAListDocument) {
  std::string Doc = TWordDocBuilder().Piece(u"A\rB\r").ListLevels({-1, 1}).WordDocumentStream();
  TPagesDoc Pages;
  Pages.SetDoc(Doc);
  const TPAPX_FKP* Papx = Pages.GetPAPX_FKP(uint32_t(Doc.size() / 512 - 1));
  ASSERT_TRUE(Papx);
  ASSERT_EQ(Papx->crun, 2);
  EXPECT_EQ(Papx->rgfc, (std::vector<uint32_t>{0x800, 0x802, 0x804}));
  EXPECT_TRUE(Papx->grppapx[0].grpprl.empty());
  EXPECT_EQ(Papx->grppapx[1].grpprl, std::string("\x0B\x46\x01\x00\x0A\x26\x01", 7));
}

TEST(MSWord, ChainLoopKeepsTheTextReadBeforeIt) {
  // The WordDocument stream's sector chain comes back to an earlier sector
  // after the text: the text is read, with a warning.
  TWordDocBuilder B;
  B.Piece(u"Text before the loop\r");
  const std::string Word = B.WordDocumentStream() + std::string(8 * 512, '\0');
  TCompoundFile F = TCompoundFileBuilder().AddStream("WordDocument", Word).AddStream("1Table", B.TableStream()).Build();
  const std::string Clean = TextOf(F.Data);
  ASSERT_NE(Clean.find("Text before the loop"), std::string::npos);
  const uint32_t Start = F.StartSectors.at("WordDocument");
  const uint32_t Last = Start + static_cast<uint32_t>((Word.size() + 511) / 512) - 1;
  F.Put32(F.FatEntryOffset(Last - 2), Last - 5);
  TMSWordDocument Doc;
  EXPECT_EQ(Load(Doc, F.Data), Clean);
  ASSERT_EQ(Doc.Warnings().size(), 1u);
  EXPECT_NE(Doc.Warnings()[0].find("stream chain loops"), std::string::npos) << Doc.Warnings()[0];
}
