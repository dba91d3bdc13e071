#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "framework/Classes.h"
#include "framework/DateTime.h"
#include "framework/Exception.h"
#include "readers/MSWPD.h"
#include "readers/WPCharSets.h"
#include "support/CompoundFileBuilder.h"
#include "support/LegacyBuilders.h"
#include "support/TestSupport.h"

using namespace docsift;
using namespace docsift::test;

namespace {

std::string Load(const std::string& Bytes, TMSTextFormating Form = tfPlainText) {
  TWordPerfectFile Doc;
  Doc.SetTextFormating(Form);
  auto S = TMemoryStream::View(Bytes);
  Doc.LoadFromStream(*S);
  return Joined(Doc.Text());
}

std::string LoadError(const std::string& Bytes) {
  try {
    Load(Bytes);
  } catch (const Exception& E) {
    return E.what();
  }
  return "(no error)";
}

// The text between the HTML prologue's <body> line and the epilogue.
std::string HtmlBody(const std::string& Html) {
  size_t Start = Html.find("#FFFFFF\">\r\n");
  size_t End = Html.rfind("\r\n</body>");
  if (Start == std::string::npos || End == std::string::npos) return Html;
  Start += 11;
  return Html.substr(Start, End - Start);
}

}  // namespace

TEST(WordPerfect, PlainTextAndSoftSpace) {
  TWP6Builder B;
  B.Byte(0x48).Byte(0x69).Byte(0x80).Byte(0x21);
  EXPECT_EQ(Load(B.Build()), "Hi !");
}

TEST(WordPerfect, ParagraphsLineAndPageBreaks) {
  TWP6Builder B;
  B.Text("One").HardReturn().Text("Two").Byte(0xCF).Text("Three").Group(0xD0, 9, "").Text("Four");
  EXPECT_EQ(Load(B.Build()), "One\r\nTwo\r\nThree\r\nFour");
  EXPECT_NE(Load(B.Build(), tfRTF).find("One\r\n\\par Two\r\n\\line Three\r\n\\page Four"), std::string::npos);
}

TEST(WordPerfect, DefaultExtendedCharactersOfTheDocumentArea) {
  // Bytes 1..31 stand for the multinational characters WordPerfect assigns them.
  const std::pair<uint8_t, const char*> Cases[] = {
      {1, "å"}, {4, "Æ"}, {7, "á"}, {12, "ç"}, {15, "é"}, {20, "ñ"}, {26, "ö"}, {29, "Ü"}, {31, "ù"}};
  for (const auto& [Byte, Utf8] : Cases) {
    TWP6Builder B;
    B.Byte(Byte);
    EXPECT_EQ(Load(B.Build()), Utf8) << int(Byte);
  }
}

TEST(WordPerfect, ExtendedCharactersThroughTheCharacterSets) {
  const struct {
    uint8_t Set, Number;
    const char* Utf8;
  } Cases[] = {
      {4, 28, "\u2019"}, {4, 29, "\u2018"}, {4, 31, "\u201D"}, {4, 32, "\u201C"}, {4, 33, "\u2013"},
      {4, 34, "\u2014"}, {1, 23, "ß"},      {1, 39, "ç"},      {1, 52, "Ï"}, {1, 54, "Ì"},
      {8, 1, "α"},      {8, 50, "Ω"},      {9, 0, "א"},       {10, 0, "А"},      {10, 33, "п"},
      {6, 1, "±"},      {3, 8, "─"},       {4, 100, "\U0001D11E"}, {1, 156, "\u02BCN"},
      {1, 250, ""},     {12, 5, ""},       {0, 65, "A"},
  };
  for (const auto& C : Cases) {
    TWP6Builder B;
    B.ExtendedChar(C.Set, C.Number);
    EXPECT_EQ(Load(B.Build()), C.Utf8) << int(C.Set) << "/" << int(C.Number);
  }
  EXPECT_EQ(Utf8(WP5CharToUnicode(8, 38)), "\u03F9");  // the version 5 Greek set differs
}

TEST(WordPerfect, ExtendedCharacterWithoutItsClosingCodeFails) {
  TWP6Builder B;
  B.ExtendedChar(4, 28, 0x41);
  EXPECT_EQ(LoadError(B.Build()), "Incorrect character instead WP_TOP_EXTENDED_CHARACTER");
}

