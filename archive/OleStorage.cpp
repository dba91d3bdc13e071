#include "archive/OleStorage.h"

#include <algorithm>
#include <cstring>

#include "framework/ByteOrder.h"

namespace docsift {

namespace {

using le::Get16;
using le::Get32;
using le::Get64;

constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr uint32_t kMiniStreamCutoff = 4096;
constexpr size_t kHeaderSize = 512;
constexpr size_t kDirEntrySize = 128;
constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

enum : uint8_t { kTypeUnknown = 0, kTypeStorage = 1, kTypeStream = 2, kTypeRoot = 5 };


[[noreturn]] void Damaged(const std::string& What) { throw EOleStorageError("Damaged compound file: " + What); }

struct TDirEntry {
  WideString Name;
  uint8_t Type = kTypeUnknown;
  uint32_t Left = kNoStream, Right = kNoStream, Child = kNoStream;
  uint32_t Start = 0;
  uint64_t Size = 0;
};

// Names of a compound file compare case-insensitively.
bool SameName(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  if (A == B) return true;
  return WideCompareText(A, B) == 0;
}

thread_local uint64_t GStorageOpens = 0;

}  // namespace

// The parsed file: header, FAT, mini FAT and directory, built once on open.
class TOleStorageFile {
public:
  explicit TOleStorageFile(std::string Owned) : FOwned(std::move(Owned)), FData(FOwned) {
    ++GStorageOpens;
    Parse();
  }
  explicit TOleStorageFile(std::string_view View) : FData(View) {
    ++GStorageOpens;
    Parse();
  }

  const std::vector<TDirEntry>& Entries() const { return FEntries; }
  const std::vector<std::string>& Warnings() const { return FWarnings; }
  uint32_t SectorSize() const { return FSectorSize; }
  uint16_t MajorVersion() const { return FMajor; }
  std::string ReadEntry(uint32_t Id);
  // The entry's bytes in place when its sectors are consecutive.
  std::optional<std::string_view> EntryView(uint32_t Id);

private:
  void Parse();
  void ReadFat();
  void ReadDirectory();
  void ValidateTree();
  // The sectors of a chain, at most MaxSectors of them; a loop or a sector
  // id outside the table raises.
  std::vector<uint32_t> Chain(uint32_t Start, const std::vector<uint32_t>& Table, size_t MaxSectors,
                              const char* What);
  // Copies one sector; a sector cut off by the end of the file is zero-filled,
  // one wholly beyond it raises.
  void AppendSector(std::string& Out, uint32_t Sector, size_t Count);
  void Warn(const std::string& What) {
    std::string M = "damaged compound file: " + What;
    if (FWarnings.size() < 32 && std::find(FWarnings.begin(), FWarnings.end(), M) == FWarnings.end())
      FWarnings.push_back(std::move(M));
  }
  uint64_t SectorsInFile() const {
    return FData.size() <= FSectorSize ? 0 : (FData.size() - FSectorSize + FSectorSize - 1) / FSectorSize;
  }
  const std::string& MiniStream();

