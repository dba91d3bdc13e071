// The --db catalog and `docsift search`: incremental runs, pruning, search
// over every format, and runs killed at random points then resumed.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/CliRunner.h"
#include "support/PdbBuilder.h"
#include "support/TestSupport.h"

using namespace docsift::test;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// path -> status + text + parts of every row; Rows counts them all.
struct TCatalogRows {
  std::map<std::string, std::string> Docs;
  int Rows = 0;
  bool IndexOk = false;
};

TCatalogRows ReadCatalog(const std::string& File) {
  TCatalogRows R;
  sqlite3* Db = nullptr;
  if (sqlite3_open_v2(File.c_str(), &Db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(Db);
    return R;
  }
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(Db, "SELECT path, status || '|' || text || '|' || parts FROM documents", -1, &S, nullptr);
  while (S && sqlite3_step(S) == SQLITE_ROW) {
    ++R.Rows;
    R.Docs[reinterpret_cast<const char*>(sqlite3_column_text(S, 0))] =
        reinterpret_cast<const char*>(sqlite3_column_text(S, 1));
  }
  sqlite3_finalize(S);
  R.IndexOk = sqlite3_exec(Db, "INSERT INTO documents_fts(documents_fts) VALUES('integrity-check')", nullptr, nullptr,
                           nullptr) == SQLITE_OK;
  sqlite3_close(Db);
  return R;
}

std::set<std::string> RecordFiles(const std::string& Jsonl) {
  std::set<std::string> Files;
  std::ifstream In(Jsonl);
  std::string Line;
  const std::string Key = "{\"file\":\"";
  while (std::getline(In, Line))
    if (Line.rfind(Key, 0) == 0) Files.insert(Line.substr(Key.size(), Line.find('"', Key.size()) - Key.size()));
  return Files;
}

size_t Count(const std::string& S, const std::string& What) {
  size_t N = 0;
  for (size_t At = S.find(What); At != std::string::npos; At = S.find(What, At + 1)) ++N;
  return N;
}

}  // namespace

TEST(Catalog, IncrementalRunsPruneAndSearchEveryFormat) {
  std::string Dir = CliFolder("catalog");
  std::string Db = Dir + "/c.db";
  fs::copy(DOCSIFT_SAMPLES_DIR, Dir + "/docs");
  PutFile(Dir + "/docs/extra.pdb", PdbBook("Quillwort grows here"));
  std::string Docs = ShellQuote(Dir + "/docs"), Cat = ShellQuote(Db);
  size_t Files = 0;
  for (const auto& E : fs::directory_iterator(Dir + "/docs")) Files += E.is_regular_file();

  TCliRun First = RunCli("--db " + Cat + " " + Docs);
  EXPECT_EQ(First.Status, 0) << First.Err;
  TCatalogRows Rows = ReadCatalog(Db);
  EXPECT_EQ(Rows.Rows, static_cast<int>(Files));
  EXPECT_TRUE(Rows.IndexOk);

  // Every format is found by a word of its own text.
  for (const auto& [Path, Row] : Rows.Docs) {
    ASSERT_EQ(Row.rfind("ok|", 0), 0u) << Path;
    std::string Longest, Word;
    for (char C : Row.substr(3) + " ") {
      if (std::isalpha(static_cast<unsigned char>(C))) Word.push_back(C);
      else {
        if (Word.size() > Longest.size()) Longest = Word;
        Word.clear();
      }
    }
    TCliRun Hit = RunCli("search --json --limit 100 " + Cat + " " + ShellQuote(Longest));
    EXPECT_EQ(Hit.Status, 0) << Path << " " << Longest;
    EXPECT_NE(Hit.Out.find("\"path\":\"" + Path + "\""), std::string::npos) << Longest << "\n" << Hit.Out;
  }
  TCliRun Plain = RunCli("search " + Cat + " quillwort");
  EXPECT_EQ(Plain.Status, 0);
  EXPECT_EQ(Plain.Out, Dir + "/docs/extra.pdb\n    [Quillwort] grows here\n");
  TCliRun Limited = RunCli("search --json --limit 2 " + Cat + " the");
  EXPECT_EQ(Count(Limited.Out, "\n"), 2u);
  EXPECT_EQ(RunCli("search " + Cat + " nosuchwordanywhere").Status, 1);

  // Unchanged files are not read again.
  TCliRun Second = RunCli("--db " + Cat + " --jsonl - " + Docs);
  EXPECT_EQ(Second.Status, 0);
  EXPECT_EQ(Second.Out, "");
  EXPECT_NE(Second.Err.find("(" + std::to_string(Files) + " unchanged)"), std::string::npos) << Second.Err;

  // A changed file is replaced; a file that is gone is pruned.
  PutFile(Dir + "/docs/extra.pdb", PdbBook("Sundew instead, a longer text"));
  fs::remove(Dir + "/docs/harbour-notes.pdb");
  TCliRun Third = RunCli("--db " + Cat + " --prune --jsonl - -q " + Docs);
  EXPECT_EQ(Third.Status, 0) << Third.Err;
  EXPECT_EQ(Count(Third.Out, "\n"), 1u) << Third.Out;
  EXPECT_EQ(RunCli("search " + Cat + " quillwort").Status, 1);
  EXPECT_EQ(RunCli("search " + Cat + " sundew").Status, 0);
  Rows = ReadCatalog(Db);
  EXPECT_EQ(Rows.Rows, static_cast<int>(Files) - 1);
  EXPECT_EQ(Rows.Docs.count(Dir + "/docs/harbour-notes.pdb"), 0u);
  EXPECT_TRUE(Rows.IndexOk);

  // With --checksum a new mtime alone is no change.
  fs::last_write_time(Dir + "/docs/extra.pdb", fs::file_time_type::clock::now() + std::chrono::hours(1));
  TCliRun Sum = RunCli("--db " + Cat + " --checksum --jsonl - -q " + Docs);
  EXPECT_EQ(Sum.Out, "");
  TCliRun After = RunCli("--db " + Cat + " --jsonl - -q " + Docs);
  EXPECT_EQ(After.Out, "");  // the checksum run stored the new mtime
  fs::remove_all(Dir);
}

