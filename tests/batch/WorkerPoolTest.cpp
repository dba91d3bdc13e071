// The worker pool: results equal to in-process extraction, the wire
// encoding, failures of a worker (crash, hang, memory) confined to their
// document, and calls from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/Wire.h"
#include "batch/WorkerPool.h"
#include "extract/Record.h"
#include "framework/QDWCrypt.h"
#include "support/LegacyBuilders.h"
#include "support/PdbBuilder.h"
#include "support/WordDocBuilder.h"

using namespace docsift;
using namespace docsift::test;

namespace {

std::string TempFile(const std::string& Name, const std::string& Bytes) {
  std::string Path = ::testing::TempDir() + "docsift_pool_" + std::to_string(::getpid()) + "_" + Name;
  std::ofstream(Path, std::ios::binary) << Bytes;
  return Path;
}

// Everything a record shows, plus what it leaves out.
std::string Fingerprint(const TExtraction& E) {
  std::string S;
  AppendRecordJson(S, E);
  S += " mime=" + E.MimeType + " size=" + std::to_string(E.Size);
  return S;
}

struct TDoc {
  const char* Name;
  std::string Bytes;
  TExtractOptions Options;
};

std::vector<TDoc> Documents() {
  TExtractOptions Html;
  Html.Form = ofHTML;
  TExtractOptions Password;
  Password.Passwords = {"nope", "pw"};
  TExtractOptions Palm;
  Palm.Reader = "palmdoc";
  TWriteBuilder Write;
  Write.Paragraphs = {"Caf\xE9 au lait\r\n"};
  TExtractOptions Greek;
  Greek.AnsiCodePage = 1253;
  std::string Noted = TWordDocBuilder().Piece(u"One\x02 two\x02.\r\x02 A\r\x02 B\r").Stories(8).FootnoteRefs({3, 8}).Build();
  std::string Sealed =
      TWordDocBuilder().Piece(u"Sealed words\r").Encrypt(TWordDocBuilder::TCipher::CryptoAPI, "pw").Build();
  return {
      {"book.pdb", PdbBook("Tide tables\nHigh & low"), {}},
      {"book.html.pdb", PdbBook("Tide <tables>"), Html},
      {"notes.doc", Noted, {}},
      {"sealed.doc", Sealed, {}},
      {"opened.doc", Sealed, Password},
      {"write.wri", Write.Build(), Greek},
      {"noise.bin", std::string(300, 'u'), {}},
      {"damaged.pdb", std::string(100, 'x'), Palm},
      {"empty.pdb", PdbBook("\n\n"), {}},
  };
}

// Sets the test trigger for pools created while it lives.
struct TFaultScope {
  explicit TFaultScope(const char* Value) { setenv("DOCSIFT_TEST_FAULT", Value, 1); }
  ~TFaultScope() { unsetenv("DOCSIFT_TEST_FAULT"); }
};

}  // namespace

