// Runs the docsift command as users do and checks output and exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "support/CliRunner.h"
#include "support/CompoundFileBuilder.h"
#include "support/MailBuilder.h"
#include "support/PDFBuilder.h"
#include "support/PackageBuilder.h"
#include "support/PdbBuilder.h"
#include "support/SlideBuilders.h"
#include "support/TestSupport.h"
#include "support/WordDocBuilder.h"
#include "support/ZipBuilder.h"

using namespace docsift::test;

namespace {
using TRun = TCliRun;

std::string TempPath(const std::string& Name) { return CliTempPath(Name); }

std::string WriteFile(const std::string& Name, const std::string& Bytes) {
  std::string Path = TempPath(Name);
  std::ofstream(Path, std::ios::binary) << Bytes;
  return Path;
}

std::string Book() {
  TPdbBuilder B;
  B.Records = {"Tide \"tables\"\nHigh water & low"};
  return WriteFile("book.pdb", B.Build());
}
}  // namespace

TEST(Cli, ExtractsPlainTextAndJson) {
  std::string File = Book();
  TRun Plain = RunCli(File);
  EXPECT_EQ(Plain.Status, 0);
  EXPECT_EQ(Plain.Out, "Tide \"tables\"\nHigh water & low\n");

  TRun Json = RunCli("--json " + File);
  EXPECT_EQ(Json.Status, 0);
  EXPECT_NE(Json.Out.find("\"text\":\"Tide \\\"tables\\\"\\nHigh water & low\\n\""), std::string::npos) << Json.Out;
  EXPECT_NE(Json.Out.find("\"reader\":\"palmdoc\""), std::string::npos);
  EXPECT_NE(Json.Out.find("\"properties\":{\"title\":\"Test book\",\"mime_type\":\"application/vnd.palm\"}"), std::string::npos);

  TRun Html = RunCli("--format html " + File);
  EXPECT_NE(Html.Out.find("<p>High water &amp; low</p>"), std::string::npos);
  TRun Limited = RunCli("--max-length 10 " + File);  // the limit counts each line's CR LF
  EXPECT_EQ(Limited.Out, "Tide \"ta\n");
}

TEST(Cli, ErrorsAreOneLineAndOtherFilesGoOn) {
  std::string Good = Book();
  std::string Bad = WriteFile("bad.pdb", std::string(100, 'x'));
  // Binary bytes of no known format (text of no known format is read as text).
  std::string Unknown = WriteFile("unknown.xyz", std::string(100, 'u') + std::string(100, '\0'));
  const struct {
    std::string Args;
    std::string Message;
  } Cases[] = {
      {"/no/such/file.pdb", "docsift: /no/such/file.pdb: file not found\n"},
      {"--reader palmdoc " + Unknown, "docsift: " + Unknown + ": Not valid PalmDoc text file.\n"},
      {Unknown, "docsift: " + Unknown + ": unknown or unsupported file format\n"},
  };
  for (const auto& C : Cases) {
    TRun R = RunCli(C.Args);
    EXPECT_EQ(R.Status, 1) << C.Args;
    EXPECT_EQ(R.Err, C.Message);
  }
  TRun Mixed = RunCli(Bad + " " + Good);
  EXPECT_EQ(Mixed.Status, 1);
  EXPECT_NE(Mixed.Out.find("High water & low"), std::string::npos);
}

TEST(Cli, PagesReadsARangeOfAPagedDocument) {
  std::vector<std::string> Contents;
  for (const char* Text : {"Cover of the survey", "Tides at the quay", "Cranes on the pier"})
    Contents.push_back(PDFTextLine(72, 700, 12, Text));
  const std::string Pdf = WriteFile("paged.pdf", PagedPDF(Contents));
  EXPECT_EQ(RunCli(Pdf).Out, "Cover of the survey\n\fTides at the quay\n\fCranes on the pier\n");
  // In worker processes as in this one.
  for (const char* Mode : {"", "-j 2 -q "}) {
    TRun R = RunCli(std::string(Mode) + "--pages 2-3 " + Pdf);
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, "Tides at the quay\n\fCranes on the pier\n");
    EXPECT_EQ(RunCli(std::string(Mode) + "--pages=3- " + Pdf).Out, "Cranes on the pier\n");
  }
  // A format without pages: a clear error, the other files go on.
  const std::string BookFile = Book();
  TRun Mixed = RunCli("-q --pages 1 " + BookFile + " " + Pdf);
  EXPECT_EQ(Mixed.Status, 1);
  EXPECT_EQ(Mixed.Err, "docsift: " + BookFile + ": a page range was asked for, but palmdoc documents have no pages\n");
  EXPECT_EQ(Mixed.Out, "==> " + Pdf + " <==\nCover of the survey\n");
  for (const char* Bad : {"0", "3-2", "x", "-2", ""}) {
    TRun R = RunCli(std::string("--pages '") + Bad + "' " + Pdf);
    EXPECT_EQ(R.Status, 2) << Bad;
    EXPECT_NE(R.Err.find("invalid --pages"), std::string::npos) << R.Err;
  }
}

