// Unicode code points and the UTF-8 / UTF-16 encodings, written once for
// every reader: appending a code point, decoding UTF-8 into a caller's
// buffer (no allocation per call) and validating UTF-8 without a copy.
// Ill-formed UTF-8 (overlong forms, surrogates, values above U+10FFFF,
// cut sequences) decodes to U+FFFD one byte at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace docsift {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// A Unicode scalar value: a code point that is not a surrogate.
inline constexpr bool IsScalarValue(uint32_t C) { return C <= 0x10FFFF && (C < 0xD800 || C > 0xDFFF); }

// Appends C as UTF-16 (a surrogate pair above U+FFFF).
inline void AppendUtf16(std::u16string& Out, uint32_t C) {
  if (C >= 0x10000) {
    C -= 0x10000;
    Out.push_back(static_cast<char16_t>(0xD800 + (C >> 10)));
    Out.push_back(static_cast<char16_t>(0xDC00 + (C & 0x3FF)));
  } else {
    Out.push_back(static_cast<char16_t>(C));
  }
}

// Appends C (a scalar value) as UTF-8.
inline void AppendUtf8(std::string& Out, uint32_t C) {
  if (C < 0x80) {
    Out.push_back(static_cast<char>(C));
  } else if (C < 0x800) {
    Out.push_back(static_cast<char>(0xC0 | (C >> 6)));
    Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
  } else if (C < 0x10000) {
    Out.push_back(static_cast<char>(0xE0 | (C >> 12)));
    Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
  } else {
    Out.push_back(static_cast<char>(0xF0 | (C >> 18)));
    Out.push_back(static_cast<char>(0x80 | ((C >> 12) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
  }
}

// The well-formed UTF-8 sequence at P[I] (N bytes in all): its length (1 to
// 4) with the code point in Cp, or 0 when the bytes there are ill-formed.
inline int DecodeUtf8At(const unsigned char* P, size_t N, size_t I, uint32_t& Cp) {
  uint32_t C = P[I];
  if (C < 0x80) {
    Cp = C;
    return 1;
  }
  int Len = C >= 0xC2 && C <= 0xDF ? 2 : C >= 0xE0 && C <= 0xEF ? 3 : C >= 0xF0 && C <= 0xF4 ? 4 : 0;
  if (Len == 0 || N - I < static_cast<size_t>(Len)) return 0;
  uint32_t V = Len == 2 ? C & 0x1F : Len == 3 ? C & 0x0F : C & 0x07;
  for (int K = 1; K < Len; ++K) {
    uint8_t B = P[I + static_cast<size_t>(K)];
    if ((B & 0xC0) != 0x80) return 0;
    V = (V << 6) | (B & 0x3F);
  }
  if ((Len == 3 && (V < 0x800 || (V >= 0xD800 && V <= 0xDFFF))) || (Len == 4 && (V < 0x10000 || V > 0x10FFFF)))
    return 0;
  Cp = V;
  return Len;
}

// UTF-8 to UTF-16 into Out, which must hold at least N code units (UTF-16
// never needs more units than UTF-8 has bytes); returns the units written.
inline size_t DecodeUtf8(const unsigned char* P, size_t N, char16_t* Out) {
  char16_t* O = Out;
  size_t I = 0;
  while (I < N) {
    while (I + 8 <= N) {  // ASCII runs eight bytes at a time
      uint64_t W;
      std::memcpy(&W, P + I, 8);
      if (W & 0x8080808080808080ull) break;
      for (int K = 0; K < 8; ++K) O[K] = static_cast<char16_t>(P[I + static_cast<size_t>(K)]);
      O += 8;
      I += 8;
    }
    if (I >= N) break;
    uint32_t Cp = 0;
    int Len = DecodeUtf8At(P, N, I, Cp);
    if (Len == 0) {
      *O++ = static_cast<char16_t>(kReplacementChar);
      ++I;
      continue;
    }
    if (Cp >= 0x10000) {
      Cp -= 0x10000;
      *O++ = static_cast<char16_t>(0xD800 + (Cp >> 10));
      *O++ = static_cast<char16_t>(0xDC00 + (Cp & 0x3FF));
    } else {
      *O++ = static_cast<char16_t>(Cp);
    }
    I += static_cast<size_t>(Len);
  }
  return static_cast<size_t>(O - Out);
}

// Well-formed UTF-8 (ASCII counts); no allocation.
inline bool IsWellFormedUtf8(const unsigned char* P, size_t N) {
  size_t I = 0;
  while (I < N) {
    while (I + 8 <= N) {
      uint64_t W;
      std::memcpy(&W, P + I, 8);
      if (W & 0x8080808080808080ull) break;
      I += 8;
    }
    if (I >= N) break;
    uint32_t Cp;
    int Len = DecodeUtf8At(P, N, I, Cp);
    if (Len == 0) return false;
    I += static_cast<size_t>(Len);
  }
  return true;
}

inline bool IsWellFormedUtf8(std::string_view S) {
  return IsWellFormedUtf8(reinterpret_cast<const unsigned char*>(S.data()), S.size());
}

}  // namespace docsift