TEST(WordPerfect, AttributesInRtfAndHtml) {
  TWP6Builder B;
  B.AttributeOn(12).Text("bold").AttributeOff(12).Text(" x").AttributeOn(8).Text("it").AttributeOff(8);
  EXPECT_EQ(Load(B.Build()), "bold xit");
  std::string Rtf = Load(B.Build(), tfRTF);
  EXPECT_NE(Rtf.find("\\b bold\\b0  x\\i it\\i0 "), std::string::npos) << Rtf;
  EXPECT_EQ(HtmlBody(Load(B.Build(), tfHTML)), "<b>bold</b> x<i>it</i>");
}

TEST(WordPerfect, DocumentTextIsEscaped) {
  TWP6Builder B;
  B.Text("a<b&c{d}\\");
  EXPECT_EQ(HtmlBody(Load(B.Build(), tfHTML)), "a&lt;b&amp;c{d}\\");
  EXPECT_NE(Load(B.Build(), tfRTF).find("a<b&c\\{d\\}\\\\"), std::string::npos);
}

TEST(WordPerfect, HtmlJustificationUsesDivisionsAndIsClosed) {
  const std::pair<uint8_t, const char*> Cases[] = {
      {0, "left"}, {1, "justify"}, {2, "center"}, {3, "right"}};
  for (const auto& [J, Word] : Cases) {
    TWP6Builder B;
    B.Justification(J).Text("x");
    EXPECT_EQ(HtmlBody(Load(B.Build(), tfHTML)),
              std::string("<div style=\"text-align:") + Word + "\"><br>\r\nx</div>");
  }
  TWP6Builder Two;
  Two.Justification(2).Text("a").Justification(1).Text("b");
  EXPECT_EQ(HtmlBody(Load(Two.Build(), tfHTML)),
            "<div style=\"text-align:center\"><br>\r\na</div><div style=\"text-align:justify\"><br>\r\nb</div>");
  EXPECT_NE(Load(Two.Build(), tfRTF).find("\\pard\\qj "), std::string::npos);
}

TEST(WordPerfect, HtmlElementsStayNestedAndAreClosedAtTheEnd) {
  TWP6Builder B;
  B.AttributeOn(12).FontChange(3, 600).Text("a").Justification(2).Text("b").AttributeOn(14).AttributeOff(12).Text(
      "c");
  EXPECT_EQ(HtmlBody(Load(B.Build(), tfHTML)),
            "<b></b><font size=\"-1\"><b>a</b></font><div style=\"text-align:center\">"
            "<font size=\"-1\"><b><br>\r\nb<u></u></b><u>c</u></font></div>");
  std::string Rtf = Load(B.Build(), tfRTF);
  EXPECT_NE(Rtf.find("\\pard\\f3\\fs24 a"), std::string::npos) << Rtf;
}

TEST(WordPerfect, HtmlParagraphsAreNotPutInsideInlineElements) {
  TWP6Builder B;
  B.AttributeOn(12).Text("a").HardReturn().Text("b").AttributeOff(12);
  EXPECT_EQ(HtmlBody(Load(B.Build(), tfHTML)), "<b>a</b><p></p>\r\n<b>b</b>");
}

TEST(WordPerfect, UndoGroupHidesText) {
  TWP6Builder B;
  B.Text("keep").Undo(0).Text("gone").ExtendedChar(1, 23).Undo(1).Text("!");
  EXPECT_EQ(Load(B.Build()), "keep!");
}

TEST(WordPerfect, GroupsWithoutTextAreSkippedWhole) {
  TWP6Builder B;
  B.Text("a").Group(0xDE, 1, "HIDDEN").Group(0xE3, 0, "MORE").Group(0xD5, 0, "XREF").Text("b");
  EXPECT_EQ(Load(B.Build()), "ab");
}

TEST(WordPerfect, TablesSeparateCells) {
  TWP6Builder B;
  B.Text("c1").Byte(0xC6).Text("c2").Byte(0xC5).Text("r2");
  EXPECT_EQ(Load(B.Build()), "c1\tc2\r\nr2");
}

