#include "archive/QDWZipFile.h"

#include "framework/ByteOrder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace docsift {

namespace {

constexpr uint32_t kLocalSig = 0x04034B50;
constexpr uint32_t kCentralSig = 0x02014B50;
constexpr uint32_t kEndSig = 0x06054B50;
constexpr uint32_t kDescriptorSig = 0x08074B50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxCommentSearch = 0xFFFF + kEndSize;

using le::Get16;
using le::Get32;

// The 26-byte common header at P (the caller checked the bounds).
TCommonFileHeader GetCommon(std::string_view D, size_t P) {
  TCommonFileHeader H;
  H.VersionNeededToExtract = Get16(D, P);
  H.GeneralPurposeBitFlag = Get16(D, P + 2);
  H.CompressionMethod = Get16(D, P + 4);
  H.LastModFileTimeDate = Get32(D, P + 6);
  H.Crc32 = Get32(D, P + 10);
  H.CompressedSize = Get32(D, P + 14);
  H.UncompressedSize = Get32(D, P + 18);
  H.FilenameLength = Get16(D, P + 22);
  H.ExtraFieldLength = Get16(D, P + 24);
  return H;
}

std::string LowerAscii(std::string_view S) {
  std::string R(S);
  for (char& C : R)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
  return R;
}

}  // namespace

// ---- TLocalFile ----

uint32_t TLocalFile::UncompressedSize() const {
  if (FHasCentral && FCentralCommonFileHeader.UncompressedSize != 0) return FCentralCommonFileHeader.UncompressedSize;
  return FCommonFileHeader.UncompressedSize;
}

uint16_t TLocalFile::CompressionMethod() const {
  return FHasCentral ? FCentralCommonFileHeader.CompressionMethod : FCommonFileHeader.CompressionMethod;
}

uint32_t TLocalFile::Crc32() const {
  if (FHasCentral && (FCentralCommonFileHeader.Crc32 != 0 || FCommonFileHeader.Crc32 == 0))
    return FCentralCommonFileHeader.Crc32;
  return FCommonFileHeader.Crc32;
}

// ---- TLocalFiles ----

const TLocalFile& TLocalFiles::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError("List index out of bounds");
  return FItems[static_cast<size_t>(Index)];
}

void TLocalFiles::SetItems(int Index, const TLocalFile& Value) {
  if (Index < 0 || Index >= Count()) throw EListError("List index out of bounds");
  FItems[static_cast<size_t>(Index)].Assign(Value);
}

TLocalFile& TLocalFiles::Add() { return FItems.emplace_back(); }

// ---- TZipArchive ----

TZipArchive::TZipArchive(TComponent* AOwner) : TComponent(AOwner), FFiles(this) {}

uint32_t TZipArchive::CRC32(std::string_view Data, uint32_t Crc) {
  // zlib's crc32 computes the same function, several bytes at a time.
  uLong C = Crc;
  const auto* P = reinterpret_cast<const Bytef*>(Data.data());
  size_t N = Data.size();
  while (N > 0) {
    uInt Chunk = static_cast<uInt>(std::min<size_t>(N, 1u << 30));
    C = ::crc32(C, P, Chunk);
    P += Chunk;
    N -= Chunk;
  }
  return static_cast<uint32_t>(C);
}

void TZipArchive::LoadFromFile(const std::string& FileName) {
  TFileStream Stream(FileName);
  LoadFromStream(Stream);
}

void TZipArchive::LoadFromStream(TStream& ZipFileStream) { LoadFromBytes(ZipFileStream.ReadToEnd()); }

namespace {
thread_local uint64_t GZipLoads = 0;
}  // namespace

uint64_t TZipArchive::LoadsOnThisThread() { return GZipLoads; }

void TZipArchive::LoadFromBytes(std::string Data) {
  FOwned = std::move(Data);
  LoadFromView(FOwned);
}

void TZipArchive::LoadFromView(std::string_view Data) {
  ++GZipLoads;
  FFiles.Clear();
  FIndex.clear();
  FEndOfCentralDirectory = TEndOfCentralDir();
  FZipFileComment.clear();
  FRecovered = false;
  if (Data.data() != FOwned.data()) std::string().swap(FOwned);
  FData = Data;
  Parse();
  BuildIndex();
}

