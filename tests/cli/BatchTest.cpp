// Batch runs of the command as users make them: folders, pipes, lists,
// workers that fail, records, output files and their safety.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "support/CliRunner.h"
#include "support/PdbBuilder.h"
#include "support/TestSupport.h"
#include "support/WordDocBuilder.h"

using namespace docsift::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Lines(const std::string& S) {
  std::vector<std::string> Out;
  size_t Start = 0;
  while (Start < S.size()) {
    size_t End = S.find('\n', Start);
    if (End == std::string::npos) End = S.size();
    Out.push_back(S.substr(Start, End - Start));
    Start = End + 1;
  }
  return Out;
}

// The value of a string field of a one-line record (no escapes expected).
std::string Field(const std::string& Record, const std::string& Name) {
  std::string Key = "\"" + Name + "\":";
  size_t At = Record.find(Key);
  if (At == std::string::npos) return "<none>";
  At += Key.size();
  if (Record[At] == '"') return Record.substr(At + 1, Record.find('"', At + 1) - At - 1);
  size_t End = Record.find_first_of(",}", At);
  return Record.substr(At, End - At);
}

// Records by their file.
std::map<std::string, std::string> ByFile(const std::string& Jsonl) {
  std::map<std::string, std::string> M;
  for (const std::string& L : Lines(Jsonl)) M[Field(L, "file")] = L;
  return M;
}

bool HasTemporaryFiles(const std::string& Dir) {
  for (const auto& E : fs::recursive_directory_iterator(Dir))
    if (E.path().filename().string().rfind(".", 0) == 0) return true;
  return false;
}

}  // namespace

TEST(Batch, FolderWalkGivesOneRecordPerInputWithSkippedEntriesRecorded) {
  std::string Dir = CliFolder("walk");
  PutFile(Dir + "/a/one.pdb", PdbBook("First book"));
  PutFile(Dir + "/a/deep/two.pdb", PdbBook("Second book"));
  PutFile(Dir + "/b/three.pdb", PdbBook("Third book"));
  PutFile(Dir + "/b/notes.xyz", std::string(100, 'u') + std::string(100, '\0'));  // binary, no format
  PutFile(Dir + "/skip/four.pdb", PdbBook("Skipped book"));
  fs::create_directory_symlink("..", Dir + "/a/loop");
  fs::create_symlink("nowhere", Dir + "/b/broken");
  ASSERT_EQ(mkfifo((Dir + "/b/fifo").c_str(), 0600), 0);

  TCliRun R = RunCli("--jsonl - -q --exclude skip " + ShellQuote(Dir));
  EXPECT_EQ(R.Status, 1) << R.Err;  // unsupported and skipped entries are failures with their records
  auto Records = ByFile(R.Out);
  const struct {
    std::string File, Status;
  } Expected[] = {
      {"/a/one.pdb", "ok"},           {"/a/deep/two.pdb", "ok"},     {"/b/three.pdb", "ok"},
      {"/b/notes.xyz", "unsupported"}, {"/a/loop", "error"},          {"/b/broken", "error"},
      {"/b/fifo", "unsupported"},
  };
  EXPECT_EQ(Records.size(), std::size(Expected)) << R.Out;
  for (const auto& E : Expected) {
    ASSERT_TRUE(Records.count(Dir + E.File)) << E.File << "\n" << R.Out;
    const std::string& Rec = Records[Dir + E.File];
    EXPECT_EQ(Field(Rec, "status"), E.Status) << Rec;
    EXPECT_NE(Rec.find("\"elapsed_ms\":"), std::string::npos) << Rec;
  }
  const std::string& One = Records[Dir + "/a/one.pdb"];
  EXPECT_EQ(Field(One, "text"), "First book\\n");
  EXPECT_EQ(Field(One, "size"), std::to_string(fs::file_size(Dir + "/a/one.pdb")));
  EXPECT_EQ(Field(One, "sha256").size(), 64u);
  EXPECT_EQ(Field(One, "format"), "application/vnd.palm");
  EXPECT_EQ(Field(One, "mtime").back(), 'Z');
  EXPECT_NE(Records[Dir + "/a/loop"].find("loop"), std::string::npos);
  EXPECT_EQ(R.Err.find("docsift: " + Dir + "/a/one.pdb"), std::string::npos);  // no message for good files

  // Globs choose files in folders; --no-text gives sizes.
  TCliRun Only = RunCli("--jsonl - -q --no-text --include 'one.*' --include 'deep/*.pdb' " + ShellQuote(Dir + "/a"));
  EXPECT_EQ(Only.Status, 1);  // the record of the loop back into a/
  auto Chosen = ByFile(Only.Out);
  EXPECT_EQ(Chosen.size(), 3u) << Only.Out;
  EXPECT_EQ(Field(Chosen[Dir + "/a/one.pdb"], "text_size"), "11");
  EXPECT_EQ(Field(Chosen[Dir + "/a/one.pdb"], "text"), "<none>");
  fs::remove_all(Dir);
}