TEST(WordPerfect, PasswordIsCheckedBeforeTheIdentification) {
  TWP6Builder B;
  B.EncryptionPosition = 1;
  B.Text("x");
  EXPECT_EQ(LoadError(B.Build()), "Could not read the password protected file");
  std::string Other = B.Build();
  Other[1] = 'X';
  EXPECT_EQ(LoadError(Other), "Could not read the password protected file");
}

TEST(WordPerfect, OtherFilesAreRefused) {
  TWP6Builder B;
  B.MajorVersion = 3;
  EXPECT_EQ(LoadError(B.Build()), "File stream is not valid WordPerfect 6/7/8/9 document.");
  EXPECT_EQ(LoadError("plain text"), "File stream is not valid WordPerfect 6/7/8/9 document.");
  EXPECT_EQ(LoadError(""), "File stream is not valid WordPerfect 6/7/8/9 document.");
}

TEST(WordPerfect, BoxGroupWithoutPrefixIDsFails) {
  TWP6Builder B;
  B.Text("x").Group(0xDF, 0, "");
  EXPECT_EQ(LoadError(B.Build()), "Incorrect value for numPIDs");
}

TEST(WordPerfect, DocumentEndBeyondTheFileReadsToItsEnd) {
  TWP6Builder B;
  B.ExtraDocumentEnd = 1000;
  B.Text("all of it");
  EXPECT_EQ(Load(B.Build()), "all of it");
}

TEST(WordPerfect, GroupCutOffByTheEndOfTheFileKeepsTheTextBeforeIt) {
  TWP6Builder B;
  B.Text("before").Byte(0xD4).Byte(26).Byte(50).Byte(0);  // size 50, nothing follows
  EXPECT_EQ(Load(B.Build()), "before");
  TWP6Builder C;
  C.Text("x").Byte(0xF0).Byte(1);
  EXPECT_EQ(Load(C.Build()), "x");
}

TEST(WordPerfect, FontDescriptorsFromTheIndex) {
  TWP6Builder B;
  B.Fonts = {"Times New Roman", "Courier"};
  B.Text("x");
  TWordPerfectFile Doc;
  std::string Bytes = B.Build();
  auto S = TMemoryStream::View(Bytes);
  Doc.LoadFromStream(*S);
  ASSERT_EQ(Doc.FontDescriptorList.size(), 2u);
  EXPECT_EQ(Utf8(Doc.FontDescriptorList[0].FontName), "Times New Roman");
  EXPECT_EQ(Doc.FontDescriptorList[1].PacketID, 2);
  EXPECT_EQ(Doc.HeaderPacketList.size(), 2u);
  EXPECT_EQ(Joined(Doc.Text()), "x");
  // A packet pointing past the end of the file is left out.
  Bytes[24 + 14 + 14 + 13] = '\x7F';  // second packet's DataPointer
  auto S2 = TMemoryStream::View(Bytes);
  Doc.LoadFromStream(*S2);
  EXPECT_EQ(Doc.FontDescriptorList.size(), 1u);
  EXPECT_EQ(Joined(Doc.Text()), "x");
}

TEST(WordPerfect, InsideACompoundFile) {
  TWP6Builder B;
  B.Text("in a box");
  TCompoundFile With = TCompoundFileBuilder().AddStream("PerfectOffice_MAIN", B.Build()).Build();
  EXPECT_EQ(Load(With.Data), "in a box");
  EXPECT_EQ(TWordPerfectFile::DetectSignature(With.Data), 3);
  TCompoundFile Without = TCompoundFileBuilder().AddStream("Other", B.Build()).Build();
  EXPECT_EQ(Load(Without.Data), "");
  EXPECT_EQ(TWordPerfectFile::DetectSignature(Without.Data), 0);
  // A damaged compound file gives a clear error.
  std::string Damaged = With.Data.substr(0, 600);
  EXPECT_NE(LoadError(Damaged), "(no error)");
  EXPECT_EQ(TWordPerfectFile::DetectSignature(Damaged), 0);
}