TEST(Catalog, RunsKilledAtRandomPointsResumeToTheSameCatalog) {
  std::string Dir = CliFolder("killed");
  constexpr int kFiles = 600;
  for (int I = 0; I < kFiles; ++I) {
    std::string Text = "Book " + std::to_string(I) + " word" + std::to_string(I) + "\n";
    for (int K = 0; K < 20; ++K) Text += "line " + std::to_string(K) + " of the tale of number " + std::to_string(I) + "\n";
    PutFile(Dir + "/docs/d" + std::to_string(I % 7) + "/b" + std::to_string(I) + ".pdb", PdbBook(Text));
  }
  std::string Ref = Dir + "/ref.db", Db = Dir + "/killed.db";
  TCliRun Full = RunCli("-q -j 2 --db " + ShellQuote(Ref) + " " + ShellQuote(Dir + "/docs"));
  ASSERT_EQ(Full.Status, 0) << Full.Err;
  TCatalogRows Expected = ReadCatalog(Ref);
  ASSERT_EQ(Expected.Rows, kFiles);

  // Each run is killed once its records show a random share (up to half)
  // of the remaining files read: always in the middle of real work, at a
  // random point relative to the catalog's transactions.
  std::mt19937 Random(14);
  std::set<std::string> Committed;  // rows in the catalog before the current run
  auto Launch = [&](const std::string& Jsonl) {
    std::vector<std::string> Args = {DOCSIFT_CLI_PATH, "-q", "-j", "2", "--db", Db, "--jsonl", Jsonl, Dir + "/docs"};
    std::vector<char*> Argv;
    for (auto& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    pid_t Pid = -1;
    EXPECT_EQ(posix_spawn(&Pid, Argv[0], nullptr, nullptr, Argv.data(), environ), 0);
    return Pid;
  };
  for (int Kill = 0; Kill <= 10; ++Kill) {
    std::string Jsonl = Dir + "/run" + std::to_string(Kill) + ".jsonl";
    pid_t Pid = Launch(Jsonl);
    int Status = 0;
    bool Reaped = false;
    if (Kill < 10) {
      size_t Remaining = kFiles - Committed.size();
      size_t Target = std::uniform_int_distribution<size_t>(1, std::max<size_t>(1, Remaining / 2))(Random);
      auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!Reaped && RecordFiles(Jsonl).size() < Target && std::chrono::steady_clock::now() < Deadline) {
        Reaped = waitpid(Pid, &Status, WNOHANG) == Pid;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      if (!Reaped) kill(Pid, SIGKILL);
    }
    if (!Reaped) waitpid(Pid, &Status, 0);
    if (Kill == 10) {
      EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    }
    // Nothing committed before this run was read again.
    for (const std::string& F : RecordFiles(Jsonl)) EXPECT_EQ(Committed.count(F), 0u) << "run " << Kill << ": " << F;
    TCatalogRows Now = ReadCatalog(Db);
    EXPECT_EQ(Now.Rows, static_cast<int>(Now.Docs.size()));
    EXPECT_GE(Now.Docs.size(), Committed.size());
    if (Kill < 10) RecordProperty("committed_after_kill_" + std::to_string(Kill), static_cast<int>(Now.Docs.size()));
    Committed.clear();
    for (const auto& [Path, Row] : Now.Docs) Committed.insert(Path);
  }
  TCatalogRows Got = ReadCatalog(Db);
  EXPECT_EQ(Got.Rows, kFiles);
  EXPECT_TRUE(Got.IndexOk);
  EXPECT_TRUE(Got.Docs == Expected.Docs);
  TCliRun One = RunCli("search --json " + ShellQuote(Db) + " word123");
  EXPECT_EQ(Count(One.Out, "\n"), 1u) << One.Out;
  fs::remove_all(Dir);
}
