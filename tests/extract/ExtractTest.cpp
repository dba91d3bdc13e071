// The one-call extraction: statuses, passwords, bytes and paths, and calls
// from several threads with different settings.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "extract/Extract.h"
#include "output/Json.h"
#include "extract/Record.h"
#include "support/LegacyBuilders.h"
#include "support/PdbBuilder.h"
#include "support/TestSupport.h"
#include "support/WordDocBuilder.h"

using namespace docsift;
using namespace docsift::test;

namespace {

std::string Book(const std::string& Text) {
  TPdbBuilder B;
  B.Records = {Text};
  return B.Build();
}

// A Write document whose 8-bit text names no code page.
std::string WriteDoc(const std::string& Text) {
  TWriteBuilder B;
  B.Paragraphs = {Text + "\r\n"};
  return B.Build();
}

std::string TempFile(const std::string& Name, const std::string& Bytes) {
  std::string Path = ::testing::TempDir() + "docsift_extract_" + std::to_string(::getpid()) + "_" + Name;
  std::ofstream(Path, std::ios::binary) << Bytes;
  return Path;
}

TExtractOptions WithPasswords(std::vector<std::string> Passwords) {
  TExtractOptions O;
  O.Passwords = std::move(Passwords);
  return O;
}

}  // namespace

TEST(Extract, StatusesOfTypicalInputs) {
  std::string Sealed =
      TWordDocBuilder().Piece(u"Sealed words\r").Encrypt(TWordDocBuilder::TCipher::CryptoAPI, "pw").Build();
  const struct {
    const char* Name;
    std::string Bytes;
    TExtractOptions Options;
    TExtractStatus Status;
    std::string Text;
  } Cases[] = {
      {"ok", Book("Tide tables"), {}, esOk, "Tide tables\n"},
      {"no text", Book("\n\n"), {}, esEmpty, ""},
      {"unknown bytes", std::string(150, 'u') + std::string(150, '\0'), {}, esUnsupported, ""},
      {"damaged", std::string(100, 'x'), [] { TExtractOptions O; O.Reader = "palmdoc"; return O; }(), esDamaged, ""},
      {"no password", Sealed, {}, esEncrypted, ""},
      {"wrong password", Sealed, WithPasswords({"nope"}), esEncrypted, ""},
      {"second password", Sealed, WithPasswords({"nope", "pw"}), esOk, "Sealed words\n"},
  };
  for (const auto& C : Cases) {
    TExtraction E = ExtractBytes(C.Bytes, C.Options);
    EXPECT_EQ(E.Status, C.Status) << C.Name << ": " << E.Message;
    EXPECT_EQ(E.Text, C.Text) << C.Name;
    EXPECT_EQ(E.Succeeded(), C.Status == esOk || C.Status == esEmpty) << C.Name;
    EXPECT_EQ(E.Message.empty(), E.Succeeded()) << C.Name << ": " << E.Message;
  }
  EXPECT_EQ(ExtractBytes(Sealed).Message, "the document is encrypted: a password is needed");
  EXPECT_EQ(ExtractBytes(Sealed, WithPasswords({"nope"})).Message,
            "the document is encrypted: the password is not right");
}

TEST(Extract, PathAndBytesGiveTheSameResult) {
  std::string Bytes = Book("High water & low\nEbb");
  std::string Path = TempFile("book.pdb", Bytes);
  for (TOutputForm Form : {ofPlain, ofHTML, ofRTF}) {
    TExtractOptions O;
    O.Form = Form;
    TExtraction FromPath = Extract(Path, O);
    O.FileName = Path;
    TExtraction FromBytes = ExtractBytes(Bytes, O);
    std::string A, B;
    AppendRecordJson(A, FromPath);
    AppendRecordJson(B, FromBytes);
    EXPECT_EQ(A, B) << Form;
    EXPECT_EQ(FromPath.Reader, "palmdoc");
    EXPECT_EQ(FromPath.MimeType, "application/vnd.palm");
    EXPECT_EQ(FromPath.Size, Bytes.size());
  }
  std::remove(Path.c_str());
  TExtraction Missing = Extract(Path);
  EXPECT_EQ(Missing.Status, esError);
  EXPECT_EQ(Missing.Message, "file not found");
}

TEST(Extract, RecordJsonCarriesStatusAndSizesOnRequest) {
  TExtractOptions O;
  O.FileName = "b.pdb";
  TExtraction E = ExtractBytes(Book("Tide"), O);
  std::string Full, Sizes;
  AppendRecordJson(Full, E);
  AppendRecordJson(Sizes, E, TRecordOptions{false});
  EXPECT_EQ(Full, "{\"file\":\"b.pdb\",\"reader\":\"palmdoc\",\"status\":\"ok\",\"text\":\"Tide\\n\","
                  "\"properties\":{\"title\":\"Test book\",\"mime_type\":\"application/vnd.palm\"}}");
  EXPECT_EQ(Sizes, "{\"file\":\"b.pdb\",\"reader\":\"palmdoc\",\"status\":\"ok\",\"text_size\":5,"
                   "\"properties\":{\"title\":\"Test book\",\"mime_type\":\"application/vnd.palm\"}}");
  for (int S = esOk; S <= esError; ++S) {
    TExtractStatus Back;
    ASSERT_TRUE(ExtractStatusFromName(ExtractStatusName(static_cast<TExtractStatus>(S)), Back));
    EXPECT_EQ(Back, S);
  }
}