TEST(WordPerfect, Version5Documents) {
  TBytes Area;
  Area.Raw("Caf").U8(0xC0).U8(41).U8(1).U8(0xC0)            // e acute from set 1
      .U8(0x0D).Raw("au").U8(0x0A)                            // soft return, hard return
      .U8(0xC3).U8(12).U8(0xC3).Raw("lait").U8(0xC4).U8(12).U8(0xC4)
      .U8(0xD1).U8(1).U16LE(8).Raw("XXXX").U16LE(8).U8(1).U8(0xD1)  // font group, skipped whole
      .U8(0xA9).Raw("x");
  std::string Doc = BuildWP5(Area.Data);
  EXPECT_EQ(Load(Doc), "Café au\r\nlait-x");
  EXPECT_NE(Load(Doc, tfHTML).find("<b>lait</b>"), std::string::npos);
}

TEST(WordPerfect, Version42Documents) {
  TBytes Doc;
  Doc.U8(0xC0).Raw("abcd").U8(0xC0)    // fixed-length group (6 bytes)
      .Raw("Hello").U8(0x0D).Raw("there").U8(0x0A)
      .U8(0xD1).Raw("header text").U8(0xD1)  // variable group up to its closing code
      .Raw("end");
  EXPECT_TRUE(TWordPerfectFile::IsWP42Document(Doc.Data));
  EXPECT_EQ(TWordPerfectFile::DetectSignature(Doc.Data), 1);
  EXPECT_EQ(Load(Doc.Data), "Hello there\r\nend");
  EXPECT_FALSE(TWordPerfectFile::IsWP42Document("no groups at all"));
  EXPECT_FALSE(TWordPerfectFile::IsWP42Document(std::string("\xC0" "ab", 3)));
}

TEST(WordPerfect, Detection) {
  TWP6Builder B;
  EXPECT_EQ(TWordPerfectFile::DetectSignature(B.Build()), 3);
  EXPECT_EQ(TWordPerfectFile::DetectSignature("hello"), 0);
}

TEST(WordPerfect, TextNotSelectedGivesNoText) {
  TWP6Builder B;
  B.Text("x");
  TWordPerfectFile Doc;
  Doc.SetParseItems({wpiSummaryInformation});
  std::string Bytes = B.Build();
  auto S = TMemoryStream::View(Bytes);
  Doc.LoadFromStream(*S);
  EXPECT_EQ(Doc.Text().Count(), 0);
}

TEST(WordPerfect, CorpusFilesLoad) {
  const std::string Dir = CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "corpus not available";
  int Files = 0;
  for (const auto& E : std::filesystem::directory_iterator(Dir + "/public/wpd")) {
    std::string Path = E.path().string();
    if (Path.size() > 8 && Path.substr(Path.size() - 8) == ".ref.txt") continue;
    for (TMSTextFormating Form : {tfPlainText, tfRTF, tfHTML}) {
      TWordPerfectFile Doc;
      Doc.SetTextFormating(Form);
      Doc.LoadFromFile(Path);
      EXPECT_NE(Joined(Doc.Text()).find("s"), std::string::npos) << Path;
    }
    ++Files;
  }
  EXPECT_GT(Files, 0);
}