// Workers read, hash and write the records of files when only records are
// asked for; the command writes them when it needs the text itself (output
// files) and when it reads in process. The records are the same.
TEST(Batch, RecordsAreTheSameWhereverTheyAreWritten) {
  std::string Dir = CliFolder("writers");
  PutFile(Dir + "/in/a.pdb", PdbBook("Said \"hi\"\tback\\slash"));
  PutFile(Dir + "/in/big.pdb", PdbBook(std::string(5000, 'w') + "\nend"));
  PutFile(Dir + "/in/bad.pdb", std::string(40, 'x'));
  PutFile(Dir + "/in/abc.txt", "abc");
  std::string Inputs = ShellQuote(Dir + "/in") + " " + ShellQuote(Dir + "/gone.pdb");
  // Records without the time taken.
  auto Run = [&](const std::string& Args) {
    TCliRun R = RunCli("-q --jsonl - " + Args + " " + Inputs);
    EXPECT_EQ(R.Status, 1) << Args << ": " << R.Err;
    std::map<std::string, std::string> M;
    for (auto& [File, Line] : ByFile(R.Out)) {
      size_t At = Line.find(",\"elapsed_ms\":");
      EXPECT_NE(At, std::string::npos) << Line;
      M[File] = Line.substr(0, At);
    }
    return M;
  };
  for (const char* NoText : {"", "--no-text"}) {
    auto InWorkers = Run(std::string("-j 2 ") + NoText);
    ASSERT_EQ(InWorkers.size(), 5u);
    EXPECT_EQ(Run(std::string("--in-process ") + NoText), InWorkers) << NoText;
    EXPECT_EQ(Run(std::string("-j 2 --out-dir ") + ShellQuote(Dir + "/out") + " " + NoText), InWorkers) << NoText;
    EXPECT_EQ(Field(InWorkers[Dir + "/in/abc.txt"], "sha256"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Field(InWorkers[Dir + "/in/bad.pdb"], "status"), "damaged");
    EXPECT_EQ(Field(InWorkers[Dir + "/gone.pdb"], "message"), "file not found");
    EXPECT_EQ(Field(InWorkers[Dir + "/gone.pdb"], "mtime"), "<none>");
  }
  auto Texts = Run("-j 2");
  EXPECT_NE(Texts[Dir + "/in/a.pdb"].find("\"text\":\"Said \\\"hi\\\"\\tback\\\\slash\\n\""), std::string::npos)
      << Texts[Dir + "/in/a.pdb"];
  fs::remove_all(Dir);
}

TEST(Batch, WorkerCrashHangAndMemoryBlowUpAreRecordedAndTheBatchFinishes) {
  std::string Dir = CliFolder("faults");
  for (const char* Name : {"crash.pdb", "hang.pdb", "greedy.pdb", "fine1.pdb", "fine2.pdb", "fine3.pdb"})
    PutFile(Dir + "/" + Name, PdbBook(std::string("Text of ") + Name));
  TCliRun R = RunCli("-j 2 --timeout 1.5 --max-memory 32M --jsonl - --no-text " + ShellQuote(Dir),
                     "DOCSIFT_TEST_FAULT=crash:crash.pdb,hang:hang.pdb,oom:greedy.pdb");
  EXPECT_EQ(R.Status, 1);
  auto Records = ByFile(R.Out);
  EXPECT_EQ(Records.size(), 6u) << R.Out;
  const std::map<std::string, std::string> Expected = {{"crash.pdb", "crashed"}, {"hang.pdb", "timeout"},
                                                       {"greedy.pdb", "out-of-memory"}, {"fine1.pdb", "ok"},
                                                       {"fine2.pdb", "ok"}, {"fine3.pdb", "ok"}};
  for (const auto& [Name, Status] : Expected) EXPECT_EQ(Field(Records[Dir + "/" + Name], "status"), Status) << Name;
  // Each failure names its file once on standard error.
  EXPECT_NE(R.Err.find("docsift: " + Dir + "/hang.pdb: stopped after 1.5 s"), std::string::npos) << R.Err;
  fs::remove_all(Dir);
}

TEST(Batch, StandardInputPipesFifosAndNameLists) {
  std::string Dir = CliFolder("streams");
  PutFile(Dir + "/a.pdb", PdbBook("Alpha"));
  PutFile(Dir + "/b.pdb", PdbBook("Beta"));
  std::string A = ShellQuote(Dir + "/a.pdb"), B = ShellQuote(Dir + "/b.pdb");
  TCliRun Stdin = RunCli("- < " + A);
  EXPECT_EQ(Stdin.Status, 0) << Stdin.Err;
  EXPECT_EQ(Stdin.Out, "Alpha\n");
  TCliRun Pipe = RunCli("--json - < <(cat " + A + ")");
  // popen runs sh, which has no process substitution: a pipe does the same.
  if (Pipe.Status == 2 || Pipe.Err.find("syntax") != std::string::npos) Pipe = RunCli("--json -", "cat " + A + " |");
  EXPECT_EQ(Pipe.Status, 0) << Pipe.Err;
  EXPECT_NE(Pipe.Out.find("\"file\":\"-\""), std::string::npos) << Pipe.Out;
  std::string Fifo = Dir + "/fifo";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  TCliRun FromFifo = RunCli(ShellQuote(Fifo), "(cat " + B + " > " + ShellQuote(Fifo) + " &);");
  EXPECT_EQ(FromFifo.Status, 0) << FromFifo.Err;
  EXPECT_EQ(FromFifo.Out, "Beta\n");

  PutFile(Dir + "/list0", Dir + "/a.pdb" + std::string(1, '\0') + Dir + "/b.pdb" + std::string(1, '\0'));
  PutFile(Dir + "/list", Dir + "/b.pdb\n" + Dir + "/a.pdb\n");
  TCliRun Zero = RunCli("-q --files-from " + ShellQuote(Dir + "/list0") + " -0");
  EXPECT_EQ(Zero.Status, 0) << Zero.Err;
  EXPECT_EQ(Zero.Out, "==> " + Dir + "/a.pdb <==\nAlpha\n==> " + Dir + "/b.pdb <==\nBeta\n");
  TCliRun Listed = RunCli("-q --meta --files-from - < " + ShellQuote(Dir + "/list"));
  EXPECT_EQ(Listed.Status, 0) << Listed.Err;
  EXPECT_EQ(Listed.Out, "{\"file\":\"" + Dir + "/b.pdb\",\"status\":\"ok\",\"title\":\"Test book\",\"mime_type\":\"application/vnd.palm\"}\n{\"file\":\"" +
                            Dir + "/a.pdb\",\"status\":\"ok\",\"title\":\"Test book\",\"mime_type\":\"application/vnd.palm\"}\n");
  fs::remove_all(Dir);
}

TEST(Batch, OutputFilesAreReplacedWholeAndNeverOverAnInput) {
  std::string Dir = CliFolder("outputs");
  std::string Victim = Dir + "/victim.pdb";
  PutFile(Victim, PdbBook("Keep me"));
  auto Size = fs::file_size(Victim);
  TCliRun Refused = RunCli("-o " + ShellQuote(Victim) + " " + ShellQuote(Victim));
  EXPECT_EQ(Refused.Status, 2);
  EXPECT_EQ(Refused.Err, "docsift: " + Victim + " is also an input; it is not overwritten\ntry 'docsift --help'\n");
  EXPECT_EQ(fs::file_size(Victim), Size);

  // A failed run leaves the old output; a good one replaces it.
  std::string Out = Dir + "/out.txt";
  PutFile(Out, "old\n");
  EXPECT_EQ(RunCli("-o " + ShellQuote(Out) + " /no/such.pdb").Status, 1);
  EXPECT_EQ(ReadFileBytes(Out), "old\n");
  EXPECT_EQ(RunCli("-o " + ShellQuote(Out) + " " + ShellQuote(Victim)).Status, 0);
  EXPECT_EQ(ReadFileBytes(Out), "Keep me\n");

  // --out-dir mirrors the input folders, with the form's extension.
  PutFile(Dir + "/in/sub/b.pdb", PdbBook("Bee"));
  PutFile(Dir + "/in/bad.pdb", std::string(50, 'x'));
  std::string Mirror = Dir + "/mirror";
  TCliRun M = RunCli("-q --format html --out-dir " + ShellQuote(Mirror) + " " + ShellQuote(Dir + "/in"));
  EXPECT_EQ(M.Status, 1);
  std::string Base = Mirror + "/" + Dir.substr(1) + "/in";
  EXPECT_NE(ReadFileBytes(Base + "/sub/b.pdb.html").find("Bee"), std::string::npos);
  EXPECT_FALSE(fs::exists(Base + "/bad.pdb.html"));
  EXPECT_FALSE(HasTemporaryFiles(Mirror));
  EXPECT_FALSE(HasTemporaryFiles(Dir + "/in"));
  fs::remove_all(Dir);
}

TEST(Batch, UsageErrorsAreOneLineAndPasswordsComeFromAFile) {
  const char* Usage[] = {"", "--bogus x", "-j 0 x", "--timeout -1 x", "--max-memory 12Q x", "--prune x",
                         "--files-from /no/such/list", "--password-file /no/such/file x"};
  for (const char* Args : Usage) {
    TCliRun R = RunCli(Args);
    EXPECT_EQ(R.Status, 2) << Args;
    auto L = Lines(R.Err);
    ASSERT_EQ(L.size(), 2u) << Args << ": " << R.Err;
    EXPECT_EQ(L[1], "try 'docsift --help'");
  }
  TCliRun Help = RunCli("--help");
  EXPECT_EQ(Help.Status, 0);
  EXPECT_NE(Help.Out.find("Exit status: 0"), std::string::npos);

  std::string Dir = CliFolder("passwords");
  PutFile(Dir + "/secret.doc",
      TWordDocBuilder().Piece(u"Sealed words\r").Encrypt(TWordDocBuilder::TCipher::CryptoAPI, "open sesame").Build());
  PutFile(Dir + "/pw", "wrong\nopen sesame\n");
  TCliRun R = RunCli("--password-file " + ShellQuote(Dir + "/pw") + " " + ShellQuote(Dir + "/secret.doc"));
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "Sealed words\n");
  fs::remove_all(Dir);
}

