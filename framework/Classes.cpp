#include "framework/Classes.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace docsift {

namespace {
int64_t ClampSeek(int64_t Offset, TSeekOrigin Origin, int64_t Pos, int64_t Size) {
  int64_t Base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? Pos : Size;
  // Saturating add: hostile offsets must not overflow.
  int64_t Result;
  if (__builtin_add_overflow(Base, Offset, &Result)) Result = Offset < 0 ? 0 : Size;
  return std::clamp<int64_t>(Result, 0, Size);
}
}  // namespace

void TStream::ReadBuffer(void* Buffer, size_t Count) {
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

std::string TStream::ReadBytes(size_t Count) {
  int64_t Left = std::max<int64_t>(0, Remaining());
  std::string Result(std::min<uint64_t>(Count, static_cast<uint64_t>(Left)), '\0');
  Result.resize(Read(Result.data(), Result.size()));
  return Result;
}

std::string TStream::ReadToEnd() { return ReadBytes(static_cast<size_t>(std::max<int64_t>(0, Remaining()))); }

uint8_t TStream::ReadU8() {
  uint8_t B;
  ReadBuffer(&B, 1);
  return B;
}
uint16_t TStream::ReadU16LE() {
  uint8_t B[2];
  ReadBuffer(B, 2);
  return static_cast<uint16_t>(B[0] | (B[1] << 8));
}
uint32_t TStream::ReadU32LE() {
  uint8_t B[4];
  ReadBuffer(B, 4);
  return B[0] | (B[1] << 8) | (B[2] << 16) | (static_cast<uint32_t>(B[3]) << 24);
}
uint16_t TStream::ReadU16BE() {
  uint8_t B[2];
  ReadBuffer(B, 2);
  return static_cast<uint16_t>((B[0] << 8) | B[1]);
}
uint32_t TStream::ReadU32BE() {
  uint8_t B[4];
  ReadBuffer(B, 4);
  return (static_cast<uint32_t>(B[0]) << 24) | (B[1] << 16) | (B[2] << 8) | B[3];
}

size_t TStream::Write(const void*, size_t) { throw EStreamError("Stream write not supported"); }
void TStream::WriteBuffer(const void* Buffer, size_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EStreamError("Stream write error");
}

bool FileExists(const std::string& FileName) {
  struct stat St;
  return !FileName.empty() && ::stat(FileName.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

TFileStream::TFileStream(const std::string& FileName) {
  std::FILE* F = std::fopen(FileName.c_str(), "rb");
  if (!F) throw EFOpenError("Cannot open file \"" + FileName + "\"");
  char Chunk[1 << 16];
  size_t N;
  while ((N = std::fread(Chunk, 1, sizeof Chunk, F)) > 0) FData.append(Chunk, N);
  bool Failed = std::ferror(F) != 0;
  std::fclose(F);
  if (Failed) throw EReadError("Cannot read file \"" + FileName + "\"");
}

size_t TFileStream::Read(void* Buffer, size_t Count) {
  size_t N = std::min<size_t>(Count, FData.size() - static_cast<size_t>(FPos));
  if (N) std::memcpy(Buffer, FData.data() + FPos, N);
  FPos += static_cast<int64_t>(N);
  return N;
}
int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) { return FPos = ClampSeek(Offset, Origin, FPos, Size()); }

TFileWriteStream::TFileWriteStream(const std::string& FileName) {
  FFile = std::fopen(FileName.c_str(), "wb");
  if (!FFile) throw EFOpenError("Cannot create file \"" + FileName + "\"");
}
TFileWriteStream::~TFileWriteStream() {
  if (FFile) std::fclose(FFile);
}
int64_t TFileWriteStream::Seek(int64_t, TSeekOrigin) { return FSize; }
size_t TFileWriteStream::Write(const void* Buffer, size_t Count) {
  size_t N = std::fwrite(Buffer, 1, Count, FFile);
  FSize += static_cast<int64_t>(N);
  return N;
}

std::unique_ptr<TMemoryStream> TMemoryStream::View(std::string_view Data) {
  auto S = std::make_unique<TMemoryStream>();
  S->FView = Data;
  S->FIsView = true;
  return S;
}
size_t TMemoryStream::Read(void* Buffer, size_t Count) {
  std::string_view B = Bytes();
  size_t N = std::min<size_t>(Count, B.size() - static_cast<size_t>(FPos));
  if (N) std::memcpy(Buffer, B.data() + FPos, N);
  FPos += static_cast<int64_t>(N);
  return N;
}
int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) { return FPos = ClampSeek(Offset, Origin, FPos, Size()); }
size_t TMemoryStream::Write(const void* Buffer, size_t Count) {
  if (FIsView) {
    FOwned.assign(FView);
    FIsView = false;
  }
  size_t End = static_cast<size_t>(FPos) + Count;
  if (End > FOwned.size()) FOwned.resize(End);
  if (Count) std::memcpy(FOwned.data() + FPos, Buffer, Count);
  FPos = static_cast<int64_t>(End);
  return Count;
}

TSubStream::TSubStream(TStream& Base, int64_t Start, int64_t Length) : FBase(Base) {
  int64_t BaseSize = Base.Size();
  FStart = std::clamp<int64_t>(Start, 0, BaseSize);
  FLength = std::clamp<int64_t>(Length, 0, BaseSize - FStart);
}
size_t TSubStream::Read(void* Buffer, size_t Count) {
  size_t N = std::min<size_t>(Count, static_cast<size_t>(FLength - FPos));
  if (N == 0) return 0;
  FBase.Seek(FStart + FPos, TSeekOrigin::soBeginning);
  N = FBase.Read(Buffer, N);
  FPos += static_cast<int64_t>(N);
  return N;
}
int64_t TSubStream::Seek(int64_t Offset, TSeekOrigin Origin) { return FPos = ClampSeek(Offset, Origin, FPos, FLength); }

std::string_view StreamBytes(TStream& Stream, std::string& Holder) {
  if (auto* M = dynamic_cast<TMemoryStream*>(&Stream)) return M->Bytes();
  if (auto* F = dynamic_cast<TFileStream*>(&Stream)) return F->Data();
  Stream.SetPosition(0);
  Holder = Stream.ReadToEnd();
  return Holder;
}

std::string_view StreamRest(TStream& Stream, std::string& Holder) {
  const int64_t Pos = Stream.Position();
  std::string_view All;
  if (auto* M = dynamic_cast<TMemoryStream*>(&Stream)) {
    All = M->Bytes();
  } else if (auto* F = dynamic_cast<TFileStream*>(&Stream)) {
    All = F->Data();
  } else {
    Holder = Stream.ReadToEnd();
    Stream.SetPosition(Pos);
    return Holder;
  }
  return All.substr(std::min(static_cast<size_t>(std::max<int64_t>(Pos, 0)), All.size()));
}

}  // namespace docsift