void TZipArchive::Parse() {
  const size_t N = FData.size();
  // The end record sits at the end, followed only by the archive comment
  // (at most 65535 bytes): search backwards over that window.
  if (N >= kEndSize) {
    size_t Lowest = N > kMaxCommentSearch ? N - kMaxCommentSearch : 0;
    for (size_t P = N - kEndSize + 1; P-- > Lowest;) {
      if (FData[P] != 'P' || Get32(FData, P) != kEndSig) continue;
      if (ReadCentralDirectory(P)) return;
    }
  }
  // No usable central directory (truncated or damaged archive): walk the
  // local headers from the start.
  FRecovered = true;
  ScanLocalHeaders();
  if (FFiles.Count() == 0 && (N < 4 || Get32(FData, 0) != kLocalSig) && FEndOfCentralDirectory.EndOfCentralDirSignature != kEndSig)
    throw EZipFileError("Not a ZIP archive.");
}

bool TZipArchive::ReadCentralDirectory(size_t EocdPos) {
  const size_t N = FData.size();
  TEndOfCentralDir E;
  E.EndOfCentralDirSignature = kEndSig;
  E.NumberOfThisDisk = Get16(FData, EocdPos + 4);
  E.NumberOfTheDiskWithTheStart = Get16(FData, EocdPos + 6);
  E.TotalNumberOfEntriesOnThisDisk = Get16(FData, EocdPos + 8);
  E.TotalNumberOfEntries = Get16(FData, EocdPos + 10);
  E.SizeOfTheCentralDirectory = Get32(FData, EocdPos + 12);
  E.OffsetOfStartOfCentralDirectory = Get32(FData, EocdPos + 16);
  E.ZipfileCommentLength = Get16(FData, EocdPos + 20);

  // Offsets count from the start of the archive. Data put in front of it
  // (a self-extractor stub) shifts everything: the central directory then
  // ends right before the end record instead of where the offset says.
  size_t Cd = E.OffsetOfStartOfCentralDirectory;
  int64_t Shift = 0;
  auto IsCentral = [&](size_t P) { return P + kCentralSize <= N && Get32(FData, P) == kCentralSig; };
  if (!IsCentral(Cd) && E.SizeOfTheCentralDirectory <= EocdPos) {
    size_t Alt = EocdPos - E.SizeOfTheCentralDirectory;
    if (IsCentral(Alt)) {
      Shift = static_cast<int64_t>(Alt) - static_cast<int64_t>(Cd);
      Cd = Alt;
    }
  }
  if (!IsCentral(Cd) && E.TotalNumberOfEntries != 0) return false;

  FEndOfCentralDirectory = E;
  size_t CommentLen = std::min<size_t>(E.ZipfileCommentLength, N - (EocdPos + kEndSize));
  FZipFileComment = FData.substr(EocdPos + kEndSize, CommentLen);

  // Entries are read while central headers follow one another; the count
  // in the end record is not trusted (it wraps in large archives).
  size_t P = Cd;
  while (IsCentral(P) && P < EocdPos) {
    TCommonFileHeader H = GetCommon(FData, P + 6);
    size_t CommentLength = Get16(FData, P + 32);
    size_t NameStart = P + kCentralSize;
    size_t End = NameStart + H.FilenameLength + H.ExtraFieldLength + CommentLength;
    if (End > N) break;
    TLocalFile& F = FFiles.Add();
    F.FHasCentral = true;
    F.FCentralFileHeaderSignature = kCentralSig;
    F.FCentralVersionMadeBy = Get16(FData, P + 4);
    F.FCentralCommonFileHeader = H;
    F.FCentralFileCommentLength = static_cast<uint16_t>(CommentLength);
    F.FCentralDiskNumberStart = Get16(FData, P + 34);
    F.FCentralInternalFileAttributes = Get16(FData, P + 36);
    F.FCentralExternalFileAttributes = Get32(FData, P + 38);
    F.FCentralRelativeOffsetOfLocalHeader = Get32(FData, P + 42);
    F.FCentralFileName = FData.substr(NameStart, H.FilenameLength);
    F.FCentralExtraField = FData.substr(NameStart + H.FilenameLength, H.ExtraFieldLength);
    F.FCentralFileComment = FData.substr(NameStart + H.FilenameLength + H.ExtraFieldLength, CommentLength);
    int64_t Local = static_cast<int64_t>(F.FCentralRelativeOffsetOfLocalHeader) + Shift;
    if (Local < 0 || !ReadLocalHeader(F, static_cast<size_t>(Local))) {
      // The central record alone still names the member.
      F.FFileName = F.FCentralFileName;
    }
    P = End;
  }
  return true;
}

