// Presentations through the command, as users read them.
#include <gtest/gtest.h>

#include <fstream>

#include "support/CliRunner.h"
#include "support/SlideBuilders.h"

using namespace docsift::test;

namespace {
std::string WriteDeck(const std::string& Name) {
  TPptxSlide Intro;
  Intro.Shapes = PptxShape("ctrTitle", 0, 0, PptxPara("Harbour report")) +
                 PptxShape("subTitle", 0, 100, PptxPara("Spring &amp; summer"));
  Intro.Notes = PptxShape("body", 0, 0, PptxPara("Thank the crew"));
  TPptxSlide Hidden;
  Hidden.SlideAttrs = " show=\"0\"";
  Hidden.Shapes = PptxShape("title", 0, 0, PptxPara("Spare slide"));
  TPptxSlide Tides;
  Tides.Shapes = PptxShape("title", 0, 0, PptxPara("Tides")) +
                 PptxShape("-", 0, 100, PptxPara("High water") + PptxPara("Low water"));
  std::string Path = CliTempPath(Name);
  std::ofstream(Path, std::ios::binary) << MakePptx({Intro, Hidden, Tides}, {}, "<dc:title>Harbour</dc:title>");
  return Path;
}
}  // namespace

TEST(SlidesCli, ReadsAPresentationWithItsParts) {
  std::string File = WriteDeck("deck.pptx");
  const struct {
    std::string Options, Out;
  } Cases[] = {
      // A form feed starts each slide after the first.
      {"", "Harbour report\nSpring & summer\n\fTides\n\xE2\x80\xA2 High water\n\xE2\x80\xA2 Low water\n\nThank the crew\n"},
      {"--body-only ", "Harbour report\nSpring & summer\n\fTides\n\xE2\x80\xA2 High water\n\xE2\x80\xA2 Low water\n"},
      {"--body-only --include hidden ",
       "Harbour report\nSpring & summer\n\fSpare slide\n\fTides\n\xE2\x80\xA2 High water\n\xE2\x80\xA2 Low water\n"},
  };
  for (const auto& C : Cases) {
    TCliRun R = RunCli(C.Options + File);
    EXPECT_EQ(R.Status, 0) << C.Options << R.Err;
    EXPECT_EQ(R.Out, C.Out) << C.Options;
  }
  // Structure: slide titles as headings, body placeholders as lists.
  TCliRun Md = RunCli("--body-only --format md " + File);
  EXPECT_EQ(Md.Out, "## Harbour report\n\nSpring & summer\n\n## Tides\n\n- High water\n- Low water\n");
  TCliRun Json = RunCli("--json " + File);
  EXPECT_NE(Json.Out.find("\"reader\":\"pptx\""), std::string::npos) << Json.Out;
  EXPECT_NE(Json.Out.find("\"pages\":3"), std::string::npos) << Json.Out;
  EXPECT_NE(Json.Out.find("\"notes\":\"Thank the crew\\n\""), std::string::npos) << Json.Out;
  EXPECT_NE(Json.Out.find("\"title\":\"Harbour\""), std::string::npos) << Json.Out;
  TCliRun List = RunCli("--list-readers");
  EXPECT_NE(List.Out.find("pptx"), std::string::npos);
}