TEST(Wire, ExtractionRoundTripsAndShortInputsFail) {
  TExtraction E;
  E.FileName = "dir/a\xC3\xA9.doc";
  E.Reader = "doc";
  E.MimeType = "application/msword";
  E.Status = esPartial;
  E.Message = "";
  E.Warnings = {"the piece table is cut short", std::string("nul\0inside", 10)};
  E.Text = std::string(300, 'x') + "\n";
  E.Parts = {{"footnotes", "A\n"}, {"headers", ""}};
  E.HasProperties = true;
  E.Properties.Title = u"T\u00EDtulo";
  E.Properties.Author = u"Ann";
  E.Properties.CharCount = -5;
  E.Properties.PageCount = 123456;
  E.Properties.Created = 45123.5;
  E.Pages = 7;
  E.Size = 1ull << 40;
  std::string Bytes;
  EncodeExtraction(Bytes, E);
  TExtraction Back;
  ASSERT_TRUE(DecodeExtraction(Bytes, Back));
  EXPECT_EQ(Fingerprint(Back), Fingerprint(E));
  EXPECT_EQ(Back.Properties.Created, 45123.5);
  EXPECT_EQ(Back.Warnings[1], E.Warnings[1]);
  // Every cut of the buffer, and a byte too many, is refused.
  for (size_t N = 0; N < Bytes.size(); ++N) EXPECT_FALSE(DecodeExtraction(std::string_view(Bytes).substr(0, N), Back)) << N;
  EXPECT_FALSE(DecodeExtraction(Bytes + "x", Back));

  TExtractOptions O;
  O.Form = ofRTF;
  O.BodyOnly = true;
  O.MaxLength = 99;
  O.Passwords = {"", "p w"};
  O.IncludeVBA = true;
  O.AnsiCodePage = 1251;
  O.Reader = "rtf";
  O.FileName = "x.rtf";
  O.EmbeddedLimits.MaxDocumentBytes = 12345;
  std::string OB;
  TWireWriter W(OB);
  WriteExtractOptions(W, O);
  TWireReader R(OB);
  TExtractOptions OBack;
  ASSERT_TRUE(ReadExtractOptions(R, OBack));
  EXPECT_TRUE(R.AtEnd());
  EXPECT_EQ(OBack.Form, ofRTF);
  EXPECT_TRUE(OBack.BodyOnly && OBack.IncludeVBA && !OBack.IncludeHidden);
  EXPECT_EQ(OBack.MaxLength, 99);
  EXPECT_EQ(OBack.Passwords, O.Passwords);
  EXPECT_EQ(OBack.AnsiCodePage, 1251);
  EXPECT_EQ(OBack.Reader, "rtf");
  EXPECT_EQ(OBack.FileName, "x.rtf");
  EXPECT_EQ(OBack.EmbeddedLimits.MaxDocumentBytes, 12345u);
}

TEST(Wire, IntegersKeepTheirValues) {
  std::string B;
  TWireWriter W(B);
  const int64_t Ints[] = {0, 1, -1, 63, -64, 64, INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN};
  for (int64_t V : Ints) W.Int(V);
  W.Var(UINT64_MAX);
  TWireReader R(B);
  for (int64_t V : Ints) {
    int64_t Got;
    ASSERT_TRUE(R.Int(Got));
    EXPECT_EQ(Got, V);
  }
  uint64_t U;
  ASSERT_TRUE(R.Var(U));
  EXPECT_EQ(U, UINT64_MAX);
  EXPECT_TRUE(R.AtEnd());
  // Eleven continuation bytes are no integer.
  std::string Ones(11, '\xFF');
  TWireReader Long(Ones);
  EXPECT_FALSE(Long.Var(U));
}

TEST(WorkerPool, ResultsEqualInProcessExtractionByPathAndByBytes) {
  TWorkerPool Pool(2, TWorkerLimits{});
  for (const TDoc& D : Documents()) {
    TExtractOptions O = D.Options;
    O.FileName = D.Name;
    TExtraction Expected = ExtractBytes(D.Bytes, O);

    TWorkerJob ByBytes;
    ByBytes.Bytes = D.Bytes;
    ByBytes.Options = O;
    EXPECT_EQ(Fingerprint(Pool.Run(ByBytes)), Fingerprint(Expected)) << D.Name;

    std::string Path = TempFile(D.Name, D.Bytes);
    TWorkerJob ByPath;
    ByPath.Path = Path;
    ByPath.Options = D.Options;
    TExtraction Local = Extract(Path, D.Options);
    EXPECT_EQ(Fingerprint(Pool.Run(ByPath)), Fingerprint(Local)) << D.Name;
    std::remove(Path.c_str());
  }
  // An empty document given as bytes is read as bytes, not as a path.
  TWorkerJob Empty;
  Empty.FromBytes = true;
  Empty.Options.FileName = "nothing.txt";
  EXPECT_EQ(Fingerprint(Pool.Run(Empty)), Fingerprint(ExtractBytes("", Empty.Options)));
  TWorkerJob Missing;
  Missing.Path = "/no/such/file.doc";
  TExtraction M = Pool.Run(Missing);
  EXPECT_EQ(M.Status, esError);
  EXPECT_EQ(M.Message, "file not found");
  EXPECT_EQ(M.FileName, "/no/such/file.doc");
  // Workers are reused: two at most for all of the above.
  EXPECT_LE(Pool.Started(), 2u);
}