TEST(Extract, JsonStringsEscapeQuotesBackslashesAndControlsOnly) {
  const struct {
    std::string In, Out;
  } Cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"\"quoted\"", "\"\\\"quoted\\\"\""},
      {"back\\slash\\", "\"back\\\\slash\\\\\""},
      {"a\nb\r\tc", "\"a\\nb\\r\\tc\""},
      {std::string("nul\0x\x01\x1f", 7), "\"nul\\u0000x\\u0001\\u001f\""},
      {"\x7f caf\xC3\xA9 \xE2\x82\xAC", "\"\x7f caf\xC3\xA9 \xE2\x82\xAC\""},  // DEL and UTF-8 as they are
      {"\n", "\"\\n\""},
  };
  for (const auto& C : Cases) {
    std::string Out = "[";
    AppendJsonString(Out, C.In);
    EXPECT_EQ(Out, "[" + C.Out) << C.In;
  }
}

TEST(Extract, BatchRecordsAddTheFactsOfTheFile) {
  TExtractOptions O;
  O.FileName = "b.pdb";
  TExtraction E = ExtractBytes(Book("Tide"), O);
  TInputFacts F;
  std::string Bare;
  AppendOpenBatchRecordJson(Bare, E, F, TRecordOptions{false});
  EXPECT_EQ(Bare, "{\"file\":\"b.pdb\",\"reader\":\"palmdoc\",\"status\":\"ok\",\"text_size\":5,"
                  "\"properties\":{\"title\":\"Test book\",\"mime_type\":\"application/vnd.palm\"},\"size\":" +
                  std::to_string(E.Size) + ",\"format\":\"application/vnd.palm\"");
  F.Sha256 = std::string(64, 'a');
  F.HasStat = true;
  const struct {
    int64_t Ns;
    const char* Time;
  } Times[] = {{0, "1970-01-01T00:00:00Z"},
               {1797137859123456789, "2026-12-13T04:57:39.123456789Z"},
               {-1, "1969-12-31T23:59:59.999999999Z"}};
  for (const auto& T : Times) {
    F.MTimeNs = T.Ns;
    std::string Full;
    AppendOpenBatchRecordJson(Full, E, F, TRecordOptions{false});
    EXPECT_EQ(Full.substr(Bare.size() - std::strlen(",\"format\":\"application/vnd.palm\"")),
              std::string(",\"mtime\":\"") + T.Time + "\",\"sha256\":\"" + F.Sha256 +
                  "\",\"format\":\"application/vnd.palm\"");
  }
}

// Documents read at the same time with different code pages: each call's
// setting applies to its own document only.
TEST(Extract, ThreadsWithDifferentCodePagesMatchSequentialCalls) {
  struct TJob {
    std::string Bytes;
    TExtractOptions Options;
    std::string Expected;
  };
  std::vector<TJob> Jobs;
  const int CodePages[] = {1250, 1251, 1252, 1253};
  for (int I = 0; I < 8; ++I) {
    TJob J;
    J.Bytes = I % 2 ? WriteDoc("Caf\xC6 \xE0\xE8 number " + std::to_string(I)) : Book("Line " + std::to_string(I));
    J.Options.AnsiCodePage = CodePages[I % 4];
    J.Options.Form = I % 3 == 0 ? ofHTML : ofPlain;
    J.Expected = ExtractBytes(J.Bytes, J.Options).Text;
    Jobs.push_back(J);
  }
  // The code pages really change the text.
  EXPECT_NE(Jobs[1].Expected, Jobs[3].Expected);
  std::vector<std::string> Got(Jobs.size() * 20);
  std::vector<std::thread> Threads;
  for (size_t T = 0; T < Jobs.size(); ++T)
    Threads.emplace_back([&, T] {
      for (int Round = 0; Round < 20; ++Round) Got[T * 20 + Round] = ExtractBytes(Jobs[T].Bytes, Jobs[T].Options).Text;
    });
  for (auto& T : Threads) T.join();
  for (size_t T = 0; T < Jobs.size(); ++T)
    for (int Round = 0; Round < 20; ++Round) EXPECT_EQ(Got[T * 20 + Round], Jobs[T].Expected) << T;
  EXPECT_EQ(AnsiCodePage(), 1252);
}
