#include "archive/OleWriter.h"

#include <algorithm>
#include <functional>

#include "archive/OleStorage.h"

namespace docsift {

namespace {

constexpr uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr uint32_t kSector = 4096, kPerSector = kSector / 4, kHeaderFatSlots = 109;

void Set16(std::string& D, size_t Off, uint16_t V) {
  D[Off] = static_cast<char>(V & 0xFF);
  D[Off + 1] = static_cast<char>(V >> 8);
}
void Set32(std::string& D, size_t Off, uint32_t V) {
  Set16(D, Off, static_cast<uint16_t>(V & 0xFFFF));
  Set16(D, Off + 2, static_cast<uint16_t>(V >> 16));
}
size_t CeilDiv(size_t A, size_t B) { return (A + B - 1) / B; }

char16_t Upper(char16_t C) { return C >= 'a' && C <= 'z' ? static_cast<char16_t>(C - 32) : C; }

// The sibling order of compound files: shorter names first, then by upper case.
bool NameLess(const WideString& A, const WideString& B) {
  if (A.size() != B.size()) return A.size() < B.size();
  for (size_t I = 0; I < A.size(); ++I)
    if (Upper(A[I]) != Upper(B[I])) return Upper(A[I]) < Upper(B[I]);
  return false;
}

}  // namespace

size_t TCompoundFileWriter::AddStorage(size_t Parent, const WideString& Name) {
  FNodes.push_back(TNode{Name.substr(0, 31), true, {}, {}});
  FNodes[Parent].Children.push_back(FNodes.size() - 1);
  return FNodes.size() - 1;
}

size_t TCompoundFileWriter::AddStream(size_t Parent, const WideString& Name, std::string Data) {
  FNodes.push_back(TNode{Name.substr(0, 31), false, std::move(Data), {}});
  FNodes[Parent].Children.push_back(FNodes.size() - 1);
  return FNodes.size() - 1;
}

std::optional<std::string> TCompoundFileWriter::Build() const {
  const size_t N = FNodes.size();
  // Sibling trees balanced over the sorted names.
  std::vector<uint32_t> Left(N, kNoStream), Right(N, kNoStream), Child(N, kNoStream);
  for (size_t I = 0; I < N; ++I) {
    std::vector<size_t> Kids = FNodes[I].Children;
    std::sort(Kids.begin(), Kids.end(), [&](size_t A, size_t B) { return NameLess(FNodes[A].Name, FNodes[B].Name); });
    std::function<uint32_t(size_t, size_t)> Tree = [&](size_t Lo, size_t Hi) -> uint32_t {
      if (Lo >= Hi) return kNoStream;
      size_t Mid = (Lo + Hi) / 2;
      Left[Kids[Mid]] = Tree(Lo, Mid);
      Right[Kids[Mid]] = Tree(Mid + 1, Hi);
      return static_cast<uint32_t>(Kids[Mid]);
    };
    Child[I] = Tree(0, Kids.size());
  }
  std::string Mini;
  std::vector<uint32_t> MiniFat;
  std::vector<uint32_t> Start(N, kEnd);
  std::vector<size_t> Big;
  for (size_t I = 1; I < N; ++I) {
    const TNode& Nd = FNodes[I];
    if (Nd.IsStorage || Nd.Data.empty()) continue;
    if (Nd.Data.size() < 4096) {
      auto First = static_cast<uint32_t>(Mini.size() / 64);
      size_t Count = CeilDiv(Nd.Data.size(), 64);
      for (size_t K = 0; K < Count; ++K) MiniFat.push_back(K + 1 < Count ? First + static_cast<uint32_t>(K) + 1 : kEnd);
      Mini += Nd.Data;
      Mini.append(Count * 64 - Nd.Data.size(), '\0');
      Start[I] = First;
    } else {
      Big.push_back(I);
    }
  }
  size_t DirSectors = CeilDiv(N * 128, kSector);
  size_t MiniFatSectors = CeilDiv(MiniFat.size() * 4, kSector);
  size_t MiniSectors = CeilDiv(Mini.size(), kSector);
  size_t DataSectors = DirSectors + MiniFatSectors + MiniSectors;
  for (size_t I : Big) DataSectors += CeilDiv(FNodes[I].Data.size(), kSector);
  size_t FatSectors = 0;
  for (;;) {
    size_t F = CeilDiv(DataSectors + FatSectors, kPerSector);
    if (F == FatSectors) break;
    FatSectors = F;
  }
  if (FatSectors > kHeaderFatSlots) return std::nullopt;
  size_t Total = FatSectors + DataSectors;
  std::vector<uint32_t> Fat(FatSectors * kPerSector, kFree);
  uint32_t Next = 0;
  auto Run = [&](size_t Count) {
    uint32_t First = Next;
    for (size_t K = 0; K < Count; ++K) Fat[Next + K] = K + 1 < Count ? Next + static_cast<uint32_t>(K) + 1 : kEnd;
    Next += static_cast<uint32_t>(Count);
    return Count ? First : kEnd;
  };
  for (size_t K = 0; K < FatSectors; ++K) Fat[Next++] = kFatSect;
  uint32_t DirFirst = Run(DirSectors);
  uint32_t MiniFatFirst = Run(MiniFatSectors);
  uint32_t MiniFirst = Run(MiniSectors);
  for (size_t I : Big) Start[I] = Run(CeilDiv(FNodes[I].Data.size(), kSector));

  std::string D(kSector + Total * kSector, '\0');
  static const unsigned char kSig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  for (int K = 0; K < 8; ++K) D[K] = static_cast<char>(kSig[K]);
  Set16(D, 0x18, 0x3E);
  Set16(D, 0x1A, 4);
  Set16(D, 0x1C, 0xFFFE);
  Set16(D, 0x1E, 12);
  Set16(D, 0x20, 6);
  Set32(D, 0x28, static_cast<uint32_t>(DirSectors));
  Set32(D, 0x2C, static_cast<uint32_t>(FatSectors));
  Set32(D, 0x30, DirFirst);
  Set32(D, 0x38, 4096);
  Set32(D, 0x3C, MiniFatSectors ? MiniFatFirst : kEnd);
  Set32(D, 0x40, static_cast<uint32_t>(MiniFatSectors));
  Set32(D, 0x44, kEnd);
  Set32(D, 0x48, 0);
  auto SectorOff = [&](size_t S) { return kSector + S * kSector; };
  for (size_t K = 0; K < kHeaderFatSlots; ++K) Set32(D, 0x4C + K * 4, K < FatSectors ? static_cast<uint32_t>(K) : kFree);
  for (size_t K = 0; K < Fat.size(); ++K) Set32(D, kSector + K * 4, Fat[K]);
  if (MiniFatSectors) {
    for (size_t K = 0; K < MiniFatSectors * kPerSector; ++K)
      Set32(D, SectorOff(MiniFatFirst) + K * 4, K < MiniFat.size() ? MiniFat[K] : kFree);
  }
  if (!Mini.empty()) D.replace(SectorOff(MiniFirst), Mini.size(), Mini);
  for (size_t I : Big) D.replace(SectorOff(Start[I]), FNodes[I].Data.size(), FNodes[I].Data);
  for (size_t K = N; K < DirSectors * kSector / 128; ++K) {
    size_t Off = SectorOff(DirFirst) + K * 128;
    Set32(D, Off + 0x44, kNoStream);
    Set32(D, Off + 0x48, kNoStream);
    Set32(D, Off + 0x4C, kNoStream);
  }
  for (size_t I = 0; I < N; ++I) {
    const TNode& Nd = FNodes[I];
    size_t Off = SectorOff(DirFirst) + I * 128;
    size_t Len = std::min<size_t>(Nd.Name.size(), 31);
    for (size_t K = 0; K < Len; ++K) Set16(D, Off + K * 2, Nd.Name[K]);
    Set16(D, Off + 0x40, static_cast<uint16_t>((Len + 1) * 2));
    D[Off + 0x42] = static_cast<char>(I == 0 ? 5 : Nd.IsStorage ? 1 : 2);
    D[Off + 0x43] = 1;  // black
    Set32(D, Off + 0x44, Left[I]);
    Set32(D, Off + 0x48, Right[I]);
    Set32(D, Off + 0x4C, Nd.IsStorage ? Child[I] : kNoStream);
    uint32_t First = I == 0 ? (Mini.empty() ? kEnd : MiniFirst) : (Nd.IsStorage ? 0 : Start[I]);
    Set32(D, Off + 0x74, First);
    uint64_t Size = I == 0 ? Mini.size() : Nd.Data.size();
    Set32(D, Off + 0x78, static_cast<uint32_t>(Size));
    Set32(D, Off + 0x7C, static_cast<uint32_t>(Size >> 32));
  }
  return D;
}

std::optional<std::string> StorageToCompoundFile(const TOleStorage& Storage, uint64_t MaxBytes) {
  TCompoundFileWriter W;
  uint64_t Total = 0;
  size_t Nodes = 0;
  // Depth-first over the storages; the reader bounds the nesting and every
  // stream is read once.
  std::function<bool(const TOleStorage&, size_t, int)> Copy = [&](const TOleStorage& S, size_t Into, int Depth) {
    for (const TStorageElement& E : S.Elements()) {
      if (++Nodes > 100000) return false;
      if (E.Type == setStorage) {
        if (Depth >= 32) continue;
        std::unique_ptr<TOleStorage> Sub = S.OpenStorage(E.Name);
        if (!Sub) continue;
        if (!Copy(*Sub, W.AddStorage(Into, E.Name), Depth + 1)) return false;
      } else {
        if (E.Size > MaxBytes || Total + E.Size > MaxBytes) return false;
        std::optional<std::string> Data = S.ReadStream(E.Name);
        if (!Data) continue;
        Total += Data->size();
        if (Total > MaxBytes) return false;
        W.AddStream(Into, E.Name, std::move(*Data));
      }
    }
    return true;
  };
  if (!Copy(Storage, 0, 0)) return std::nullopt;
  return W.Build();
}

}  // namespace docsift
