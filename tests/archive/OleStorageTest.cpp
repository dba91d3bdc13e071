#include "archive/OleStorage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

#include "support/CompoundFileBuilder.h"
#include "support/TestSupport.h"

using namespace docsift;
using namespace docsift::test;

namespace {
std::string Pattern(size_t N, int Seed) {
  std::string S(N, '\0');
  for (size_t I = 0; I < N; ++I) S[I] = char((I * 31 + Seed * 7 + I / 251) & 0xFF);
  return S;
}

TCompoundFile Sample(int Version) {
  return TCompoundFileBuilder(Version)
      .AddStream("WordDocument", Pattern(10000, 1))
      .AddStream("1Table", Pattern(700, 2))
      .AddStream("\x05SummaryInformation", Pattern(100, 3))
      .AddStream("Macros/VBA/dir", Pattern(5000, 4))
      .AddStream("Macros/PROJECT", "ID=\"{1}\"\r\n")
      .AddStorage("ObjectPool")
      .Build();
}
}  // namespace

TEST(OleStorage, ReadsStreamsStoragesAndElementsInBothVersions) {
  for (int Version : {3, 4}) {
    SCOPED_TRACE(Version);
    TCompoundFile F = Sample(Version);
    ASSERT_TRUE(TOleStorage::IsStorageData(F.Data));
    auto Root = TOleStorage::OpenView(F.Data);
    EXPECT_EQ(Root->SectorSize(), Version == 4 ? 4096u : 512u);
    EXPECT_EQ(Root->MajorVersion(), Version);
    std::vector<TStorageElement> El = Root->Elements();
    ASSERT_EQ(El.size(), 5u);
    // Directory order: shorter names first.
    EXPECT_EQ(El[0].NameUtf8(), "1Table");
    EXPECT_EQ(El[0].Type, setStream);
    EXPECT_EQ(El[0].Size, 700u);
    EXPECT_EQ(El[1].NameUtf8(), "Macros");
    EXPECT_EQ(El[1].Type, setStorage);
    EXPECT_EQ(El[2].NameUtf8(), "ObjectPool");
    EXPECT_EQ(El[3].NameUtf8(), "WordDocument");
    EXPECT_EQ(El[3].Size, 10000u);
    EXPECT_EQ(El[4].NameUtf8(), "\x05SummaryInformation");

    EXPECT_EQ(*Root->ReadStream("WordDocument"), Pattern(10000, 1));      // regular sectors
    EXPECT_EQ(*Root->ReadStream("1Table"), Pattern(700, 2));              // mini stream
    EXPECT_EQ(*Root->ReadStream("\x05SummaryInformation"), Pattern(100, 3));
    auto Macros = Root->OpenStorage("Macros");
    ASSERT_TRUE(Macros);
    EXPECT_EQ(Macros->Depth(), 1);
    EXPECT_EQ(*Macros->ReadStream("PROJECT"), "ID=\"{1}\"\r\n");
    auto Vba = Macros->OpenStorage("VBA");
    ASSERT_TRUE(Vba);
    auto Dir = Vba->OpenStream("dir");
    ASSERT_TRUE(Dir);
    EXPECT_EQ(Dir->Size(), 5000);
    Dir->Seek(4990, TSeekOrigin::soBeginning);
    EXPECT_EQ(Dir->ReadBytes(100), Pattern(5000, 4).substr(4990));
    EXPECT_TRUE(Root->OpenStorage("ObjectPool")->Elements().empty());
  }
}

TEST(OleStorage, AbsentNamesGiveNothingAndNamesIgnoreCase) {
  TCompoundFile F = Sample(3);
  auto Root = TOleStorage::OpenView(F.Data);
  EXPECT_EQ(Root->OpenStream("0Table"), nullptr);
  EXPECT_EQ(Root->OpenStorage("WordDocument"), nullptr);  // a stream, not a storage
  EXPECT_EQ(Root->OpenStream("Macros"), nullptr);
  EXPECT_TRUE(Root->StreamExists("worddocument"));
  EXPECT_EQ(*Root->ReadStream("1TABLE"), Pattern(700, 2));
}

TEST(OleStorage, FatSectorsListedInDifatSectors) {
  // 300 KB of stream data needs 5 FAT sectors; one stays in the header, the
  // rest are found through the DIFAT chain.
  TCompoundFile F = TCompoundFileBuilder(3).HeaderDifatSlots(1).AddStream("Big", Pattern(300000, 5)).Build();
  ASSERT_GT(F.Data[0x48], 0);  // DIFAT sectors present
  EXPECT_EQ(*TOleStorage::OpenView(F.Data)->ReadStream("Big"), Pattern(300000, 5));
  TCompoundFile G = TCompoundFileBuilder(3).HeaderDifatSlots(0).AddStream("Small", "abc").Build();
  EXPECT_EQ(*TOleStorage::OpenView(G.Data)->ReadStream("Small"), "abc");
}