bool TZipArchive::ReadLocalHeader(TLocalFile& F, size_t Pos) {
  const size_t N = FData.size();
  if (Pos > N || N - Pos < kLocalSize || Get32(FData, Pos) != kLocalSig) return false;
  TCommonFileHeader H = GetCommon(FData, Pos + 4);
  size_t NameStart = Pos + kLocalSize;
  size_t DataStart = NameStart + H.FilenameLength + H.ExtraFieldLength;
  if (DataStart > N) return false;
  F.FLocalFileHeaderSignature = kLocalSig;
  F.FCommonFileHeader = H;
  F.FFileName = FData.substr(NameStart, H.FilenameLength);
  F.FExtraField = FData.substr(NameStart + H.FilenameLength, H.ExtraFieldLength);
  // Members written with a trailing data descriptor carry zero sizes in the
  // local header: the central size applies.
  size_t Size = H.CompressedSize != 0 ? H.CompressedSize : F.FCentralCommonFileHeader.CompressedSize;
  Size = std::min(Size, N - DataStart);  // a truncated archive keeps what is there
  F.FCompressedData = std::string_view(FData).substr(DataStart, Size);
  F.FHeaderRead = true;
  return true;
}

void TZipArchive::ScanLocalHeaders() {
  const size_t N = FData.size();
  size_t P = 0;
  while (P + kLocalSize <= N && Get32(FData, P) == kLocalSig) {
    TLocalFile F;
    if (!ReadLocalHeader(F, P)) break;  // the entries read so far stay
    const TCommonFileHeader& H = F.FCommonFileHeader;
    size_t DataStart = P + kLocalSize + H.FilenameLength + H.ExtraFieldLength;
    size_t Next;
    if ((H.GeneralPurposeBitFlag & 8) && H.CompressedSize == 0) {
      // Sizes follow the data in a descriptor: the data ends at the next
      // header signature (a deflated member is inflated to find its end).
      Next = std::string::npos;
      for (size_t Q = FData.find("PK", DataStart); Q != std::string::npos && Q + 4 <= N; Q = FData.find("PK", Q + 1)) {
        uint32_t Sig = Get32(FData, Q);
        if (Sig == kDescriptorSig || Sig == kLocalSig || Sig == kCentralSig) {
          Next = Q;
          break;
        }
      }
      size_t End = Next == std::string::npos ? N : Next;
      F.FCompressedData = std::string_view(FData).substr(DataStart, End - DataStart);
      if (Next != std::string::npos && Get32(FData, Next) == kDescriptorSig && Next + 16 <= N) {
        F.FCommonFileHeader.Crc32 = Get32(FData, Next + 4);
        F.FCommonFileHeader.CompressedSize = Get32(FData, Next + 8);
        F.FCommonFileHeader.UncompressedSize = Get32(FData, Next + 12);
        Next += 16;
      }
    } else {
      Next = DataStart + F.FCompressedData.size();
      if (Next + 16 <= N && Get32(FData, Next) == kDescriptorSig) Next += 16;
    }
    FFiles.Add() = std::move(F);
    if (Next == std::string::npos || Next <= P) break;
    P = Next;
  }
}

void TZipArchive::BuildIndex() {
  FIndex.reserve(static_cast<size_t>(FFiles.Count()) * 2);
  for (int I = 0; I < FFiles.Count(); ++I) FIndex.emplace(LowerAscii(FFiles.Items(I).FileName()), I);
}

void TZipArchive::GetFileNames(std::vector<ByteString>& lstFiles) const {
  for (int I = 0; I < FFiles.Count(); ++I) lstFiles.push_back(FFiles.Items(I).FileName());
}

int TZipArchive::GetIndexByFileName(std::string_view AFileName) const {
  auto It = FIndex.find(LowerAscii(AFileName));
  return It == FIndex.end() ? -1 : It->second;
}

int TZipArchive::FindFile(std::string_view AFileName) const {
  int Index = GetIndexByFileName(AFileName);
  if (Index < 0 && AFileName.find('/') != std::string_view::npos) {
    std::string Back(AFileName);
    std::replace(Back.begin(), Back.end(), '/', '\\');
    Index = GetIndexByFileName(Back);
  }
  return Index;
}