namespace {

struct TParts {
  std::string Body, Footnotes, Endnotes, Headers, Footers;
  size_t Warnings = 0;
};

TParts LoadParts(const std::string& Bytes) {
  TWordPerfectFile Doc;
  auto S = TMemoryStream::View(Bytes);
  Doc.LoadFromStream(*S);
  return {Joined(Doc.Text()),       Joined(Doc.FootnoteText()), Joined(Doc.EndnoteText()),
          Joined(Doc.HeaderText()), Joined(Doc.FooterText()),   Doc.Warnings().size()};
}

// A WordPerfect 5 variable-length group: code, subgroup, size, the data,
// then size, subgroup and code again.
std::string WP5Group(uint8_t Code, uint8_t Sub, std::string_view Data) {
  TBytes G;
  const uint16_t Size = static_cast<uint16_t>(Data.size() + 4);
  G.U8(Code).U8(Sub).U16LE(Size).Raw(Data).U16LE(Size).U8(Sub).U8(Code);
  return G.Data;
}

std::string WP5Footnote(uint16_t Number, std::string_view Text) {
  TBytes D;
  D.U8(0).U16LE(Number).U8(0).Zeros(2 + 9).Raw(Text);  // flags, number, no continuation pages
  return WP5Group(0xD6, 0, D.Data);
}

std::string WP5Endnote(uint16_t Number, std::string_view Text) {
  TBytes D;
  D.U8(0).U16LE(Number).Zeros(4).Raw(Text);
  return WP5Group(0xD6, 1, D.Data);
}

std::string WP5HeaderFooter(uint8_t Sub, std::string_view Text, uint8_t Occurrence = 1) {
  TBytes D;
  D.Zeros(7).U8(Occurrence).Zeros(10).Raw(Text);
  return WP5Group(0xD5, Sub, D.Data);
}

std::string WP5Parts() {
  return BuildWP5("Intro" + WP5HeaderFooter(0, "Head") + WP5HeaderFooter(3, "Foot") + " text" +
                  WP5Footnote(1, "Fn one.") + WP5Endnote(1, "En one.") + "\n" + "Next" +
                  WP5HeaderFooter(1, "discontinued", 0));
}

// Every part and a document summary in one WordPerfect 6 file.
std::string WP6Parts() {
  TWP6Builder B;
  B.Fonts = {"Courier"};
  TBytes Date;
  Date.U16LE(2021).U8(3).U8(14).U8(15).U8(9).U8(26).U8(0).U8(0).U8(0);
  B.AddPacket(0x12, TWP6Builder::SummaryField(17, "Title") + TWP6Builder::SummaryField(14, "", Date.Data));
  TWP6Builder F, E, H;
  F.Text("Foot").AttributeOn(12).Text("note").AttributeOff(12);
  E.Text("End").ExtendedChar(1, 41).Text("note");
  H.Text("Head").HardReturn().Text("line");
  const uint16_t FP = B.AddTextPacket(F.Body), EP = B.AddTextPacket(E.Body), HP = B.AddTextPacket(H.Body);
  B.HeaderFooter(0, HP).HeaderFooter(3, HP).Text("Body").Note(false, FP, "1").Note(true, EP, "i").HardReturn();
  return B.Build();
}

}  // namespace