TEST(Batch, MetaAndJsonRecordsCarryThePathAndFailuresKeepTheirLine) {
  std::string Dir = CliFolder("records");
  PutFile(Dir + "/a.pdb", PdbBook("A"));
  PutFile(Dir + "/bad.pdb", std::string(40, 'x'));
  PutFile(Dir + "/c.pdb", PdbBook("C"));
  std::string Args = ShellQuote(Dir + "/a.pdb") + " " + ShellQuote(Dir + "/bad.pdb") + " " + ShellQuote(Dir + "/c.pdb");
  for (const char* Mode : {"--meta", "--json"}) {
    TCliRun R = RunCli(std::string(Mode) + " -q -j 2 " + Args);
    EXPECT_EQ(R.Status, 1);
    auto L = Lines(R.Out);
    ASSERT_EQ(L.size(), 3u) << R.Out;
    // Input order, one line each.
    EXPECT_EQ(Field(L[0], "file"), Dir + "/a.pdb");
    EXPECT_EQ(Field(L[1], "file"), Dir + "/bad.pdb");
    EXPECT_EQ(Field(L[1], "status"), "damaged");
    EXPECT_EQ(Field(L[2], "file"), Dir + "/c.pdb");
  }
  fs::remove_all(Dir);
}

// Every corpus file and damaged copies of its documents (cut in half, bytes
// flipped) get exactly one record, whatever happens to them.
TEST(Batch, EveryCorpusFileAndDamagedCopiesGetOneRecord) {
  std::string Corpus = CorpusDir();
  if (Corpus.empty()) GTEST_SKIP() << "no corpus";
  std::string Dir = CliFolder("corpus");
  std::vector<std::string> Inputs;
  const std::set<std::string> Documents = {".pdf", ".doc", ".docx", ".odt", ".epub", ".fb2", ".pdb", ".wpd", ".wri"};
  uint32_t Seed = 14;
  size_t Mutants = 0;
  for (const auto& E : fs::recursive_directory_iterator(Corpus)) {
    if (!E.is_regular_file()) continue;
    Inputs.push_back(E.path().string());
    if (!Documents.count(E.path().extension().string()) || Mutants >= 300) continue;
    std::string Bytes = ReadFileBytes(E.path().string());
    if (Bytes.size() < 16) continue;
    std::string Name = Dir + "/" + std::to_string(Mutants) + "-" + E.path().filename().string();
    PutFile(Name + ".half" + E.path().extension().string(), Bytes.substr(0, Bytes.size() / 2));
    for (int K = 0; K < 8; ++K) {
      Seed = Seed * 1103515245 + 12345;
      Bytes[(Seed >> 8) % Bytes.size()] ^= static_cast<char>(1 << (Seed % 8));
    }
    PutFile(Name + ".flip" + E.path().extension().string(), Bytes);
    Inputs.push_back(Name + ".half" + E.path().extension().string());
    Inputs.push_back(Name + ".flip" + E.path().extension().string());
    ++Mutants;
  }
  std::string List;
  for (const std::string& I : Inputs) List += I + '\0';
  PutFile(Dir + "/list", List);
  std::string Records = Dir + "/records.jsonl";
  TCliRun R = RunCli("-q -j 2 --timeout 30 --no-text -0 --files-from " + ShellQuote(Dir + "/list") + " --jsonl " +
                     ShellQuote(Records));
  EXPECT_TRUE(R.Status == 0 || R.Status == 1) << R.Err;
  std::map<std::string, int> Seen;
  for (const std::string& L : Lines(ReadFileBytes(Records))) ++Seen[Field(L, "file")];
  EXPECT_EQ(Seen.size(), Inputs.size());
  for (const std::string& I : Inputs) EXPECT_EQ(Seen[I], 1) << I;
  fs::remove_all(Dir);
}
