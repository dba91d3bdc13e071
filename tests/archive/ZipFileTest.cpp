#include <gtest/gtest.h>

#include <cstdio>

#include "archive/QDWZipFile.h"
#include "framework/QDWUtils.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"

using namespace docsift;
using namespace docsift::test;

namespace {
std::unique_ptr<TZipArchive> Load(const std::string& Bytes) {
  auto Zip = std::make_unique<TZipArchive>();
  TMemoryStream S(Bytes);
  Zip->LoadFromStream(S);
  return Zip;
}

std::string TempFile(const std::string& Bytes) {
  char Name[] = "/tmp/docsift_zip_XXXXXX";
  int Fd = mkstemp(Name);
  FILE* F = fdopen(Fd, "wb");
  fwrite(Bytes.data(), 1, Bytes.size(), F);
  fclose(F);
  return Name;
}
}  // namespace

TEST(ZipArchive, StoredAndDeflatedMembersInOrder) {
  std::string Big(5000, 'x');
  auto ZipP = Load(TZipBuilder().Stored("a.txt", "alpha").Deflated("dir/b.xml", "<b>" + Big + "</b>").Build());
  TZipArchive& Zip = *ZipP;
  ASSERT_EQ(Zip.Count(), 2);
  std::vector<ByteString> Names{"existing"};
  Zip.GetFileNames(Names);
  EXPECT_EQ(Names, (std::vector<ByteString>{"existing", "a.txt", "dir/b.xml"}));
  EXPECT_EQ(Zip.GetUncompressed(0), "alpha");
  EXPECT_EQ(Zip.DecompressFileName("dir/b.xml"), "<b>" + Big + "</b>");
  EXPECT_EQ(Zip.Files().Items(1).CompressionMethod(), 8);
}

TEST(ZipArchive, EmptyArchiveAndDirectoryEntry) {
  EXPECT_EQ(Load(TZipBuilder().Build())->Count(), 0);
  auto ZipP = Load(TZipBuilder().Deflated("dir/", "").Build());
  TZipArchive& Zip = *ZipP;
  EXPECT_EQ(Zip.GetUncompressed(0), "");
}

TEST(ZipArchive, LookupIgnoresCaseAndAcceptsBackslashNamesFirstDuplicateWins) {
  auto ZipP = Load(TZipBuilder()
                             .Stored("WORD/Document.xml", "first")
                             .Stored("word/document.xml", "second")
                             .Stored("word\\styles.xml", "styles")
                             .Build());
  TZipArchive& Zip = *ZipP;
  EXPECT_EQ(Zip.GetIndexByFileName("word/DOCUMENT.xml"), 0);
  EXPECT_EQ(Zip.DecompressFileName("word/document.xml"), "first");
  EXPECT_EQ(Zip.DecompressFileName("word/styles.xml"), "styles");
  EXPECT_EQ(Zip.DecompressFileName("word/missing.xml"), "");
  EXPECT_EQ(Zip.GetIndexByFileName("word/missing.xml"), -1);
}

TEST(ZipArchive, ArchiveCommentAndPrefixedStubStillOpen) {
  std::string Comment(1000, 'c');
  auto ZipP = Load(TZipBuilder().Deflated("m.txt", "member").Comment(Comment).Prefix("MZ stub bytes").Build());
  TZipArchive& Zip = *ZipP;
  ASSERT_EQ(Zip.Count(), 1);
  EXPECT_EQ(Zip.ZipFileComment(), Comment);
  EXPECT_EQ(Zip.DecompressFileName("m.txt"), "member");
}

TEST(ZipArchive, DataDescriptorSizesComeFromCentralDirectory) {
  TZipMember M;
  M.Name = "dd.txt";
  M.Content = "described afterwards";
  M.DataDescriptor = true;
  auto ZipP = Load(TZipBuilder().Add(M).Build());
  TZipArchive& Zip = *ZipP;
  EXPECT_EQ(Zip.GetUncompressed(0), M.Content);
}

TEST(ZipArchive, TruncatedArchiveFallsBackToLocalHeaders) {
  std::string Bytes = TZipBuilder().Deflated("one.txt", "first member").Stored("two.txt", "second").Build();
  Bytes.resize(Bytes.find("PK\x01\x02"));  // central directory lost
  auto ZipP = Load(Bytes);
  TZipArchive& Zip = *ZipP;
  ASSERT_EQ(Zip.Count(), 2);
  EXPECT_EQ(Zip.DecompressFileName("one.txt"), "first member");
  EXPECT_EQ(Zip.DecompressFileName("two.txt"), "second");
}

