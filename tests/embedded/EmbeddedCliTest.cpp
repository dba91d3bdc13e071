// The command with embedded documents, run as users run it: the three
// --embedded forms and --unpack with hostile member names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "framework/QDWCrypt.h"
#include "support/CliRunner.h"
#include "support/MailBuilder.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"

using namespace docsift::test;
namespace fs = std::filesystem;

namespace {

std::string Mail(const std::string& Body) {
  TMailBuilder B;
  B.Body.Content = Body;
  return B.Build();
}

}  // namespace

TEST(EmbeddedCli, TextRecordsOrNone) {
  std::string Dir = CliFolder("embedded_forms");
  std::string Zip = Dir + "/bundle.zip";
  PutFile(Zip, TZipBuilder().Deflated("a/one.eml", Mail("First body.")).Deflated("two.eml", Mail("Second body.")).Build());

  TCliRun R = RunCli(ShellQuote(Zip));
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "==> bundle.zip/a/one.eml <==\nFirst body.\n\n==> bundle.zip/two.eml <==\nSecond body.\n");

  R = RunCli("--embedded none " + ShellQuote(Zip));
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "");

  R = RunCli("--embedded records " + ShellQuote(Zip));
  EXPECT_EQ(R.Status, 0) << R.Err;
  std::vector<std::string> Lines;
  for (size_t P = 0, E; (E = R.Out.find('\n', P)) != std::string::npos; P = E + 1) Lines.push_back(R.Out.substr(P, E - P));
  ASSERT_EQ(Lines.size(), 3u) << R.Out;
  EXPECT_EQ(Lines[0].rfind("{\"file\":", 0), 0u);
  EXPECT_NE(Lines[1].find("\"path\":\"bundle.zip/a/one.eml\",\"parent\":\"bundle.zip\",\"depth\":1,\"name\":\"a/one.eml\""),
            std::string::npos) << Lines[1];
  EXPECT_NE(Lines[1].find("\"reader\":\"eml\",\"status\":\"ok\""), std::string::npos) << Lines[1];
  EXPECT_NE(Lines[2].find("\"text\":\"Second body.\\n\""), std::string::npos) << Lines[2];
  // Records carry the hash of the member's bytes (text output needs none).
  const std::string Hash = "\"sha256\":\"" + docsift::SHA256Hex(Mail("First body.")) + "\"";
  EXPECT_NE(Lines[1].find(Hash), std::string::npos) << Lines[1];

  // --json in the text form nests the records, and --jsonl writes them too.
  R = RunCli("--json " + ShellQuote(Zip));
  EXPECT_NE(R.Out.find("\"embedded\":[{\"path\":\"bundle.zip/a/one.eml\""), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find(Hash), std::string::npos) << R.Out;
  R = RunCli("--jsonl - " + ShellQuote(Zip));
  EXPECT_NE(R.Out.find(Hash), std::string::npos) << R.Out;

  R = RunCli("--embedded sideways " + ShellQuote(Zip));
  EXPECT_EQ(R.Status, 2);
}

TEST(EmbeddedCli, UnpackKeepsHostileNamesInsideTheFolder) {
  std::string Dir = CliFolder("embedded_unpack");
  std::string Zip = Dir + "/in/hostile.zip";
  std::string Long(300, 'n');
  struct TMember {
    std::string Name, Want;  // the file written, relative to the input's folder
  } Members[] = {
      {"../x.eml", "x.eml"},
      {"/etc/x.eml", "etc/x.eml"},
      {"C:\\x.eml", "C_/x.eml"},
      {std::string("nul\0byte.eml", 12), "nulbyte.eml"},
      {"CON.eml", "_CON.eml"},
      {"dup.eml", "dup.eml"},
      {"dup.eml", "dup (2).eml"},
      {"a/../../../../up.eml", "a/up.eml"},
      {Long + ".eml", std::string(196, 'n') + ".eml"},
  };
  TZipBuilder B;
  for (const TMember& M : Members) B.Stored(M.Name, Mail("Body of " + M.Want));
  PutFile(Zip, B.Build());
  std::string Out = Dir + "/out";
  TCliRun R = RunCli("--unpack " + ShellQuote(Out) + " " + ShellQuote(Zip));
  EXPECT_EQ(R.Status, 0) << R.Err;
  // Every file is inside the folder, under the input's name.
  size_t Files = 0;
  for (const auto& E : fs::recursive_directory_iterator(Dir)) {
    if (!E.is_regular_file()) continue;
    std::string P = E.path().string();
    if (P == Zip) continue;
    ++Files;
    EXPECT_EQ(P.rfind(Out + "/hostile.zip/", 0), 0u) << P;
  }
  EXPECT_EQ(Files, std::size(Members));
  for (const TMember& M : Members) {
    std::string Path = Out + "/hostile.zip/" + M.Want;
    ASSERT_TRUE(fs::exists(Path)) << Path;
    EXPECT_EQ(ReadFileBytes(Path), Mail("Body of " + M.Want));
  }
  // A second run never replaces what is there.
  R = RunCli("--unpack " + ShellQuote(Out) + " " + ShellQuote(Zip));
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(fs::exists(Out + "/hostile.zip/x (2).eml"));
  EXPECT_EQ(ReadFileBytes(Out + "/hostile.zip/x.eml"), Mail("Body of x.eml"));
}