// The batch command has workers read files by path, hash them and write
// their records: the same record as the one written from an extraction in
// this process, and the text is sent back once, inside the record.
TEST(WorkerPool, WorkersReadHashAndWriteTheRecordsOfFiles) {
  TWorkerPool Pool(2, TWorkerLimits{});
  for (bool Text : {true, false}) {
    for (const TDoc& D : Documents()) {
      std::string Path = TempFile(D.Name, D.Bytes);
      struct stat S;
      ASSERT_EQ(stat(Path.c_str(), &S), 0);
      TInputFacts Expected;
      Expected.Sha256 = SHA256Hex(D.Bytes);
      Expected.HasStat = true;
      Expected.MTimeNs = static_cast<int64_t>(S.st_mtim.tv_sec) * 1000000000 + S.st_mtim.tv_nsec;
      TExtraction Local = Extract(Path, D.Options);
      std::string ExpectedRecord;
      AppendOpenBatchRecordJson(ExpectedRecord, Local, Expected, TRecordOptions{Text});

      TWorkerJob Job;
      Job.Path = Path;
      Job.Options = D.Options;
      Job.Hash = true;
      Job.Record = true;
      Job.RecordOptions.Text = Text;
      TInputFacts Facts;
      std::string Record;
      TExtraction E = Pool.Run(Job, &Facts, &Record);
      EXPECT_EQ(Record, ExpectedRecord) << D.Name;
      EXPECT_EQ(Facts.Sha256, Expected.Sha256) << D.Name;
      EXPECT_TRUE(Facts.HasStat);
      EXPECT_EQ(Facts.MTimeNs, Expected.MTimeNs) << D.Name;
      // Everything but the text and the parts comes back as well.
      EXPECT_TRUE(E.Text.empty() && E.Parts.empty()) << D.Name;
      Local.Text.clear();
      Local.Parts.clear();
      EXPECT_EQ(Fingerprint(E), Fingerprint(Local)) << D.Name;
      std::remove(Path.c_str());
    }
  }
  // A known hash, of bytes given and of a file; no file times for bytes.
  const std::string Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  TWorkerJob Bytes;
  Bytes.Bytes = "abc";
  Bytes.Hash = true;
  Bytes.Options.FileName = "abc.txt";
  TInputFacts Facts;
  EXPECT_EQ(Pool.Run(Bytes, &Facts).Status, esOk);  // read as plain text
  EXPECT_EQ(Facts.Sha256, Abc);
  EXPECT_FALSE(Facts.HasStat);
  std::string AbcPath = TempFile("abc.txt", "abc");
  TWorkerJob File;
  File.Path = AbcPath;
  File.Hash = true;
  EXPECT_EQ(Pool.Run(File, &Facts).FileName, AbcPath);
  EXPECT_EQ(Facts.Sha256, Abc);
  std::remove(AbcPath.c_str());

  // Paths that are no file: a clear message, no facts, and the worker goes on.
  const struct {
    std::string Path, Message;
  } Failures[] = {{::testing::TempDir(), "is a folder"}, {"/no/such/file.pdb", "file not found"}};
  for (const auto& F : Failures) {
    TWorkerJob Job;
    Job.Path = F.Path;
    Job.Hash = true;
    Job.Record = true;
    TInputFacts None;
    std::string Record = "unchanged";
    TExtraction E = Pool.Run(Job, &None, &Record);
    EXPECT_EQ(E.Status, esError) << F.Path;
    EXPECT_EQ(E.Message, F.Message) << F.Path;
    EXPECT_TRUE(None.Sha256.empty() && !None.HasStat) << F.Path;
    EXPECT_NE(Record.find("\"status\":\"error\",\"message\":\"" + F.Message + "\""), std::string::npos) << Record;
  }
  EXPECT_LE(Pool.Started(), 2u);
}