ByteString TZipArchive::DecompressFileName(std::string_view AFileName, bool* Cut) const {
  int Index = FindFile(AFileName);
  return Index < 0 ? ByteString() : GetUncompressed(Index, Cut);
}

ByteString TZipArchive::GetUncompressed(int Index, bool* Cut) const {
  if (Index < 0 || Index >= Count()) throw Exception("Index out of range.");
  TZipMemberReader Reader(*this, Index, Cut);
  ByteString Out(Reader.SizeHint(), '\0');
  size_t Done = 0;
  while (!Reader.Finished()) {
    if (Done == Out.size()) {
      // Only a member without a known size grows past its first buffer,
      // and never past what the budget still allows.
      uint64_t Room = Reader.Room();
      if (Room == 0) {
        char Probe;
        Reader.ReadSome(&Probe, 1);  // ends the member: the budget is spent
        break;
      }
      Out.resize(Done + static_cast<size_t>(std::min<uint64_t>(Room, std::max<size_t>(Done, 4096))));
    }
    size_t N = Reader.ReadSome(Out.data() + Done, Out.size() - Done);
    Done += N;
    if (N == 0) break;
  }
  Out.resize(Done);
  return Out;
}

// ---- TZipMemberReader ----

struct TZipMemberReader::TInflater {
  z_stream Z{};
};

TZipMemberReader::TZipMemberReader(const TZipArchive& Zip, int Index, bool* Cut)
    : FZip(Zip), FFile(Zip.FFiles.Items(Index)), FBudget(Zip.FBudget), FCut(Cut) {
  const TLocalFile& F = FFile;
  const uint64_t Size = F.UncompressedSize();
  const uint16_t Method = F.CompressionMethod();
  FData = F.CompressedData();
  if ((F.CommonFileHeader().GeneralPurposeBitFlag | F.CentralCommonFileHeader().GeneralPurposeBitFlag) & 1)
    throw EZipFileError("Encrypted member \"" + F.FileName() + "\" is not supported.");
  if (Method == 0) {
    // Stored: the data is the content (a truncated member keeps what is there).
    FStored = true;
    FLimit = std::min<uint64_t>(FData.size(), Size == 0 ? FData.size() : Size);
    return;
  }
  if (Method != 8)
    throw EZipFileError("Unsupported compression method " + std::to_string(Method) + " in \"" + F.FileName() + "\".");
  if (Size > Zip.FMaxUncompressedSize)
    throw EZipFileError("Member \"" + F.FileName() + "\" is too large (" + std::to_string(Size) + " bytes).");
  // A member of a recovered archive written with a data descriptor that was
  // cut off: neither its size nor its CRC is known, only its data.
  FSizeUnknown = Size == 0 && !FData.empty() && !F.FHasCentral && (F.CommonFileHeader().GeneralPurposeBitFlag & 8) &&
                 F.Crc32() == 0;
  if (!FSizeUnknown && (Size == 0 || FData.empty())) {
    FFinished = true;
    if (F.Crc32() != 0) Damage("CRC Error in \"" + F.FileName() + "\".", true);
    return;
  }
  // Raw deflate (RFC 1951), never more than the declared size whatever the
  // data says. Deflate cannot expand more than about 1032:1, so a lying
  // size costs no more than that; without a size, the archive's cap.
  FLimit = std::min<uint64_t>(FSizeUnknown ? Zip.FMaxUncompressedSize : Size,
                              static_cast<uint64_t>(FData.size()) * 1032 + 1024);
  FInflater = new TInflater;
  if (inflateInit2(&FInflater->Z, -MAX_WBITS) != Z_OK) {
    delete FInflater;
    FInflater = nullptr;
    throw EZipFileError("Cannot initialise zlib.");
  }
}

TZipMemberReader::~TZipMemberReader() {
  if (FInflater) {
    inflateEnd(&FInflater->Z);
    delete FInflater;
  }
}

uint64_t TZipMemberReader::Room() const {
  if (FFinished) return 0;
  uint64_t Left = FLimit - FProduced;
  return FBudget ? FBudget->DecodeCap(Left) : Left;
}

