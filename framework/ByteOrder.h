// Numbers at an offset of a byte string, little-endian as binary formats
// (compound files, Word, ZIP, encryption headers) store them, or big-endian. A number whose
// bytes are not all there reads as 0: damaged input never reads past the end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace docsift::le {

inline uint8_t Get8(std::string_view D, size_t Off) { return Off < D.size() ? static_cast<uint8_t>(D[Off]) : 0; }

inline uint16_t Get16(std::string_view D, size_t Off) {
  if (Off > D.size() || D.size() - Off < 2) return 0;
  return static_cast<uint16_t>(static_cast<uint8_t>(D[Off]) | (static_cast<uint8_t>(D[Off + 1]) << 8));
}

inline uint32_t Get32(std::string_view D, size_t Off) {
  if (Off > D.size() || D.size() - Off < 4) return 0;
  return static_cast<uint32_t>(Get16(D, Off)) | (static_cast<uint32_t>(Get16(D, Off + 2)) << 16);
}

inline uint64_t Get64(std::string_view D, size_t Off) {
  if (Off > D.size() || D.size() - Off < 8) return 0;
  return static_cast<uint64_t>(Get32(D, Off)) | (static_cast<uint64_t>(Get32(D, Off + 4)) << 32);
}

}  // namespace docsift::le

// The same for big-endian numbers (TrueType and other Motorola-order formats).
namespace docsift::be {

inline uint16_t Get16(std::string_view D, size_t Off) {
  if (Off > D.size() || D.size() - Off < 2) return 0;
  return static_cast<uint16_t>((static_cast<uint8_t>(D[Off]) << 8) | static_cast<uint8_t>(D[Off + 1]));
}

inline uint32_t Get32(std::string_view D, size_t Off) {
  if (Off > D.size() || D.size() - Off < 4) return 0;
  return (static_cast<uint32_t>(Get16(D, Off)) << 16) | Get16(D, Off + 2);
}

}  // namespace docsift::be