// Notes and running heads go to their own lists; the note's mark (the number
// shown in the body) is left out of the body.
TEST(WordPerfect, NotesHeadersAndFootersAreParts) {
  struct TCase {
    const char* Name;
    std::function<std::string()> Build;
    TParts Want;
  };
  const std::vector<TCase> Cases = {
      {"wp6 footnote",
       [] {
         TWP6Builder B;
         TWP6Builder NoteText;
         NoteText.Text("A source.").HardReturn();
         uint16_t PID = B.AddTextPacket(NoteText.Body);
         B.Text("Claim").Note(false, PID, "1").Text(" made.");
         return B.Build();
       },
       {"Claim made.", "A source.", "", "", ""}},
      {"wp6 endnote",
       [] {
         TWP6Builder B;
         TWP6Builder NoteText;
         NoteText.Text("See ").AttributeOn(12).Text("later").AttributeOff(12).Text(".");
         uint16_t PID = B.AddTextPacket(NoteText.Body);
         B.Text("Text").Note(true, PID, "i").HardReturn().Text("More");
         return B.Build();
       },
       {"Text\r\nMore", "", "See later.", "", ""}},
      {"wp6 header and footer",
       [] {
         TWP6Builder B;
         B.Fonts = {"Courier"};
         TWP6Builder H, F;
         H.Text("Running head");
         F.Text("Page foot").HardReturn().Text("second line");
         uint16_t HP = B.AddTextPacket(H.Body);
         uint16_t FP = B.AddTextPacket(F.Body);
         B.HeaderFooter(0, HP).HeaderFooter(2, FP).Text("Body");
         return B.Build();
       },
       {"Body", "", "", "Running head", "Page foot\r\nsecond line"}},
      {"wp6 packet named twice is read once",
       [] {
         TWP6Builder B;
         TWP6Builder H;
         H.Text("Once");
         uint16_t HP = B.AddTextPacket(H.Body);
         B.HeaderFooter(0, HP).HeaderFooter(1, HP).Text("Body");
         return B.Build();
       },
       {"Body", "", "", "Once", ""}},
      {"wp6 note naming a missing or non-text packet",
       [] {
         TWP6Builder B;
         B.Fonts = {"Courier"};
         B.Text("a").Note(false, 1, "1").Text("b").Note(false, 40, "2").Text("c");
         return B.Build();
       },
       {"abc", "", "", "", ""}},
      {"wp6 note without its off group ends with the paragraph",
       [] {
         TWP6Builder B;
         TWP6Builder N;
         N.Text("lost");
         uint16_t PID = B.AddTextPacket(N.Body);
         B.Text("a").GroupWithPacket(0xD7, 0, PID).Text("1").HardReturn().Text("b");
         return B.Build();
       },
       {"a\r\nb", "", "", "", ""}},
      {"wp6 note whose text runs past the end of the file",
       [] {
         TWP6Builder B;
         TWP6Builder N;
         N.Text("Cut note");
         uint16_t PID = B.AddTextPacket(N.Body);
         B.PacketsAfterBody = true;
         B.LastPacketExtraSize = 500;
         B.Text("x").Note(false, PID, "1");
         std::string Bytes = B.Build();
         // The block's own size also claims more than there is.
         const size_t SizeAt = Bytes.size() - N.Body.size() - 4;
         Bytes[SizeAt + 1] = '\x10';
         return Bytes;
       },
       {"x", "Cut note", "", "", "", 1}},
      {"wp6 note inside a note is not followed",
       [] {
         TWP6Builder B;
         TWP6Builder Inner, Outer;
         Inner.Text("inner");
         uint16_t IP = B.AddTextPacket(Inner.Body);
         Outer.Text("outer").Note(false, IP, "2");
         uint16_t OP = B.AddTextPacket(Outer.Body);
         B.Text("x").Note(false, OP, "1");
         return B.Build();
       },
       {"x", "outer", "", "", ""}},
      {"wp5 footnote, endnote, header and footer", WP5Parts,
       {"Intro text\r\nNext", "Fn one.", "En one.", "Head", "Foot"}},
      {"wp5 note cut off by the end of the file",
       [] {
         std::string Note = WP5Footnote(1, "Cut here and more");
         return BuildWP5("Body" + Note.substr(0, Note.size() - 12));
       },
       {"Body", "Cut here", "", "", "", 1}},
  };
  for (const TCase& C : Cases) {
    TParts Got = LoadParts(C.Build());
    EXPECT_EQ(Got.Body, C.Want.Body) << C.Name;
    EXPECT_EQ(Got.Footnotes, C.Want.Footnotes) << C.Name;
    EXPECT_EQ(Got.Endnotes, C.Want.Endnotes) << C.Name;
    EXPECT_EQ(Got.Headers, C.Want.Headers) << C.Name;
    EXPECT_EQ(Got.Footers, C.Want.Footers) << C.Name;
    EXPECT_EQ(Got.Warnings, C.Want.Warnings) << C.Name;
  }
}

TEST(WordPerfect, NotesStayPlainWhenTheBodyIsHtml) {
  TWP6Builder B;
  TWP6Builder N;
  N.Text("a<b").AttributeOn(12).Text("c").AttributeOff(12);
  uint16_t PID = B.AddTextPacket(N.Body);
  B.AttributeOn(8).Text("x").Note(false, PID, "1").Text("y").AttributeOff(8);
  TWordPerfectFile Doc;
  Doc.SetTextFormating(tfHTML);
  std::string Bytes = B.Build();
  auto S = TMemoryStream::View(Bytes);
  Doc.LoadFromStream(*S);
  EXPECT_EQ(Joined(Doc.FootnoteText()), "a<bc");
  EXPECT_NE(HtmlBody(Joined(Doc.Text())).find("<i>xy</i>"), std::string::npos) << Joined(Doc.Text());
}