TEST(ZipArchive, Errors) {
  TZipMember BadCrc{"crc.txt", "some text to compress"};
  BadCrc.Crc = 1234;
  TZipMember StoredBadCrc{"stored.txt", "kept", false};
  StoredBadCrc.Crc = 99;
  TZipMember Bzip{"bz.txt", "payload"};
  Bzip.Method = 12;
  TZipMember Bomb{"bomb.txt", std::string(100000, 'z')};
  TZipMember Short{"short.txt", "twelve bytes"};
  Short.UncompressedSize = 5;  // declares fewer bytes than the data inflates to
  auto ZipP = Load(TZipBuilder().Add(BadCrc).Add(StoredBadCrc).Add(Bzip).Add(Bomb).Add(Short).Build());
  TZipArchive& Zip = *ZipP;
  EXPECT_THROW(Zip.GetUncompressed(0), EZipFileCRCError);
  try {
    Zip.GetUncompressed(0);
  } catch (const EZipFileCRCError& E) {
    EXPECT_STREQ(E.what(), "CRC Error in \"crc.txt\".");
  }
  EXPECT_EQ(Zip.GetUncompressed(1), "kept");  // stored members are returned as they are
  try {
    Zip.GetUncompressed(2);
    FAIL();
  } catch (const EZipFileError& E) {
    EXPECT_NE(std::string(E.what()).find("method 12"), std::string::npos);
  }
  Zip.SetMaxUncompressedSize(50000);
  EXPECT_THROW(Zip.GetUncompressed(3), EZipFileError);
  Zip.SetMaxUncompressedSize(uint64_t(1) << 30);
  EXPECT_EQ(Zip.GetUncompressed(3).size(), 100000u);
  EXPECT_THROW(Zip.GetUncompressed(4), EZipFileCRCError);  // never more than the declared 5 bytes
  EXPECT_THROW(Zip.GetUncompressed(5), Exception);
  EXPECT_THROW(Zip.GetUncompressed(-1), Exception);
}

TEST(ZipArchive, CorruptDeflateDataRaises) {
  std::string Bytes = TZipBuilder().Deflated("c.txt", std::string(3000, 'q') + "tail").Build();
  size_t Data = 30 + 5;
  for (size_t I = Data; I < Data + 6; ++I) Bytes[I] = static_cast<char>(0xFF);
  auto ZipP = Load(Bytes);
  TZipArchive& Zip = *ZipP;
  EXPECT_THROW(Zip.GetUncompressed(0), EZipFileError);
}

TEST(ZipArchive, NotAnArchive) {
  EXPECT_THROW(Load("just some text that is not a zip"), EZipFileError);
  EXPECT_THROW(Load(""), EZipFileError);
}

