// Byte streams: the one way readers reach document bytes. A file stream
// (opened read-only), a memory stream (owning or viewing a buffer) and a
// bounded window onto another stream share one interface.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/Exception.h"

namespace docsift {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
  virtual ~TStream() = default;
  // Reads up to Count bytes; returns how many were read (0 at the end).
  virtual size_t Read(void* Buffer, size_t Count) = 0;
  // Moves the position; the result is clamped to 0..Size().
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t Size() const = 0;
  virtual int64_t Position() const = 0;
  void SetPosition(int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }
  int64_t Remaining() const { return Size() - Position(); }

  // Reads exactly Count bytes or raises EReadError ("Stream read error").
  void ReadBuffer(void* Buffer, size_t Count);
  // Reads up to Count bytes (fewer at the end of the stream).
  std::string ReadBytes(size_t Count);
  // Everything from the current position to the end.
  std::string ReadToEnd();
  // Little- and big-endian integers; raise EReadError at the end.
  uint8_t ReadU8();
  uint16_t ReadU16LE();
  uint32_t ReadU32LE();
  uint16_t ReadU16BE();
  uint32_t ReadU32BE();
  // Writing is optional: only output streams implement it.
  virtual size_t Write(const void* Buffer, size_t Count);
  void WriteBuffer(const void* Buffer, size_t Count);
};

// A read-only file; other processes may still read and write it. The whole
// file is read into memory once on open, so every later access is a view.
class TFileStream : public TStream {
public:
  explicit TFileStream(const std::string& FileName);
  size_t Read(void* Buffer, size_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() const override { return static_cast<int64_t>(FData.size()); }
  int64_t Position() const override { return FPos; }
  const std::string& Data() const { return FData; }

private:
  std::string FData;
  int64_t FPos = 0;
};

// Output file (used by TWideStrings::SaveToFile and the command line).
class TFileWriteStream : public TStream {
public:
  explicit TFileWriteStream(const std::string& FileName);
  ~TFileWriteStream() override;
  size_t Read(void*, size_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() const override { return FSize; }
  int64_t Position() const override { return FSize; }
  size_t Write(const void* Buffer, size_t Count) override;

private:
  std::FILE* FFile = nullptr;
  int64_t FSize = 0;
};

// A memory stream. It either owns its bytes (a std::string that grows on
// Write) or views bytes owned by someone else for its whole lifetime.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string Data) : FOwned(std::move(Data)) {}
  static std::unique_ptr<TMemoryStream> View(std::string_view Data);
  // A view of a temporary would dangle.
  template <typename T, typename = std::enable_if_t<std::is_same_v<T, std::string>>>
  static std::unique_ptr<TMemoryStream> View(T&&) = delete;
  size_t Read(void* Buffer, size_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() const override { return static_cast<int64_t>(Bytes().size()); }
  int64_t Position() const override { return FPos; }
  size_t Write(const void* Buffer, size_t Count) override;
  std::string_view Bytes() const { return FIsView ? FView : std::string_view(FOwned); }

private:
  std::string FOwned;
  std::string_view FView;
  bool FIsView = false;
  int64_t FPos = 0;
};

// A window [Start, Start+Length) onto another stream, which must outlive it.
class TSubStream : public TStream {
public:
  TSubStream(TStream& Base, int64_t Start, int64_t Length);
  size_t Read(void* Buffer, size_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() const override { return FLength; }
  int64_t Position() const override { return FPos; }

private:
  TStream& FBase;
  int64_t FStart, FLength, FPos = 0;
};

bool FileExists(const std::string& FileName);

// Every byte of a stream, from its start: a view when the stream already
// holds its bytes in memory (memory and file streams), otherwise a copy
// read into Holder. The view lives as long as the stream (or Holder).
std::string_view StreamBytes(TStream& Stream, std::string& Holder);
// The bytes from the stream's position to its end, the same way (a view
// or a copy into Holder); the position is left where it was.
std::string_view StreamRest(TStream& Stream, std::string& Holder);

}  // namespace docsift
