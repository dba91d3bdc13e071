// WordPerfect documents through the command: notes and running heads as
// parts that --body-only drops, the document summary in --meta.
#include <gtest/gtest.h>

#include "support/CliRunner.h"
#include "support/LegacyBuilders.h"
#include "support/TestSupport.h"

using namespace docsift::test;

namespace {

std::string NotesDocument() {
  TWP6Builder B;
  TBytes Date;
  Date.U16LE(2021).U8(3).U8(14).U8(15).U8(9).U8(26).U8(0).U8(0).U8(0);
  B.AddPacket(0x12, TWP6Builder::SummaryField(17, "Tide tables") + TWP6Builder::SummaryField(5, "Ann") +
                        TWP6Builder::SummaryField(14, "", Date.Data));
  TWP6Builder Note, Head;
  Note.Text("Admiralty data.");
  Head.Text("Harbour notes");
  const uint16_t NotePID = B.AddTextPacket(Note.Body);
  const uint16_t HeadPID = B.AddTextPacket(Head.Body);
  B.HeaderFooter(0, HeadPID).Text("High water").Note(false, NotePID, "1").Text(" at noon.").HardReturn();
  return B.Build();
}

}  // namespace

TEST(WordPerfectCli, NotesAndHeadersArePartsAndTheSummaryIsShown) {
  const std::string File = CliTempPath("tides.wpd");
  PutFile(File, NotesDocument());
  const std::string Q = ShellQuote(File);

  TCliRun Body = RunCli("--body-only " + Q);
  EXPECT_EQ(Body.Status, 0) << Body.Err;
  EXPECT_EQ(Body.Out, "High water at noon.\n");

  TCliRun All = RunCli(Q);
  EXPECT_EQ(All.Status, 0) << All.Err;
  EXPECT_EQ(All.Out.find("High water at noon.\n"), 0u) << All.Out;
  EXPECT_NE(All.Out.find("Admiralty data."), std::string::npos) << All.Out;
  EXPECT_NE(All.Out.find("Harbour notes"), std::string::npos) << All.Out;

  for (const char* Form : {"html", "markdown"}) {
    TCliRun R = RunCli(std::string("--format ") + Form + " " + Q);
    EXPECT_EQ(R.Status, 0) << Form << R.Err;
    EXPECT_NE(R.Out.find("Admiralty data."), std::string::npos) << Form << R.Out;
    TCliRun B = RunCli(std::string("--body-only --format ") + Form + " " + Q);
    EXPECT_EQ(B.Out.find("Admiralty data."), std::string::npos) << Form << B.Out;
  }

  TCliRun Meta = RunCli("--meta " + Q);
  EXPECT_EQ(Meta.Status, 0) << Meta.Err;
  EXPECT_NE(Meta.Out.find("\"title\":\"Tide tables\""), std::string::npos) << Meta.Out;
  EXPECT_NE(Meta.Out.find("\"author\":\"Ann\""), std::string::npos) << Meta.Out;
  EXPECT_NE(Meta.Out.find("\"created\":\"2021-03-14T15:09:26Z\""), std::string::npos) << Meta.Out;
  TCliRun NewYork = RunCli("--meta " + Q, "TZ=America/New_York");
  EXPECT_EQ(NewYork.Out, Meta.Out);
}