size_t TZipMemberReader::SizeHint() const {
  uint64_t Hint = FLimit;
  if (FBudget) Hint = FBudget->DecodeCap(Hint);
  if (FSizeUnknown) Hint = std::min<uint64_t>(Hint, static_cast<uint64_t>(FData.size()) * 4 + 4096);
  return static_cast<size_t>(Hint);
}

void TZipMemberReader::Damage(const std::string& Message, bool CrcError) {
  if (!FCut) {
    if (CrcError) throw EZipFileCRCError(Message);
    throw EZipFileError(Message);
  }
  *FCut = true;
}

size_t TZipMemberReader::ReadSome(char* Buffer, size_t Size) {
  if (FFinished || Size == 0) return 0;
  return FStored ? ReadStored(Buffer, Size) : ReadDeflated(Buffer, Size);
}

size_t TZipMemberReader::ReadStored(char* Buffer, size_t Size) {
  uint64_t Want = std::min<uint64_t>(Size, FLimit - FProduced);
  uint64_t Cap = FBudget ? FBudget->DecodeCap(Want) : Want;
  if (FBudget) FBudget->ChargeDecoded(Cap, Cap < Want);
  if (Cap > 0) std::memcpy(Buffer, FData.data() + FProduced, static_cast<size_t>(Cap));  // an empty member has no data
  FProduced += Cap;
  if (FProduced >= FLimit || Cap < Want) FFinished = true;
  return static_cast<size_t>(Cap);
}

size_t TZipMemberReader::ReadDeflated(char* Buffer, size_t Size) {
  const uint64_t Want = std::min<uint64_t>(Size, FLimit - FProduced);
  const uint64_t Cap = FBudget ? FBudget->DecodeCap(Want) : Want;
  if (Cap == 0) {
    // The document's budget is spent: the member ends here, unchecked.
    if (FBudget) FBudget->ChargeDecoded(0, true);
    FFinished = true;
    return 0;
  }
  z_stream& Z = FInflater->Z;
  Z.next_out = reinterpret_cast<Bytef*>(Buffer);
  size_t OutLeft = static_cast<size_t>(Cap);
  int Rc = Z_OK;
  bool Ended = false;
  while (OutLeft > 0) {
    uInt InChunk = static_cast<uInt>(std::min<size_t>(FData.size(), 1u << 30));
    uInt OutChunk = static_cast<uInt>(std::min<size_t>(OutLeft, 1u << 30));
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(FData.data()));
    Z.avail_in = InChunk;
    Z.avail_out = OutChunk;
    Rc = inflate(&Z, Z_NO_FLUSH);
    FData.remove_prefix(InChunk - Z.avail_in);
    OutLeft -= OutChunk - Z.avail_out;
    if (Rc != Z_OK) {
      Ended = true;  // the stream's end, or damage (Z_BUF_ERROR: the data ends early)
      break;
    }
    if (InChunk == Z.avail_in && OutChunk == Z.avail_out) {
      Ended = true;  // no progress
      break;
    }
  }
  const size_t Got = static_cast<size_t>(Cap) - OutLeft;
  FCrc = TZipArchive::CRC32(std::string_view(Buffer, Got), FCrc);
  FProduced += Got;
  if (FBudget) FBudget->ChargeDecoded(Got, false);
  if (Ended || FProduced >= FLimit) {
    Finish(Rc);
  } else if (FBudget && FBudget->Exhausted(wkDecoded)) {
    // More content follows but the budget is spent: the member ends here,
    // unchecked.
    FBudget->ChargeDecoded(0, true);
    FFinished = true;
  }
  return Got;
}

void TZipMemberReader::Finish(int Rc) {
  FFinished = true;
  auto Name = [&] { return FFile.FileName(); };
  if (Rc == Z_DATA_ERROR || Rc == Z_MEM_ERROR || Rc == Z_NEED_DICT || Rc == Z_STREAM_ERROR) {
    Damage("Corrupt compressed data in \"" + Name() + "\".", false);
    return;
  }
  if (FSizeUnknown) {
    if (Rc != Z_STREAM_END) Damage("Member \"" + Name() + "\" is cut short.", false);
    return;
  }
  if (FCrc != FFile.Crc32() && FCrc != FFile.CommonFileHeader().Crc32)
    Damage("CRC Error in \"" + Name() + "\".", true);
}

}  // namespace docsift