TEST(Cli, UsageErrorsAndReaderList) {
  EXPECT_EQ(RunCli("").Status, 2);
  EXPECT_EQ(RunCli("--format pdf x").Status, 2);
  EXPECT_EQ(RunCli("--bogus x").Status, 2);
  EXPECT_EQ(RunCli("--reader nosuch x").Status, 2);
  TRun List = RunCli("--list-readers");
  EXPECT_EQ(List.Status, 0);
  EXPECT_NE(List.Out.find("palmdoc"), std::string::npos);
}

TEST(Cli, WriteErrorsFail) {
  // A full device takes nothing: the run must not report success.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  std::string File = Book();
  for (const std::string& Args : {"-o /dev/full " + File, File + " >/dev/full"}) {
    TRun R = RunCli(Args);
    EXPECT_EQ(R.Status, 1) << Args;
    EXPECT_NE(R.Err.find("write error"), std::string::npos) << Args << ": " << R.Err;
  }
}

TEST(Cli, PasswordOpensAnEncryptedWordDocument) {
  std::string File = WriteFile("secret.doc", TWordDocBuilder()
                                                 .Piece(u"Sealed words\r")
                                                 .Encrypt(TWordDocBuilder::TCipher::CryptoAPI, "open sesame")
                                                 .Build());
  TRun Right = RunCli("--password 'open sesame' " + File);
  EXPECT_EQ(Right.Status, 0) << Right.Err;
  EXPECT_EQ(Right.Out, "Sealed words\n");
  // A missing and a wrong password say different things; every given
  // password is tried in turn.
  const struct {
    std::string Options, Message;
  } Refusals[] = {
      {"", "the document is encrypted: a password is needed"},
      {"--password wrong ", "the document is encrypted: the password is not right"},
  };
  for (const auto& C : Refusals) {
    TRun Refused = RunCli(C.Options + File);
    EXPECT_EQ(Refused.Status, 1);
    EXPECT_EQ(Refused.Err, "docsift: " + File + ": " + C.Message + "\n");
  }
  TRun Second = RunCli("--password wrong --password 'open sesame' " + File);
  EXPECT_EQ(Second.Status, 0) << Second.Err;
  EXPECT_EQ(Second.Out, "Sealed words\n");
  std::remove(File.c_str());
}

TEST(Cli, WorkLimitsCutWithAWarningOrFailWithTheLimit) {
  // A DOCX whose document part inflates past --max-decoded: the paragraph
  // before the cut is printed and the limit is a warning (a partial read:
  // exit status 1); when nothing could be read the limit is the error.
  const std::string Head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/"
      "wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>kept</w:t></w:r></w:p>";
  std::string Docx = WriteFile("big.docx", MakeZip({{"word/document.xml", Head + std::string(64 << 10, ' ') + "</w:body></w:document>"}}));
  TRun Cut = RunCli("--max-decoded 4K " + Docx);
  EXPECT_EQ(Cut.Status, 1);
  EXPECT_EQ(Cut.Out, "kept\n");
  EXPECT_EQ(Cut.Err, "docsift: " + Docx +
                         ": warning: limit of decoded data reached (4096 bytes): the rest of the document was not read\n");
  TRun Json = RunCli("--json --max-decoded 4K " + Docx);
  EXPECT_NE(Json.Out.find("\"warnings\":[\"limit of decoded data reached (4096 bytes)"), std::string::npos) << Json.Out;
  TRun Whole = RunCli(Docx);
  EXPECT_EQ(Whole.Status, 0);
  EXPECT_EQ(Whole.Err, "");
  TRun Nothing = RunCli("--max-decoded 100 " + Docx);
  EXPECT_EQ(Nothing.Status, 1);
  EXPECT_NE(Nothing.Err.find("limit of decoded data reached (100 bytes)"), std::string::npos) << Nothing.Err;
  for (const char* Bad : {"--max-decoded 0", "--max-operators x", "--max-kept-text 5X"})
    EXPECT_EQ(RunCli(std::string(Bad) + " " + Docx).Status, 2) << Bad;
}