TEST(EmbeddedCli, WorkersWriteTheSameRecordsAndUnpackTheSameFiles) {
  std::string Dir = CliFolder("embedded_workers");
  std::string Files;
  for (int I = 0; I < 3; ++I) {
    std::string Zip = Dir + "/in/bundle" + std::to_string(I) + ".zip";
    PutFile(Zip, TZipBuilder()
                     .Deflated("a/one.eml", Mail("First body " + std::to_string(I) + "."))
                     .Deflated("two.eml", Mail("Second body."))
                     .Build());
    Files += " " + ShellQuote(Zip);
  }
  // Lines without the time taken, in a fixed order (workers finish in any).
  auto Records = [](const std::string& Path) {
    std::string All = ReadFileBytes(Path);
    std::vector<std::string> Lines;
    for (size_t P = 0, E; (E = All.find('\n', P)) != std::string::npos; P = E + 1) {
      std::string L = All.substr(P, E - P);
      size_t T = L.find(",\"elapsed_ms\":");
      if (T != std::string::npos) L.erase(T, L.find('}', T) - T);
      Lines.push_back(L);
    }
    return Lines;
  };
  for (const std::string Form : {"text", "records", "none"}) {
    SCOPED_TRACE(Form);
    std::string Here = Dir + "/here-" + Form + ".jsonl", There = Dir + "/there-" + Form + ".jsonl";
    TCliRun R = RunCli("-q --in-process --embedded " + Form + " --jsonl " + ShellQuote(Here) + Files);
    ASSERT_EQ(R.Status, 0) << R.Err;
    R = RunCli("-q -j 2 --embedded " + Form + " --jsonl " + ShellQuote(There) + Files);
    ASSERT_EQ(R.Status, 0) << R.Err;
    std::vector<std::string> A = Records(Here), B = Records(There);
    // Records mode: each input's line is followed by its documents' lines.
    ASSERT_EQ(A.size(), Form == std::string("records") ? 9u : 3u);
    // In-process runs keep input order; group each input's lines to compare.
    auto Groups = [](const std::vector<std::string>& L) {
      std::vector<std::string> G;
      for (const std::string& S : L) {
        if (S.rfind("{\"file\":", 0) == 0 || G.empty()) G.push_back(S);
        else G.back() += "\n" + S;
      }
      std::sort(G.begin(), G.end());
      return G;
    };
    EXPECT_EQ(Groups(A), Groups(B));
    if (Form == std::string("text")) {
      EXPECT_NE(A[0].find("\"embedded\":[{\"path\":"), std::string::npos) << A[0];
    }
    if (Form == std::string("none")) {
      EXPECT_EQ(A[0].find("\"embedded\""), std::string::npos) << A[0];
    }
  }
  // The bytes cross the worker wire for --unpack.
  TCliRun R = RunCli("-q -j 2 --unpack " + ShellQuote(Dir + "/out") + Files);
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFileBytes(Dir + "/out/bundle1.zip/a/one.eml"), Mail("First body 1."));
  EXPECT_EQ(ReadFileBytes(Dir + "/out/bundle2.zip/two.eml"), Mail("Second body."));
}

TEST(EmbeddedCli, EveryFormStaysOneDocument) {
  std::string Dir = CliFolder("embedded_one_document");
  std::string Zip = Dir + "/bundle.zip";
  PutFile(Zip, TZipBuilder().Deflated("a/one.eml", Mail("First body.")).Deflated("two.eml", Mail("Second body.")).Build());
  auto Count = [](const std::string& S, const std::string& What) {
    size_t N = 0;
    for (size_t P = S.find(What); P != std::string::npos; P = S.find(What, P + 1)) ++N;
    return N;
  };
  struct {
    const char* Form;
    const char* Frame;
  } Cases[] = {{"html", "<html>"}, {"rtf", "{\\rtf1"}, {"blocks", "["}, {"md", "\\=\\=\\> bundle"}};
  for (const auto& C : Cases) {
    TCliRun R = RunCli(std::string("--format ") + C.Form + " " + ShellQuote(Zip));
    EXPECT_EQ(R.Status, 0) << C.Form << ": " << R.Err;
    EXPECT_EQ(Count(R.Out, C.Frame), std::string(C.Form) == "md" ? 2u : 1u) << C.Form << ":\n" << R.Out;
    EXPECT_NE(R.Out.find("First body."), std::string::npos) << C.Form;
    EXPECT_NE(R.Out.find("Second body."), std::string::npos) << C.Form;
    EXPECT_LT(R.Out.find("First body."), R.Out.find("Second body.")) << C.Form;
  }
  TCliRun R = RunCli("--format html " + ShellQuote(Zip));
  EXPECT_EQ(Count(R.Out, "<section class=\"embedded\" data-path=\"bundle.zip/"), 2u) << R.Out;
  EXPECT_EQ(R.Out.size() - R.Out.rfind("</section>\n</body>\n</html>\n"), 27u) << R.Out;
}
