// A forward-only source of bytes that are produced as they are read (an
// inflating ZIP member): the consumer takes them piece by piece, so a large
// part never has to be held whole.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace docsift {

class TByteSource {
public:
  virtual ~TByteSource() = default;
  // Up to Size bytes into Buffer; 0 only at the end (then always 0).
  virtual size_t ReadSome(char* Buffer, size_t Size) = 0;
};

// A view of bytes in memory as a source (tests, and callers that hold the
// whole part already). The bytes must outlive the source.
class TViewSource : public TByteSource {
public:
  explicit TViewSource(std::string_view Bytes, size_t MaxPiece = SIZE_MAX) : FBytes(Bytes), FMaxPiece(MaxPiece) {}
  size_t ReadSome(char* Buffer, size_t Size) override {
    size_t N = std::min({Size, FBytes.size(), FMaxPiece});
    FBytes.copy(Buffer, N);
    FBytes.remove_prefix(N);
    return N;
  }

private:
  std::string_view FBytes;
  size_t FMaxPiece;
};

}  // namespace docsift