TEST(Cli, EveryFormIsOneCompleteDocument) {
  std::string File = Book();
  TRun Md = RunCli("--format md " + File);
  EXPECT_EQ(Md.Status, 0) << Md.Err;
  EXPECT_EQ(Md.Out, "Tide \"tables\"\n\nHigh water & low\n");
  TRun Blocks = RunCli("--format blocks " + File);
  EXPECT_EQ(Blocks.Out,
            "[\n{\"type\":\"paragraph\",\"text\":\"Tide \\\"tables\\\"\",\"part\":\"body\"},\n"
            "{\"type\":\"paragraph\",\"text\":\"High water & low\",\"part\":\"body\"}\n]\n");
  TRun Html = RunCli("--format html " + File);
  EXPECT_EQ(Html.Out.rfind("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">", 0), 0u) << Html.Out;
  EXPECT_NE(Html.Out.find("<title>Test book</title>"), std::string::npos);
  // The limit counts document characters: the cut document is still whole.
  TRun Cut = RunCli("--format html --max-length 5 " + File);
  EXPECT_NE(Cut.Out.find("<body>\n<p>Tide </p>\n</body>\n</html>\n"), std::string::npos) << Cut.Out;
  TRun Rtf = RunCli("--format rtf --max-length 5 " + File);
  EXPECT_EQ(Rtf.Out.rfind("{\\rtf1", 0), 0u);
  EXPECT_NE(Rtf.Out.find("\\pard\\plain Tide \\par\n}\n"), std::string::npos) << Rtf.Out;

  // A real HTML parser in strict mode, where one is installed.
  if (std::system("/usr/bin/python3 -c 'import html5lib' 2>/dev/null") != 0) GTEST_SKIP() << "no html5lib";
  for (const std::string& Args : {std::string("--format html "), std::string("--format html --max-length 7 ")}) {
    std::string Check = "/usr/bin/python3 -c 'import sys, html5lib; html5lib.HTMLParser(strict=True).parse(sys.stdin.buffer.read())' < ";
    std::string Out = WriteFile("out.html", RunCli(Args + File).Out);
    EXPECT_EQ(std::system((Check + Out).c_str()), 0) << Args;
    std::remove(Out.c_str());
  }
}

TEST(Cli, HiddenTextOnlyWithIncludeHiddenAndDeletedTextNever) {
  // "Shown ", hidden "secret ", a deleted "gone ", then "end".
  std::string File = WriteFile("revised.doc", TWordDocBuilder()
                                                  .CharRuns({{6, ""},
                                                             {7, std::string("\x3C\x08\x01", 3)},
                                                             {5, std::string("\x00\x08\x01", 3)},
                                                             {4, ""}})
                                                  .Piece(u"Shown secret gone end\r")
                                                  .Build());
  const struct {
    std::string Options, Out;
  } Cases[] = {
      {"", "Shown end\n"},
      {"--include hidden ", "Shown secret end\n"},
  };
  for (const auto& C : Cases) {
    TRun R = RunCli(C.Options + File);
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, C.Out) << C.Options;
  }
  std::remove(File.c_str());
}

TEST(Cli, MetaGivesLanguageFormatFactsAndUtcDatesInEveryTimeZone) {
  // 2024-01-02 12:08:00 UTC as a file time (100 ns since 1601).
  const uint64_t FileTime = (1704197280ull + 11644473600ull) * 10000000ull;
  const std::string Doc = WriteFile(
      "czech.doc",
      TWordDocBuilder()
          .Language(0x0405)
          .Summary(MakePropertySet({TProperty::CodePage(1252), TProperty::Str(2, std::string("Zpr\xE1va\0", 7)),
                                    TProperty::Time(12, FileTime), TProperty::Str(9, std::string("0\0", 2))}))
          .Piece(u"Text\r")
          .Build());
  const std::string Odt = WriteFile(
      "french.odt",
      MakeOpenDocument({{"content.xml", OdfContent("<text:p>Bonjour</text:p>")},
                        {"meta.xml", OdfMeta("<dc:language>fr-FR</dc:language>"
                                             "<meta:creation-date>2024-01-02T12:08:00</meta:creation-date>")}}));
  const std::string Rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"r1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"word/document.xml\"/><Relationship Id=\"r2\" Type=\"http://schemas.openxmlformats.org/package/2006/"
      "relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/></Relationships>";
  const std::string Docx = WriteFile(
      "german.docx",
      MakeZip({{"_rels/.rels", Rels},
               {"word/document.xml",
                "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p>"
                "<w:r><w:t>Hallo</w:t></w:r></w:p></w:body></w:document>"},
               {"docProps/core.xml",
                "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
                "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/"
                "terms/\"><dc:language>de-DE</dc:language><dcterms:created>2024-01-02T12:08:00Z</dcterms:created>"
                "<cp:revision>0</cp:revision></cp:coreProperties>"}}));
  TPDFBuilder B;
  B.Add(1, "<< /Type /Catalog /Pages 2 0 R /Lang (en-GB) >>");
  B.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
  B.Add(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
  B.Add(4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
  B.AddStream(5, "", "BT /F1 12 Tf 72 700 Td (Page) Tj ET");
  B.Add(6, "<< /CreationDate (D:20240102120800Z) >>");
  B.Trailer = "/Root 1 0 R /Info 6 0 R";
  const std::string Pdf = WriteFile("english.pdf", B.Build());
  const std::string Fb2 = WriteFile(
      "book.fb2",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\">"
      "<description><title-info><genre>unrecognised</genre><book-title>Kniga</book-title><lang>ru</lang>"
      "</title-info></description><body><section><p>Text</p></section></body></FictionBook>");

  TPptSlide Slide;
  Slide.Shapes.emplace_back();
  Slide.Shapes.back().Text = u"Folie\r";
  const std::string Ppt = WriteFile(
      "slides.ppt",
      TPptBuilder().Slide(Slide).Summary(MakePropertySet({TProperty::CodePage(1252), TProperty::Time(12, FileTime)})).Build());

  // Messages: the date with its zone, and a file time.
  TMailBuilder Mail;
  Mail.Headers[3].second = "Tue, 02 Jan 2024 13:08:00 +0100";
  Mail.Body.Content = "Hallo";
  const std::string Eml = WriteFile("mail.eml", Mail.Build());
  const std::string Msg = WriteFile("mail.msg", TCompoundFileBuilder()
                                                    .AddStream("__properties_version1.0",
                                                               MsgProperties(32, {{0x00390040, FileTime}}))
                                                    .AddStorage("__nameid_version1.0")
                                                    .AddStream("__substg1.0_0037001F", Utf16(u"Subject"))
                                                    .AddStream("__substg1.0_1000001F", Utf16(u"Body"))
                                                    .Build()
                                                    .Data);
  const std::string Files = Doc + " " + Odt + " " + Docx + " " + Pdf + " " + Fb2 + " " + Ppt + " " + Eml + " " + Msg;
  TRun Utc = RunCli("-q --in-process --meta " + Files, "TZ=UTC");
  // Worker processes carry the properties over their wire.
  TRun NewYork = RunCli("-q -j 2 --meta " + Files, "TZ=America/New_York");
  EXPECT_EQ(Utc.Status, 0) << Utc.Err;
  EXPECT_EQ(NewYork.Out, Utc.Out);
  const struct {
    std::string File;
    std::vector<std::string> Has, HasNot;
  } Cases[] = {
      {Doc,
       {"\"language\":\"cs-CZ\"", "\"created\":\"2024-01-02T12:08:00Z\"", "\"format_version\":\"8.0\"",
        "\"mime_type\":\"application/msword\""},
       {"rev_number"}},
      {Odt, {"\"language\":\"fr-FR\"", "\"created\":\"2024-01-02T12:08:00Z\"", "\"mime_type\":\"application/vnd.oasis"}, {}},
      {Docx, {"\"language\":\"de-DE\"", "\"created\":\"2024-01-02T12:08:00Z\""}, {"rev_number"}},
      {Pdf,
       {"\"language\":\"en-GB\"", "\"page_count\":2", "\"format_version\":\"1.7\"",
        "\"created\":\"2024-01-02T12:08:00Z\"", "\"mime_type\":\"application/pdf\""},
       {"encrypted"}},
      {Fb2, {"\"language\":\"ru\"", "\"title\":\"Kniga\""}, {"category", "char_count2"}},
      {Ppt, {"\"created\":\"2024-01-02T12:08:00Z\"", "\"mime_type\":\"application/vnd.ms-powerpoint\""}, {}},
      {Eml, {"\"created\":\"2024-01-02T12:08:00Z\"", "\"mime_type\":\"message/rfc822\""}, {}},
      {Msg, {"\"created\":\"2024-01-02T12:08:00Z\"", "\"mime_type\":\"application/vnd.ms-outlook\""}, {}},
  };
  for (const auto& C : Cases) {
    size_t At = Utc.Out.find("{\"file\":\"" + C.File + "\"");
    ASSERT_NE(At, std::string::npos) << C.File << "\n" << Utc.Out;
    std::string Line = Utc.Out.substr(At, Utc.Out.find('\n', At) - At);
    for (const std::string& H : C.Has) EXPECT_NE(Line.find(H), std::string::npos) << H << " in " << Line;
    for (const std::string& H : C.HasNot) EXPECT_EQ(Line.find(H), std::string::npos) << H << " in " << Line;
  }
  for (const std::string& F : {Doc, Odt, Docx, Pdf, Fb2, Ppt, Eml, Msg}) std::remove(F.c_str());
}