TEST(ZipArchive, FileIsZipArchive) {
  std::string Zip = TempFile(MakeZip({{"a", "b"}}));
  std::string Cfb = TempFile(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'));
  std::string Tiny = TempFile("PK");
  EXPECT_TRUE(FileIsZipArchive(Zip));
  EXPECT_FALSE(FileIsZipArchive(Cfb));
  EXPECT_FALSE(FileIsZipArchive(Tiny));
  TZipArchive A;
  A.LoadFromFile(Zip);
  EXPECT_EQ(A.DecompressFileName("a"), "b");
  for (auto& F : {Zip, Cfb, Tiny}) std::remove(F.c_str());
}

TEST(ZipArchive, MembersShareTheDocumentsDecodedBudget) {
  // Each member alone is well within any per-member cap; together they
  // pass the document's budget: the member that reaches it comes out cut
  // (no CRC error: its data is good as far as it goes), later ones empty.
  const std::string A(600, 'a'), B(600, 'b'), C(600, 'c');
  auto Zip = Load(TZipBuilder().Deflated("a", A).Stored("b", B).Deflated("c", C).Build());
  TWorkBudget Budget;
  TWorkLimits L;
  L.MaxDecoded = 1000;
  Budget.SetLimits(L);
  Budget.Reset(0);
  int Warnings = 0;
  Budget.OnLimit = [&](TWorkKind Kind, const std::string&) { Warnings += Kind == wkDecoded; };
  Zip->SetBudget(&Budget);
  EXPECT_EQ(Zip->DecompressFileName("a"), A);
  EXPECT_EQ(Zip->DecompressFileName("b"), B.substr(0, 400));
  EXPECT_EQ(Zip->DecompressFileName("c"), "");
  EXPECT_EQ(Warnings, 1);
  // The same bomb inflated with the budget cut at once.
  const std::string Zeros(1 << 20, '\0');
  auto Bomb = Load(TZipBuilder().Deflated("bomb", Zeros).Build());
  Budget.Reset(0);
  Bomb->SetBudget(&Budget);
  EXPECT_EQ(Bomb->DecompressFileName("bomb"), Zeros.substr(0, 1000));
  EXPECT_EQ(Warnings, 2);
  // Without a budget the member is whole.
  Bomb->SetBudget(nullptr);
  EXPECT_EQ(Bomb->DecompressFileName("bomb").size(), Zeros.size());
}

namespace {
// What reading one member gives: its content, the cut flag, and the
// exception raised (type and message), if any.
struct TRead {
  std::string Data;
  bool Cut = false;
  std::string Error;
  bool operator==(const TRead&) const = default;
};

std::string ErrorOf(const std::exception& E) {
  return std::string(dynamic_cast<const EZipFileCRCError*>(&E) ? "crc: " : "zip: ") + E.what();
}

TRead ReadWhole(TZipArchive& Zip, int Index, bool WithCut) {
  TRead R;
  try {
    R.Data = Zip.GetUncompressed(Index, WithCut ? &R.Cut : nullptr);
  } catch (const EZipFileError& E) {
    R.Error = ErrorOf(E);
  }
  return R;
}

TRead ReadPieces(TZipArchive& Zip, int Index, bool WithCut, size_t Piece) {
  TRead R;
  try {
    TZipMemberReader Reader(Zip, Index, WithCut ? &R.Cut : nullptr);
    std::string Buffer(Piece, '\0');
    while (size_t N = Reader.ReadSome(Buffer.data(), Piece)) R.Data.append(Buffer, 0, N);
    EXPECT_TRUE(Reader.Finished());
    EXPECT_EQ(Reader.ReadSome(Buffer.data(), Piece), 0u);
  } catch (const EZipFileError& E) {
    R.Error = ErrorOf(E);
    R.Data.clear();  // a whole read gives nothing either
  }
  return R;
}

std::string Noise(size_t N) {
  std::string S;
  uint32_t X = 12345;
  for (size_t I = 0; I < N; ++I) {
    X = X * 1103515245 + 12345;
    S.push_back(static_cast<char>('a' + (X >> 16) % 26));
  }
  return S;
}
}  // namespace

TEST(ZipMemberReader, PiecesGiveWhatAWholeReadGives) {
  // Every kind of member, good and damaged, read whole and piece by piece
  // (with and without a cut flag): the same content, flag and error.
  const std::string Text = Noise(70000) + std::string(50000, 'x');
  TZipMember BadCrc{"badcrc", Text};
  BadCrc.Crc = 7;
  TZipMember Lying{"lying", Text};
  Lying.UncompressedSize = 1000;
  TZipMember Longer{"longer", Text};
  Longer.UncompressedSize = static_cast<uint32_t>(Text.size() + 500);
  TZipMember Described{"described", Text};
  Described.DataDescriptor = true;
  TZipMember Empty{"empty", ""};
  TZipMember EmptyBadCrc{"emptybad", ""};
  EmptyBadCrc.Crc = 5;
  TZipMember Bzip{"bzip", "x"};
  Bzip.Method = 12;
  TZipMember Encrypted{"encrypted", "x"};
  Encrypted.Flags = 1;
  std::string Bytes = TZipBuilder()
                          .Deflated("deflated", Text)
                          .Stored("stored", Text)
                          .Add(BadCrc)
                          .Add(Lying)
                          .Add(Longer)
                          .Add(Described)
                          .Add(Empty)
                          .Add(EmptyBadCrc)
                          .Add(Bzip)
                          .Add(Encrypted)
                          .Deflated("corrupt", Text)
                          .Build();
  // Damage the deflated data of "corrupt" in its middle.
  size_t Corrupt = Bytes.rfind("corrupt", Bytes.find("PK\x01\x02")) + 7;
  for (size_t I = Corrupt + 300; I < Corrupt + 340; ++I) Bytes[I] = static_cast<char>(Bytes[I] ^ 0x5A);
  auto Zip = Load(Bytes);
  ASSERT_EQ(Zip->Count(), 11);
  // A recovered archive whose last member lost its descriptor: no size and
  // no CRC, only data (whole, and cut in the middle).
  TZipMember Lost{"lost", Text};
  Lost.DataDescriptor = true;
  std::string LostBytes = TZipBuilder().Add(Lost).Build();
  LostBytes.resize(LostBytes.find("PK\x07\x08"));
  auto Recovered = Load(LostBytes);
  auto Cut = Load(LostBytes.substr(0, LostBytes.size() / 2));
  ASSERT_TRUE(Recovered->Recovered());

  struct TCase {
    TZipArchive* Zip;
    int Index;
  };
  std::vector<TCase> Cases;
  for (int I = 0; I < Zip->Count(); ++I) Cases.push_back({Zip.get(), I});
  Cases.push_back({Recovered.get(), 0});
  Cases.push_back({Cut.get(), 0});
  for (const TCase& C : Cases) {
    const std::string Name = C.Zip->Files().Items(C.Index).FileName();
    for (bool WithCut : {false, true}) {
      TRead Whole = ReadWhole(*C.Zip, C.Index, WithCut);
      for (size_t Piece : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20}) {
        SCOPED_TRACE(Name + " cut flag " + std::to_string(WithCut) + " piece " + std::to_string(Piece));
        EXPECT_EQ(ReadPieces(*C.Zip, C.Index, WithCut, Piece), Whole);
      }
    }
  }
  // The cases mean what they say.
  EXPECT_EQ(ReadWhole(*Zip, 0, false).Data, Text);
  EXPECT_EQ(ReadWhole(*Zip, 2, false).Error, "crc: CRC Error in \"badcrc\".");
  EXPECT_EQ(ReadWhole(*Zip, 3, true), (TRead{Text.substr(0, 1000), true, ""}));
  EXPECT_EQ(ReadWhole(*Zip, 5, false).Data, Text);
  EXPECT_EQ(ReadWhole(*Zip, 7, true), (TRead{"", true, ""}));
  EXPECT_EQ(ReadWhole(*Zip, 9, true).Error, "zip: Encrypted member \"encrypted\" is not supported.");
  EXPECT_NE(ReadWhole(*Zip, 10, false).Error, "");
  EXPECT_EQ(ReadWhole(*Recovered, 0, false).Data, Text);
  TRead Half = ReadWhole(*Cut, 0, true);
  EXPECT_TRUE(Half.Cut);
  EXPECT_EQ(Half.Data, Text.substr(0, Half.Data.size()));
}