TEST(WorkerPool, CrashHangAndMemoryBlowUpAreRecordedAndTheNextJobWorks) {
  TFaultScope Fault("crash:boom.pdb,hang:stuck.pdb,oom:greedy.pdb");
  TWorkerLimits Limits;
  Limits.TimeoutSeconds = 1.5;
  Limits.MaxMemory = 16u << 20;
  TWorkerPool Pool(1, Limits);
  const struct {
    const char* Name;
    TExtractStatus Status;
    const char* Message;
  } Cases[] = {
      {"boom.pdb", esCrashed, "the worker process"},
      {"stuck.pdb", esTimeout, "stopped after 1.5 s"},
      {"greedy.pdb", esOutOfMemory, "out of memory"},
  };
  std::string Good = PdbBook("Still here");
  std::string Path = TempFile("good.pdb", Good);
  for (const auto& C : Cases) {
    for (bool FromPath : {false, true}) {
      TWorkerJob Bad;
      if (FromPath) Bad.Path = std::string("/tmp/") + C.Name;
      else Bad.Options.FileName = C.Name, Bad.Bytes = Good;
      auto Start = std::chrono::steady_clock::now();
      TExtraction E = Pool.Run(Bad);
      double Took = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
      EXPECT_EQ(E.Status, C.Status) << C.Name << ": " << E.Message;
      EXPECT_NE(E.Message.find(C.Message), std::string::npos) << E.Message;
      EXPECT_EQ(E.FileName, FromPath ? Bad.Path : C.Name);
      EXPECT_LT(Took, 20.0) << C.Name;
      TWorkerJob Next;
      Next.Path = Path;
      TExtraction N = Pool.Run(Next);
      EXPECT_EQ(N.Status, esOk) << C.Name << ": " << N.Message;
      EXPECT_EQ(N.Text, "Still here\n");
    }
  }
  // One worker first, and one replacement per failure.
  EXPECT_EQ(Pool.Started(), 7u);
  std::remove(Path.c_str());
}

TEST(WorkerPool, CallsFromEightThreadsGetTheirOwnResults) {
  TFaultScope Fault("crash:boom.pdb");
  TWorkerPool Pool(2, TWorkerLimits{});
  std::vector<TDoc> Docs = Documents();
  std::vector<std::string> Expected;
  for (const TDoc& D : Docs) {
    TExtractOptions O = D.Options;
    O.FileName = D.Name;
    Expected.push_back(Fingerprint(ExtractBytes(D.Bytes, O)));
  }
  constexpr int kRounds = 12;
  std::atomic<int> Mismatches{0}, Crashes{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 8; ++T)
    Threads.emplace_back([&, T] {
      for (int Round = 0; Round < kRounds; ++Round) {
        size_t K = (T * 5 + Round) % Docs.size();
        TWorkerJob J;
        J.Bytes = Docs[K].Bytes;
        J.Options = Docs[K].Options;
        J.Options.FileName = Docs[K].Name;
        if (Fingerprint(Pool.Run(J)) != Expected[K]) ++Mismatches;
        // Crashes of other documents in between change nothing.
        if (Round % 4 == T % 4) {
          TWorkerJob Bad;
          Bad.Bytes = "x";
          Bad.Options.FileName = "boom.pdb";
          if (Pool.Run(Bad).Status == esCrashed) ++Crashes;
        }
      }
    });
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Mismatches.load(), 0);
  EXPECT_EQ(Crashes.load(), 8 * kRounds / 4);
}

TEST(WorkerPool, ProcessorCountIsPositive) {
  EXPECT_GE(ProcessorCount(), 1);
  TWorkerPool Pool(0, TWorkerLimits{});
  EXPECT_EQ(Pool.Workers(), ProcessorCount());
}