// The document summary packet fills the summary record; a damaged packet
// keeps the fields before the damage and warns.
TEST(WordPerfect, DocumentSummary) {
  TBytes Date;
  Date.U16LE(2021).U8(3).U8(14).U8(15).U8(9).U8(26).U8(0).U8(0).U8(0);
  TBytes BadDate;
  BadDate.U16LE(2021).U8(13).U8(1).U8(0).U8(0).U8(0).U8(0).U8(0).U8(0);
  const std::string Fields = TWP6Builder::SummaryField(17, "Annual report") + TWP6Builder::SummaryField(46, "Tides") +
                             TWP6Builder::SummaryField(5, "Ann Author") + TWP6Builder::SummaryField(48, "Ty Pist") +
                             TWP6Builder::SummaryField(1, "Short abstract") +
                             TWP6Builder::SummaryField(26, "sea, moon") + TWP6Builder::SummaryField(14, "", Date.Data) +
                             TWP6Builder::SummaryField(39, "", BadDate.Data) + TWP6Builder::SummaryField(2, "acct");
  struct TCase {
    const char* Name;
    std::string Packet;
    uint32_t Extra;
    const char* Title;
    const char* Keywords;
    bool HasCreated;
    size_t Warnings;
  };
  const std::string Whole = Fields;
  std::string Broken = Fields;
  // The keywords field claims more than the packet holds.
  const size_t KeywordsAt = Fields.find(TWP6Builder::SummaryField(26, "sea, moon"));
  Broken[KeywordsAt] = '\x7F';
  const TCase Cases[] = {
      {"whole", Whole, 0, "Annual report", "sea, moon", true, 0},
      {"ends with a zero length", Whole + std::string(2, '\0') + "junk", 0, "Annual report", "sea, moon", true, 0},
      {"group longer than the packet", Broken, 0, "Annual report", "", false, 1},
      {"packet cut short by the end of the file", Whole.substr(0, KeywordsAt + 10), 200, "Annual report", "", false,
       1},
      {"empty", "", 0, "", "", false, 0},
  };
  for (const TCase& C : Cases) {
    TWP6Builder B;
    B.PacketsAfterBody = true;
    B.LastPacketExtraSize = C.Extra;
    B.AddPacket(0x12, C.Packet);
    B.Text("Body");
    TWordPerfectFile Doc;
    std::string Bytes = B.Build();
    auto S = TMemoryStream::View(Bytes);
    Doc.LoadFromStream(*S);
    const TQDWordSummaryInformation& Info = *Doc.SummaryInfo();
    EXPECT_EQ(Joined(Doc.Text()), "Body") << C.Name;
    EXPECT_EQ(Utf8(Info.Title), C.Title) << C.Name;
    EXPECT_EQ(Utf8(Info.Keywords), C.Keywords) << C.Name;
    EXPECT_EQ(Info.Created != 0, C.HasCreated) << C.Name;
    EXPECT_EQ(Doc.Warnings().size(), C.Warnings) << C.Name;
    if (std::string(C.Name) == "whole") {
      EXPECT_EQ(Utf8(Info.Subject), "Tides");
      EXPECT_EQ(Utf8(Info.Author), "Ann Author");
      EXPECT_EQ(Utf8(Info.LastAuthor), "Ty Pist");
      EXPECT_EQ(Utf8(Info.Comments), "Short abstract");
      EXPECT_EQ(DateTimeToISO8601(Info.Created), "2021-03-14T15:09:26");
      EXPECT_EQ(Info.LastSaved, 0);  // month 13
    }
  }
  // Properties not asked for are not read.
  TWP6Builder B;
  B.AddPacket(0x12, Whole);
  TWordPerfectFile Doc;
  Doc.SetParseItems({wpiText});
  std::string Bytes = B.Build();
  auto S = TMemoryStream::View(Bytes);
  Doc.LoadFromStream(*S);
  EXPECT_EQ(Utf8(Doc.SummaryInfo()->Title), "");
}

// Writes the fuzz seeds (small fixtures of this file) when asked:
// DOCSIFT_WRITE_SEEDS=fuzz/seeds ./build/tests/test_readers --gtest_filter=WordPerfect.WriteFuzzSeeds
TEST(WordPerfect, WriteFuzzSeeds) {
  const char* Dir = std::getenv("DOCSIFT_WRITE_SEEDS");
  if (!Dir) GTEST_SKIP() << "DOCSIFT_WRITE_SEEDS not set";
  auto Write = [&](const std::string& Name, const std::string& Bytes) {
    std::ofstream(std::string(Dir) + "/fuzz_wordperfect/" + Name, std::ios::binary) << Bytes;
  };
  Write("wp6-parts.wpd", WP6Parts());
  Write("wp5-parts.wp", WP5Parts());
}