TEST(ZipMemberReader, BudgetIsChargedPieceByPiece) {
  // A member read piece by piece charges each piece: the budget ends it at
  // the same byte as a whole read, with one warning, and never lets a
  // piece past what is left.
  const std::string Zeros(1 << 20, '\0');
  auto Zip = Load(TZipBuilder().Deflated("bomb", Zeros).Stored("plain", Zeros).Build());
  for (int Index : {0, 1}) {
    TWorkBudget Budget;
    TWorkLimits L;
    L.MaxDecoded = 100000;
    Budget.SetLimits(L);
    Budget.Reset(0);
    int Warnings = 0;
    Budget.OnLimit = [&](TWorkKind Kind, const std::string&) { Warnings += Kind == wkDecoded; };
    Zip->SetBudget(&Budget);
    bool Cut = false;
    TZipMemberReader Reader(*Zip, Index, &Cut);
    std::string Buffer(4096, '\1'), Got;
    while (size_t N = Reader.ReadSome(Buffer.data(), Buffer.size())) {
      Got.append(Buffer, 0, N);
      EXPECT_EQ(Budget.Left(wkDecoded), L.MaxDecoded - Got.size());
    }
    EXPECT_EQ(Got, Zeros.substr(0, 100000));
    EXPECT_FALSE(Cut);  // cut by the budget, not damaged
    EXPECT_EQ(Warnings, 1);
    EXPECT_TRUE(Budget.Reached(wkDecoded));
  }
  Zip->SetBudget(nullptr);
}