  std::string FOwned;
  std::string_view FData;
  uint16_t FMajor = 3;
  uint32_t FSectorSize = 512;
  uint32_t FMiniSectorSize = 64;
  std::vector<uint32_t> FFat, FMiniFat;
  std::vector<TDirEntry> FEntries;
  std::vector<std::string> FWarnings;
  bool FChainCut = false, FDirectoryCut = false;
  std::string FMiniStream;
  bool FMiniStreamRead = false;
  // Loop detection without clearing a bitmap per chain: a sector is on the
  // current chain when its stamp equals the chain's generation.
  std::vector<uint32_t> FStamp;
  uint32_t FGeneration = 0;
};

void TOleStorageFile::Parse() {
  if (!TOleStorage::IsStorageData(FData)) Damaged("no compound file signature");
  FMajor = Get16(FData, 0x1A);
  uint16_t SectorShift = Get16(FData, 0x1E);
  uint16_t MiniShift = Get16(FData, 0x20);
  if (SectorShift != 9 && SectorShift != 12) Damaged("sector size 2^" + std::to_string(SectorShift));
  if (MiniShift != 6) Damaged("mini sector size 2^" + std::to_string(MiniShift));
  FSectorSize = 1u << SectorShift;
  FMiniSectorSize = 1u << MiniShift;
  ReadFat();
  ReadDirectory();
  ValidateTree();
  // The mini FAT: its chain starts in the header.
  uint32_t MiniFatStart = Get32(FData, 0x3C);
  if (MiniFatStart <= kMaxRegSect) {
    std::vector<uint32_t> Sectors = Chain(MiniFatStart, FFat, FFat.size(), "mini FAT");
    std::string Bytes;
    Bytes.reserve(Sectors.size() * FSectorSize);
    for (uint32_t S : Sectors) AppendSector(Bytes, S, FSectorSize);
    FMiniFat.resize(Bytes.size() / 4);
    for (size_t I = 0; I < FMiniFat.size(); ++I) FMiniFat[I] = Get32(Bytes, I * 4);
  }
}

void TOleStorageFile::ReadFat() {
  const uint32_t PerSector = FSectorSize / 4;
  const uint64_t InFile = SectorsInFile();
  uint32_t FatSectors = Get32(FData, 0x2C);
  uint32_t DifatStart = Get32(FData, 0x44);
  uint32_t DifatSectors = Get32(FData, 0x48);

  // The list of FAT sectors: the header's 109 slots, then the DIFAT chain
  // (each DIFAT sector holds PerSector - 1 ids and the next DIFAT sector).
  std::vector<uint32_t> FatList;
  auto Take = [&](uint32_t Id) {
    if (Id <= kMaxRegSect && FatList.size() < FatSectors) FatList.push_back(Id);
  };
  for (size_t I = 0; I < 109; ++I) Take(Get32(FData, 0x4C + I * 4));
  std::vector<bool> Seen;
  uint32_t Difat = DifatStart;
  for (uint32_t K = 0; K < DifatSectors && Difat <= kMaxRegSect && FatList.size() < FatSectors; ++K) {
    if (Difat >= InFile) Damaged("DIFAT sector beyond the end of the file");
    if (Seen.empty()) Seen.resize(InFile, false);
    if (Seen[Difat]) Damaged("DIFAT chain loops");
    Seen[Difat] = true;
    size_t Off = (static_cast<size_t>(Difat) + 1) * FSectorSize;
    size_t Avail = std::min<size_t>(FSectorSize, FData.size() - Off) / 4;
    for (size_t I = 0; I + 1 < PerSector && I < Avail; ++I) Take(Get32(FData, Off + I * 4));
    Difat = Avail == PerSector ? Get32(FData, Off + (PerSector - 1) * 4) : kEndOfChain;
  }

  // The FAT needs no entries for sectors beyond the file: cap it there so a
  // header that claims millions of FAT sectors costs nothing.
  const uint64_t MaxEntries = (InFile / PerSector + 1) * PerSector;
  FFat.reserve(std::min<uint64_t>(MaxEntries, static_cast<uint64_t>(FatList.size()) * PerSector));
  for (uint32_t Id : FatList) {
    if (FFat.size() >= MaxEntries) break;
    if (Id >= InFile) {
      FFat.insert(FFat.end(), PerSector, kFreeSect);
      continue;
    }
    size_t Off = (static_cast<size_t>(Id) + 1) * FSectorSize;
    size_t Avail = std::min<size_t>(FSectorSize, FData.size() - Off) / 4;
    for (size_t I = 0; I < PerSector; ++I) FFat.push_back(I < Avail ? Get32(FData, Off + I * 4) : kFreeSect);
  }
  FStamp.assign(FFat.size(), 0);
}

std::vector<uint32_t> TOleStorageFile::Chain(uint32_t Start, const std::vector<uint32_t>& Table, size_t MaxSectors,
                                             const char* What) {
  std::vector<uint32_t> Out;
  std::vector<uint32_t>& Stamp = FStamp;
  std::vector<bool> MiniSeen;
  const bool Mini = &Table != &FFat;
  if (Mini) MiniSeen.resize(Table.size(), false);
  if (++FGeneration == 0) {
    std::fill(Stamp.begin(), Stamp.end(), 0);
    FGeneration = 1;
  }
  uint32_t S = Start;
  while (S != kEndOfChain && Out.size() < MaxSectors) {
    if (S > kMaxRegSect || S >= Table.size())
      Damaged(std::string(What) + " chain leaves the allocation table (sector " + std::to_string(S) + ")");
    // A chain that comes back to a sector it passed is cut there: the
    // sectors before the loop hold what the writer wrote.
    bool Again = Mini ? MiniSeen[S] : Stamp[S] == FGeneration;
    if (Again) {
      Warn(std::string(What) + " chain loops at sector " + std::to_string(S) + ": cut there");
      FChainCut = true;
      break;
    }
    if (Mini) MiniSeen[S] = true;
    else Stamp[S] = FGeneration;
    Out.push_back(S);
    S = Table[S];
  }
  return Out;
}

void TOleStorageFile::AppendSector(std::string& Out, uint32_t Sector, size_t Count) {
  uint64_t Off = (static_cast<uint64_t>(Sector) + 1) * FSectorSize;
  if (Off >= FData.size()) Damaged("sector " + std::to_string(Sector) + " beyond the end of the file");
  size_t Avail = static_cast<size_t>(std::min<uint64_t>(Count, FData.size() - Off));
  Out.append(FData.substr(static_cast<size_t>(Off), Avail));
  Out.append(Count - Avail, '\0');
}

void TOleStorageFile::ReadDirectory() {
  uint32_t Start = Get32(FData, 0x30);
  if (Start > kMaxRegSect) Damaged("no directory");
  FChainCut = false;
  std::vector<uint32_t> Sectors = Chain(Start, FFat, FFat.size(), "directory");
  FDirectoryCut = FChainCut;
  std::string Bytes;
  Bytes.reserve(Sectors.size() * FSectorSize);
  for (uint32_t S : Sectors) AppendSector(Bytes, S, FSectorSize);
  size_t Count = Bytes.size() / kDirEntrySize;
  FEntries.resize(Count);
  for (size_t I = 0; I < Count; ++I) {
    std::string_view E = std::string_view(Bytes).substr(I * kDirEntrySize, kDirEntrySize);
    TDirEntry& D = FEntries[I];
    size_t NameBytes = std::min<size_t>(Get16(E, 0x40), 64);
    size_t Chars = NameBytes >= 2 ? NameBytes / 2 - 1 : 0;
    D.Name.reserve(Chars);
    for (size_t K = 0; K < Chars; ++K) {
      char16_t C = Get16(E, K * 2);
      if (C == 0) break;
      D.Name.push_back(C);
    }
    D.Type = static_cast<uint8_t>(E[0x42]);
    D.Left = Get32(E, 0x44);
    D.Right = Get32(E, 0x48);
    D.Child = Get32(E, 0x4C);
    D.Start = Get32(E, 0x74);
    // Version 3 writers may leave garbage in the high half of the size.
    D.Size = FMajor == 3 ? Get32(E, 0x78) : Get64(E, 0x78);
  }
  if (FEntries.empty() || FEntries[0].Type != kTypeRoot) Damaged("no root entry");
}

void TOleStorageFile::ValidateTree() {
  // Every entry is reached at most once from the root: a second visit means
  // the sibling trees or the storage nesting form a cycle.
  // A link to an entry already reached is dropped (with a warning): the
  // entries reached before it stay readable.
  std::vector<bool> Visited(FEntries.size(), false);
  std::vector<uint32_t> Work{0};
  Visited[0] = true;
  auto Push = [&](uint32_t& Id) {
    if (Id == kNoStream) return;
    if (Id >= FEntries.size()) {
      // Entries beyond a directory cut at a loop are lost, not damaged.
      if (!FDirectoryCut) Damaged("directory id " + std::to_string(Id) + " out of range");
      Id = kNoStream;
      return;
    }
    if (Visited[Id]) {
      Warn("cycle in the directory tree at entry " + std::to_string(Id) + ": link dropped");
      Id = kNoStream;
      return;
    }
    Visited[Id] = true;
    Work.push_back(Id);
  };
  while (!Work.empty()) {
    uint32_t Id = Work.back();
    Work.pop_back();
    TDirEntry& E = FEntries[Id];
    if (E.Type == kTypeUnknown) continue;  // an unused slot: its links mean nothing
    if (Id != 0) {
      Push(E.Left);
      Push(E.Right);
    }
    if (E.Type == kTypeStorage || E.Type == kTypeRoot) Push(E.Child);
  }
}

const std::string& TOleStorageFile::MiniStream() {
  if (!FMiniStreamRead) {
    FMiniStreamRead = true;
    const TDirEntry& Root = FEntries[0];
    uint64_t Size = Root.Size;
    if (Size > FData.size()) Damaged("mini stream larger than the file");
    if (Size > 0 && Root.Start <= kMaxRegSect) {
      size_t Need = static_cast<size_t>((Size + FSectorSize - 1) / FSectorSize);
      std::vector<uint32_t> Sectors = Chain(Root.Start, FFat, Need, "mini stream");
      FMiniStream.reserve(Sectors.size() * FSectorSize);
      for (uint32_t S : Sectors) AppendSector(FMiniStream, S, FSectorSize);
      if (FMiniStream.size() > Size) FMiniStream.resize(static_cast<size_t>(Size));
    }
  }
  return FMiniStream;
}

std::string TOleStorageFile::ReadEntry(uint32_t Id) {
  const TDirEntry& E = FEntries[Id];
  uint64_t Size = E.Size;
  std::string Out;
  if (Size == 0) return Out;
  if (Size < kMiniStreamCutoff) {
    const std::string& Mini = MiniStream();
    if (Size > Mini.size()) Damaged("stream larger than the mini stream");
    size_t Need = static_cast<size_t>((Size + FMiniSectorSize - 1) / FMiniSectorSize);
    std::vector<uint32_t> Sectors = Chain(E.Start, FMiniFat, Need, "mini");
    Out.reserve(static_cast<size_t>(Size));
    for (uint32_t S : Sectors) {
      uint64_t Off = static_cast<uint64_t>(S) * FMiniSectorSize;
      if (Off >= Mini.size()) Damaged("mini sector beyond the mini stream");
      size_t Avail = static_cast<size_t>(std::min<uint64_t>(FMiniSectorSize, Mini.size() - Off));
      Out.append(Mini, static_cast<size_t>(Off), Avail);
      Out.append(FMiniSectorSize - Avail, '\0');
    }
  } else {
    if (Size > FData.size()) Damaged("stream larger than the file");
    size_t Need = static_cast<size_t>((Size + FSectorSize - 1) / FSectorSize);
    std::vector<uint32_t> Sectors = Chain(E.Start, FFat, Need, "stream");
    Out.reserve(Sectors.size() * FSectorSize);
    for (uint32_t S : Sectors) AppendSector(Out, S, FSectorSize);
  }
  // A chain that ends early gives what it holds.
  if (Out.size() > Size) Out.resize(static_cast<size_t>(Size));
  return Out;
}

std::optional<std::string_view> TOleStorageFile::EntryView(uint32_t Id) {
  const TDirEntry& E = FEntries[Id];
  const uint64_t Size = E.Size;
  if (Size == 0) return std::string_view();
  const bool Mini = Size < kMiniStreamCutoff;
  std::string_view Bytes = Mini ? std::string_view(MiniStream()) : FData;
  const uint64_t Unit = Mini ? FMiniSectorSize : FSectorSize;
  if (Size > Bytes.size()) return std::nullopt;
  size_t Need = static_cast<size_t>((Size + Unit - 1) / Unit);
  FChainCut = false;
  std::vector<uint32_t> Sectors = Chain(E.Start, Mini ? FMiniFat : FFat, Need, Mini ? "mini" : "stream");
  if (FChainCut || Sectors.size() != Need) return std::nullopt;
  for (size_t K = 1; K < Sectors.size(); ++K)
    if (Sectors[K] != Sectors[0] + K) return std::nullopt;
  // Regular sectors are numbered after the header sector.
  const uint64_t Off = (static_cast<uint64_t>(Sectors[0]) + (Mini ? 0 : 1)) * Unit;
  if (Off > Bytes.size() || Bytes.size() - Off < Size) return std::nullopt;
  return Bytes.substr(static_cast<size_t>(Off), static_cast<size_t>(Size));
}

// ---- TOleStorage ----

bool TOleStorage::IsStorageData(std::string_view Data) {
  return Data.size() >= kHeaderSize && std::memcmp(Data.data(), kSignature, 8) == 0;
}

bool TOleStorage::IsStorageFile(const std::string& FileName) {
  std::FILE* F = std::fopen(FileName.c_str(), "rb");
  if (!F) return false;
  char Head[kHeaderSize];
  size_t N = std::fread(Head, 1, sizeof Head, F);
  std::fclose(F);
  return IsStorageData(std::string_view(Head, N));
}

TOleStorage::TOleStorage(std::shared_ptr<TOleStorageFile> File, uint32_t Entry, std::vector<uint32_t> Ancestors)
    : FFile(std::move(File)), FEntry(Entry), FAncestors(std::move(Ancestors)) {}

uint64_t TOleStorage::OpensOnThisThread() { return GStorageOpens; }

std::unique_ptr<TOleStorage> TOleStorage::OpenMemory(std::string Data) {
  auto File = std::make_shared<TOleStorageFile>(std::move(Data));
  return std::unique_ptr<TOleStorage>(new TOleStorage(std::move(File), 0, {}));
}

std::unique_ptr<TOleStorage> TOleStorage::OpenView(std::string_view Data) {
  auto File = std::make_shared<TOleStorageFile>(Data);
  return std::unique_ptr<TOleStorage>(new TOleStorage(std::move(File), 0, {}));
}

std::unique_ptr<TOleStorage> TOleStorage::TryOpenMemory(std::string Data) {
  if (!IsStorageData(Data)) return nullptr;
  return OpenMemory(std::move(Data));
}

std::unique_ptr<TOleStorage> TOleStorage::OpenFile(const std::string& FileName) {
  TFileStream S(FileName);
  return OpenMemory(S.Data());
}

std::vector<TStorageElement> TOleStorage::Elements() const {
  std::vector<TStorageElement> Out;
  const auto& Entries = FFile->Entries();
  // In-order walk of the sibling tree (validated acyclic on open).
  std::vector<uint32_t> Stack;
  uint32_t Id = Entries[FEntry].Child;
  while (Id != kNoStream || !Stack.empty()) {
    while (Id != kNoStream) {
      Stack.push_back(Id);
      Id = Entries[Id].Type == kTypeUnknown ? kNoStream : Entries[Id].Left;
    }
    Id = Stack.back();
    Stack.pop_back();
    const TDirEntry& E = Entries[Id];
    if (E.Type == kTypeStorage || E.Type == kTypeStream) {
      TStorageElement El;
      El.Name = E.Name;
      El.Type = E.Type == kTypeStorage ? setStorage : setStream;
      El.Size = E.Type == kTypeStream ? E.Size : 0;
      Out.push_back(std::move(El));
    }
    Id = E.Type == kTypeUnknown ? kNoStream : E.Right;
  }
  return Out;
}

std::optional<uint32_t> TOleStorage::FindChild(std::u16string_view Name, int Type) const {
  const auto& Entries = FFile->Entries();
  std::vector<uint32_t> Stack;
  std::optional<uint32_t> Loose;
  if (Entries[FEntry].Child != kNoStream) Stack.push_back(Entries[FEntry].Child);
  while (!Stack.empty()) {
    uint32_t Id = Stack.back();
    Stack.pop_back();
    const TDirEntry& E = Entries[Id];
    if (E.Type == kTypeUnknown) continue;
    if (E.Type == Type) {
      if (E.Name == Name) return Id;
      if (!Loose && SameName(E.Name, Name)) Loose = Id;
    }
    if (E.Left != kNoStream) Stack.push_back(E.Left);
    if (E.Right != kNoStream) Stack.push_back(E.Right);
  }
  return Loose;
}

std::unique_ptr<TMemoryStream> TOleStorage::OpenStream(std::u16string_view Name) const {
  auto Data = ReadStream(Name);
  if (!Data) return nullptr;
  return std::make_unique<TMemoryStream>(std::move(*Data));
}

std::unique_ptr<TMemoryStream> TOleStorage::OpenStream(std::string_view NameUtf8) const {
  return OpenStream(Utf8ToWide(NameUtf8));
}

std::unique_ptr<TMemoryStream> TOleStorage::OpenStreamView(std::u16string_view Name) const {
  auto Id = FindChild(Name, kTypeStream);
  if (!Id) return nullptr;
  if (std::optional<std::string_view> View = FFile->EntryView(*Id)) return TMemoryStream::View(*View);
  return std::make_unique<TMemoryStream>(FFile->ReadEntry(*Id));
}

std::unique_ptr<TMemoryStream> TOleStorage::OpenStreamView(std::string_view NameUtf8) const {
  return OpenStreamView(Utf8ToWide(NameUtf8));
}

std::optional<std::string> TOleStorage::ReadStream(std::u16string_view Name) const {
  auto Id = FindChild(Name, kTypeStream);
  if (!Id) return std::nullopt;
  return FFile->ReadEntry(*Id);
}

std::optional<std::string> TOleStorage::ReadStream(std::string_view NameUtf8) const {
  return ReadStream(Utf8ToWide(NameUtf8));
}

bool TOleStorage::StreamExists(std::string_view NameUtf8) const {
  return FindChild(Utf8ToWide(NameUtf8), kTypeStream).has_value();
}

std::unique_ptr<TOleStorage> TOleStorage::OpenStorage(std::u16string_view Name) const {
  auto Id = FindChild(Name, kTypeStorage);
  if (!Id) return nullptr;
  if (static_cast<int>(FAncestors.size()) + 1 > kMaxDepth) throw EOleStorageError("Compound file nested too deeply");
  std::vector<uint32_t> Path = FAncestors;
  Path.push_back(FEntry);
  return std::unique_ptr<TOleStorage>(new TOleStorage(FFile, *Id, std::move(Path)));
}

std::unique_ptr<TOleStorage> TOleStorage::OpenStorage(std::string_view NameUtf8) const {
  return OpenStorage(Utf8ToWide(NameUtf8));
}

const std::vector<std::string>& TOleStorage::Warnings() const { return FFile->Warnings(); }

WideString TOleStorage::Name() const { return FFile->Entries()[FEntry].Name; }
uint32_t TOleStorage::SectorSize() const { return FFile->SectorSize(); }
uint16_t TOleStorage::MajorVersion() const { return FFile->MajorVersion(); }

}  // namespace docsift