TEST(OleStorage, OpensFilesAndOwnedMemory) {
  TCompoundFile F = Sample(3);
  char Path[] = "/tmp/olestorageXXXXXX";
  int Fd = mkstemp(Path);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(write(Fd, F.Data.data(), F.Data.size()), ssize_t(F.Data.size()));
  close(Fd);
  EXPECT_TRUE(TOleStorage::IsStorageFile(Path));
  EXPECT_EQ(*TOleStorage::OpenFile(Path)->ReadStream("1Table"), Pattern(700, 2));
  std::FILE* Plain = std::fopen(Path, "wb");
  std::fputs("\x31\xBE plain Word file", Plain);
  std::fclose(Plain);
  EXPECT_FALSE(TOleStorage::IsStorageFile(Path));
  EXPECT_FALSE(TOleStorage::IsStorageFile("/nonexistent/file.doc"));
  std::remove(Path);

  EXPECT_EQ(TOleStorage::TryOpenMemory("PK\x03\x04 not a compound file"), nullptr);
  auto Root = TOleStorage::TryOpenMemory(F.Data);
  ASSERT_TRUE(Root);
  EXPECT_EQ(*Root->ReadStream("WordDocument"), Pattern(10000, 1));
}

TEST(OleStorage, DamagedFilesRaiseAClearError) {
  struct TCase {
    const char* Name;
    std::function<void(TCompoundFile&)> Damage;
    const char* Read;  // stream read after opening, "" = the open itself fails
  };
  auto Dir = [](TCompoundFile& F, const char* Path, size_t Field, uint32_t V) {
    F.Put32(F.DirEntryOffset(F.EntryIds.at(Path)) + Field, V);
  };
  const std::vector<TCase> Cases = {
      {"sector size", [](TCompoundFile& F) { F.Data[0x1E] = 20; }, ""},
      {"stream chain loops",
       [](TCompoundFile& F) {
         uint32_t S = F.StartSectors.at("WordDocument");
         F.Put32(F.FatEntryOffset(S + 3), S + 1);
       },
       "WordDocument"},
      {"stream chain leaves the FAT",
       [](TCompoundFile& F) { F.Put32(F.FatEntryOffset(F.StartSectors.at("WordDocument")), 0x00FFFFF0); },
       "WordDocument"},
      {"stream chain leaves the file",
       [](TCompoundFile& F) { F.Data.resize((F.StartSectors.at("WordDocument") + 3) * F.SectorSize); },
       "WordDocument"},
      {"absurd stream size", [&](TCompoundFile& F) { Dir(F, "WordDocument", 0x78, 0x7FFFFFF0); }, "WordDocument"},
      {"mini stream size beyond mini stream", [&](TCompoundFile& F) { Dir(F, "1Table", 0x78, 4000); }, "1Table"},
      {"mini chain loops",
       [&](TCompoundFile& F) {
         // The mini FAT follows the directory; point the stream's first
         // mini sector at itself.
         uint32_t MiniFat = *reinterpret_cast<const uint32_t*>(&F.Data[0x3C]);
         uint32_t S = F.StartSectors.at("1Table");
         F.Put32((MiniFat + 1) * F.SectorSize + S * 4, S);
       },
       "1Table"},
      {"child id out of range", [&](TCompoundFile& F) { Dir(F, "Macros", 0x4C, 5000); }, ""},
      {"sibling cycle", [&](TCompoundFile& F) { Dir(F, "Macros/PROJECT", 0x44, F.EntryIds.at("Macros")); }, ""},
      {"storage contains its parent", [&](TCompoundFile& F) { Dir(F, "Macros/VBA", 0x4C, 0); }, ""},
      {"directory chain loops",
       [](TCompoundFile& F) { F.Put32(F.FatEntryOffset(F.DirectoryStart), F.DirectoryStart); }, ""},
      {"no root entry", [](TCompoundFile& F) { F.Data[F.DirEntryOffset(0) + 0x42] = 1; }, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TCompoundFile F = Sample(3);
    C.Damage(F);
    try {
      auto Root = TOleStorage::OpenView(F.Data);
      ASSERT_STRNE(C.Read, "") << "open should fail";
      Root->ReadStream(C.Read);
      FAIL() << "read should fail";
    } catch (const EOleStorageError& E) {
      EXPECT_NE(std::string(E.what()).find("Damaged compound file"), std::string::npos) << E.what();
    }
  }
}

TEST(OleStorage, HugeFatClaimsCostNothing) {
  // A header that claims 2^31 FAT sectors and a DIFAT chain of 2^31 sectors.
  TCompoundFile F = Sample(3);
  F.Put32(0x2C, 0x7FFFFFFF);
  F.Put32(0x48, 0x7FFFFFFF);
  auto Root = TOleStorage::OpenView(F.Data);
  EXPECT_EQ(*Root->ReadStream("WordDocument"), Pattern(10000, 1));
}
