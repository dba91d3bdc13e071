// RTF, HTML and plain text through the command, as users read them: by
// content whatever their names, in every output form, and docsift's own
// RTF and HTML output read back.
#include <gtest/gtest.h>

#include <fstream>

#include "support/CliRunner.h"

using namespace docsift::test;

namespace {

std::string Put(const std::string& Name, const std::string& Bytes) {
  std::string Path = CliTempPath(Name);
  std::ofstream(Path, std::ios::binary) << Bytes;
  return Path;
}

const char* const kRtf =
    R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0 Times;}}{\info{\title Tides}{\author Ann}})"
    R"({\header\pard Running head\par}{\pard\outlinelevel0 Tide tables\par})"
    R"({\pard High water & low\u8212?\'e9t\'e9{\footnote\pard Note text.}\par})"
    R"(\trowd\cellx1000\cellx2000\intbl Port\cell Time\cell\row\pard End\par})";

const char* const kHtml =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Tides</title>"
    "<meta name=author content='Ann'><style>p{}</style></head><body><h1>Tide tables</h1>"
    "<p>High water &amp; low\xE2\x80\x94\xC3\xA9t\xC3\xA9</p><script>x()</script>"
    "<table><tr><td>Port<td>Time</table><ul><li>One<li>Two</ul></body></html>";

TEST(TextFormatsCli, ReadsByContentInEveryForm) {
  const struct {
    std::string Name;
    std::string Bytes;
    const char* Reader;
    const char* Text;
  } Cases[] = {
      {"tides.rtf", kRtf, "rtf", "Tide tables\nHigh water & low\xE2\x80\x94\xC3\xA9t\xC3\xA9\nPort\tTime\nEnd\n"},
      {"tides-rtf.bin", kRtf, "rtf", "Tide tables\nHigh water & low\xE2\x80\x94\xC3\xA9t\xC3\xA9\nPort\tTime\nEnd\n"},
      {"tides.html", kHtml, "html", "Tide tables\nHigh water & low\xE2\x80\x94\xC3\xA9t\xC3\xA9\nPort\tTime\n\xE2\x80\xA2 One\n\xE2\x80\xA2 Two\n"},
      {"tides", kHtml, "html", "Tide tables\nHigh water & low\xE2\x80\x94\xC3\xA9t\xC3\xA9\nPort\tTime\n\xE2\x80\xA2 One\n\xE2\x80\xA2 Two\n"},
      {"notes.txt", "line one\r\nline\ttwo\r\n\xE9t\xE9\n", "text", "line one\nline\ttwo\n\xC3\xA9t\xC3\xA9\n"},
      {"notes.log", "\xEF\xBB\xBFutf-8 \xC3\xA9\rcr line\n", "text", "utf-8 \xC3\xA9\ncr line\n"},
      {"noname", std::string("\xFF\xFE" "a\0b\0\n\0", 8), "text", "ab\n"},
  };
  for (const auto& C : Cases) {
    std::string File = Put(C.Name, C.Bytes);
    TCliRun Plain = RunCli("--body-only " + ShellQuote(File));
    EXPECT_EQ(Plain.Status, 0) << C.Name << Plain.Err;
    EXPECT_EQ(Plain.Out, C.Text) << C.Name;
    TCliRun Json = RunCli("--json " + ShellQuote(File));
    EXPECT_NE(Json.Out.find(std::string("\"reader\":\"") + C.Reader + "\""), std::string::npos) << C.Name << Json.Out;
    for (const char* Form : {"rtf", "html"}) {
      TCliRun R = RunCli(std::string("--format ") + Form + " " + ShellQuote(File));
      EXPECT_EQ(R.Status, 0) << C.Name << " " << Form << R.Err;
      EXPECT_FALSE(R.Out.empty()) << C.Name << " " << Form;
    }
  }
}

TEST(TextFormatsCli, PropertiesAndParts) {
  TCliRun Rtf = RunCli("--json " + ShellQuote(Put("p.rtf", kRtf)));
  EXPECT_NE(Rtf.Out.find("\"title\":\"Tides\""), std::string::npos) << Rtf.Out;
  EXPECT_NE(Rtf.Out.find("\"author\":\"Ann\""), std::string::npos) << Rtf.Out;
  TCliRun Html = RunCli("--json " + ShellQuote(Put("p.html", kHtml)));
  EXPECT_NE(Html.Out.find("\"title\":\"Tides\""), std::string::npos) << Html.Out;
  // Without --body-only the header and the note follow the body.
  TCliRun All = RunCli(ShellQuote(Put("all.rtf", kRtf)));
  EXPECT_NE(All.Out.find("Running head"), std::string::npos) << All.Out;
  EXPECT_NE(All.Out.find("Note text."), std::string::npos) << All.Out;
}

TEST(TextFormatsCli, OwnOutputReadsBack) {
  std::string Source = Put("source.rtf", kRtf);
  TCliRun Plain = RunCli("--body-only " + ShellQuote(Source));
  for (const char* Form : {"rtf", "html"}) {
    TCliRun Out = RunCli(std::string("--body-only --format ") + Form + " " + ShellQuote(Source));
    ASSERT_EQ(Out.Status, 0) << Form;
    std::string Copy = Put(std::string("copy.") + Form, Out.Out);
    TCliRun Back = RunCli("--body-only " + ShellQuote(Copy));
    EXPECT_EQ(Back.Status, 0) << Form << Back.Err;
    // Words survive the round trip (tables may come back as lines).
    for (const char* Word : {"Tide", "tables", "High", "water", "low", "Port", "Time", "End"})
      EXPECT_NE(Back.Out.find(Word), std::string::npos) << Form << ": " << Word << "\n" << Back.Out;
  }
  (void)Plain;
}

TEST(TextFormatsCli, BinaryIsRefused) {
  std::string Bin = Put("data.txt", std::string("\x01\x02\x00\x00binary", 10));
  TCliRun R = RunCli(ShellQuote(Bin));
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Err.find("binary data, not text"), std::string::npos) << R.Err;
  // Named for no reader and not text: not a format.
  TCliRun U = RunCli(ShellQuote(Put("data.xyz", std::string("\x01\x02\x00\x00binary", 10))));
  EXPECT_NE(U.Err.find("unknown or unsupported file format"), std::string::npos) << U.Err;
}

}  // namespace
