#include "framework/QDWCrypt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "framework/CodePage.h"

namespace docsift {

namespace {
inline uint32_t Rol32(uint32_t X, int N) { return (X << N) | (X >> (32 - N)); }
inline uint32_t Ror32(uint32_t X, int N) { return (X >> N) | (X << (32 - N)); }
inline uint64_t Ror64(uint64_t X, int N) { return (X >> N) | (X << (64 - N)); }

// ---------------------------------------------------------------- MD5
// T[i] = floor(|sin(i + 1)| * 2^32), exact in double precision.
const std::array<uint32_t, 64>& MD5Table() {
  static const std::array<uint32_t, 64> T = [] {
    std::array<uint32_t, 64> R{};
    for (int I = 0; I < 64; ++I) R[I] = static_cast<uint32_t>(std::fabs(std::sin(static_cast<double>(I + 1))) * 4294967296.0);
    return R;
  }();
  return T;
}

void MD5Transform(uint32_t State[4], const uint8_t Block[64]) {
  static const int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  const auto& T = MD5Table();
  uint32_t X[16];
  for (int I = 0; I < 16; ++I)
    X[I] = Block[4 * I] | (Block[4 * I + 1] << 8) | (Block[4 * I + 2] << 16) | (static_cast<uint32_t>(Block[4 * I + 3]) << 24);
  uint32_t A = State[0], B = State[1], C = State[2], D = State[3];
  for (int I = 0; I < 64; ++I) {
    uint32_t F;
    int G;
    switch (I / 16) {
      case 0: F = (B & C) | (~B & D); G = I; break;
      case 1: F = (D & B) | (~D & C); G = (5 * I + 1) % 16; break;
      case 2: F = B ^ C ^ D; G = (3 * I + 5) % 16; break;
      default: F = C ^ (B | ~D); G = (7 * I) % 16; break;
    }
    uint32_t Tmp = D;
    D = C;
    C = B;
    B = B + Rol32(A + F + T[I] + X[G], S[I / 16][I % 4]);
    A = Tmp;
  }
  State[0] += A;
  State[1] += B;
  State[2] += C;
  State[3] += D;
}

// ------------------------------------------------------- SHA-2 constants
// The round constants and initial values are the fractional parts of cube
// and square roots of the first primes; they are computed exactly with a
// small fixed-width integer instead of being typed in.
using U256 = std::array<uint64_t, 4>;  // little-endian limbs

U256 Mul(const U256& A, const U256& B) {
  U256 R{};
  for (int I = 0; I < 4; ++I) {
    unsigned __int128 Carry = 0;
    for (int J = 0; I + J < 4; ++J) {
      unsigned __int128 Cur = static_cast<unsigned __int128>(A[I]) * B[J] + R[I + J] + Carry;
      R[I + J] = static_cast<uint64_t>(Cur);
      Carry = Cur >> 64;
    }
  }
  return R;
}

bool LessEq(const U256& A, const U256& B) {
  for (int I = 3; I >= 0; --I)
    if (A[I] != B[I]) return A[I] < B[I];
  return true;
}

// The 64 fractional bits of the Power-th root of P: floor(root * 2^64) mod 2^64.
uint64_t RootFraction(uint64_t P, int Power) {
  U256 Target{};  // P << (64 * Power)
  Target[Power] = P;
  unsigned __int128 Lo = 0, Hi = static_cast<unsigned __int128>(16) << 64;  // roots stay below 16
  while (Lo < Hi) {
    unsigned __int128 Mid = Lo + (Hi - Lo + 1) / 2;
    U256 X{static_cast<uint64_t>(Mid), static_cast<uint64_t>(Mid >> 64), 0, 0};
    U256 Pow = X;
    for (int K = 1; K < Power; ++K) Pow = Mul(Pow, X);
    if (LessEq(Pow, Target)) Lo = Mid;
    else Hi = Mid - 1;
  }
  return static_cast<uint64_t>(Lo);
}

struct TSHAConstants {
  uint64_t K[80];
  uint64_t H512[8], H384[8];
};

const TSHAConstants& SHAConstants() {
  static const TSHAConstants C = [] {
    TSHAConstants R{};
    uint64_t Primes[80];
    int N = 0;
    for (uint64_t V = 2; N < 80; ++V) {
      bool Prime = true;
      for (uint64_t D = 2; D * D <= V; ++D)
        if (V % D == 0) {
          Prime = false;
          break;
        }
      if (Prime) Primes[N++] = V;
    }
    for (int I = 0; I < 80; ++I) R.K[I] = RootFraction(Primes[I], 3);
    for (int I = 0; I < 8; ++I) {
      R.H512[I] = RootFraction(Primes[I], 2);
      R.H384[I] = RootFraction(Primes[I + 8], 2);
    }
    return R;
  }();
  return C;
}

void SHA256Transform(uint32_t H[8], const uint8_t Block[64]) {
  const auto& C = SHAConstants();
  uint32_t W[64];
  for (int I = 0; I < 16; ++I)
    W[I] = (static_cast<uint32_t>(Block[4 * I]) << 24) | (Block[4 * I + 1] << 16) | (Block[4 * I + 2] << 8) | Block[4 * I + 3];
  for (int I = 16; I < 64; ++I) {
    uint32_t S0 = Ror32(W[I - 15], 7) ^ Ror32(W[I - 15], 18) ^ (W[I - 15] >> 3);
    uint32_t S1 = Ror32(W[I - 2], 17) ^ Ror32(W[I - 2], 19) ^ (W[I - 2] >> 10);
    W[I] = W[I - 16] + S0 + W[I - 7] + S1;
  }
  uint32_t A = H[0], B = H[1], Cc = H[2], D = H[3], E = H[4], F = H[5], G = H[6], Hh = H[7];
  for (int I = 0; I < 64; ++I) {
    uint32_t S1 = Ror32(E, 6) ^ Ror32(E, 11) ^ Ror32(E, 25);
    uint32_t Ch = (E & F) ^ (~E & G);
    uint32_t T1 = Hh + S1 + Ch + static_cast<uint32_t>(C.K[I] >> 32) + W[I];
    uint32_t S0 = Ror32(A, 2) ^ Ror32(A, 13) ^ Ror32(A, 22);
    uint32_t Maj = (A & B) ^ (A & Cc) ^ (B & Cc);
    uint32_t T2 = S0 + Maj;
    Hh = G; G = F; F = E; E = D + T1; D = Cc; Cc = B; B = A; A = T1 + T2;
  }
  H[0] += A; H[1] += B; H[2] += Cc; H[3] += D; H[4] += E; H[5] += F; H[6] += G; H[7] += Hh;
}

void SHA512Transform(uint64_t H[8], const uint8_t Block[128]) {
  const auto& C = SHAConstants();
  uint64_t W[80];
  for (int I = 0; I < 16; ++I) {
    uint64_t V = 0;
    for (int K = 0; K < 8; ++K) V = (V << 8) | Block[8 * I + K];
    W[I] = V;
  }
  for (int I = 16; I < 80; ++I) {
    uint64_t S0 = Ror64(W[I - 15], 1) ^ Ror64(W[I - 15], 8) ^ (W[I - 15] >> 7);
    uint64_t S1 = Ror64(W[I - 2], 19) ^ Ror64(W[I - 2], 61) ^ (W[I - 2] >> 6);
    W[I] = W[I - 16] + S0 + W[I - 7] + S1;
  }
  uint64_t A = H[0], B = H[1], Cc = H[2], D = H[3], E = H[4], F = H[5], G = H[6], Hh = H[7];
  for (int I = 0; I < 80; ++I) {
    uint64_t S1 = Ror64(E, 14) ^ Ror64(E, 18) ^ Ror64(E, 41);
    uint64_t Ch = (E & F) ^ (~E & G);
    uint64_t T1 = Hh + S1 + Ch + C.K[I] + W[I];
    uint64_t S0 = Ror64(A, 28) ^ Ror64(A, 34) ^ Ror64(A, 39);
    uint64_t Maj = (A & B) ^ (A & Cc) ^ (B & Cc);
    uint64_t T2 = S0 + Maj;
    Hh = G; G = F; F = E; E = D + T1; D = Cc; Cc = B; B = A; A = T1 + T2;
  }
  H[0] += A; H[1] += B; H[2] += Cc; H[3] += D; H[4] += E; H[5] += F; H[6] += G; H[7] += Hh;
}

// ---------------------------------------------------------------- AES
uint8_t XTime(uint8_t X) { return static_cast<uint8_t>((X << 1) ^ ((X & 0x80) ? 0x1B : 0)); }

uint8_t GMul(uint8_t A, uint8_t B) {
  uint8_t R = 0;
  while (B) {
    if (B & 1) R ^= A;
    A = XTime(A);
    B >>= 1;
  }
  return R;
}

struct TAESTables {
  uint8_t SBox[256], InvSBox[256];
};

// The S-box: the multiplicative inverse in GF(2^8) followed by the affine
// transformation of FIPS 197.
const TAESTables& AESTables() {
  static const TAESTables T = [] {
    TAESTables R{};
    for (int X = 0; X < 256; ++X) {
      uint8_t Inv = 0;
      if (X) {
        // x^254 is the inverse of x.
        uint8_t P = static_cast<uint8_t>(X), Acc = 1;
        for (int E = 254; E; E >>= 1) {
          if (E & 1) Acc = GMul(Acc, P);
          P = GMul(P, P);
        }
        Inv = Acc;
      }
      uint8_t S = Inv;
      for (int K = 1; K <= 4; ++K) S ^= static_cast<uint8_t>((Inv << K) | (Inv >> (8 - K)));
      S ^= 0x63;
      R.SBox[X] = S;
      R.InvSBox[S] = static_cast<uint8_t>(X);
    }
    return R;
  }();
  return T;
}

void ExpandKey(AESContext& C, const uint8_t* Key, int KeyBits) {
  int Nk = KeyBits / 32;
  C.nr = Nk + 6;
  const auto& T = AESTables();
  int Total = 4 * (C.nr + 1);  // words
  std::memcpy(C.rk, Key, static_cast<size_t>(Nk) * 4);
  uint8_t Rcon = 1;
  for (int I = Nk; I < Total; ++I) {
    uint8_t W[4];
    std::memcpy(W, C.rk + 4 * (I - 1), 4);
    if (I % Nk == 0) {
      uint8_t Tmp = W[0];
      W[0] = static_cast<uint8_t>(T.SBox[W[1]] ^ Rcon);
      W[1] = T.SBox[W[2]];
      W[2] = T.SBox[W[3]];
      W[3] = T.SBox[Tmp];
      Rcon = XTime(Rcon);
    } else if (Nk > 6 && I % Nk == 4) {
      for (uint8_t& B : W) B = T.SBox[B];
    }
    for (int K = 0; K < 4; ++K) C.rk[4 * I + K] = static_cast<uint8_t>(C.rk[4 * (I - Nk) + K] ^ W[K]);
  }
}
}  // namespace

void MD5Init(MD5Context& C) {
  C.State[0] = 0x67452301;
  C.State[1] = 0xEFCDAB89;
  C.State[2] = 0x98BADCFE;
  C.State[3] = 0x10325476;
  C.Count[0] = C.Count[1] = 0;
  std::memset(C.Buffer, 0, sizeof C.Buffer);
}

void MD5Update(MD5Context& C, const void* Input, size_t Length) {
  const auto* In = static_cast<const uint8_t*>(Input);
  size_t Index = (C.Count[0] >> 3) & 63;
  uint64_t Bits = (static_cast<uint64_t>(C.Count[1]) << 32 | C.Count[0]) + (static_cast<uint64_t>(Length) << 3);
  C.Count[0] = static_cast<uint32_t>(Bits);
  C.Count[1] = static_cast<uint32_t>(Bits >> 32);
  while (Length > 0) {
    size_t N = std::min<size_t>(64 - Index, Length);
    std::memcpy(C.Buffer + Index, In, N);
    Index += N;
    In += N;
    Length -= N;
    if (Index == 64) {
      MD5Transform(C.State, C.Buffer);
      Index = 0;
    }
  }
}

void MD5Final(MD5Context& C, MD5Digest& Digest) {
  uint8_t Bits[8];
  for (int I = 0; I < 4; ++I) {
    Bits[I] = static_cast<uint8_t>(C.Count[0] >> (8 * I));
    Bits[I + 4] = static_cast<uint8_t>(C.Count[1] >> (8 * I));
  }
  size_t Index = (C.Count[0] >> 3) & 63;
  size_t Pad = Index < 56 ? 56 - Index : 120 - Index;
  static const uint8_t Padding[64] = {0x80};
  MD5Update(C, Padding, Pad);
  MD5Update(C, Bits, 8);
  for (int I = 0; I < 4; ++I)
    for (int K = 0; K < 4; ++K) Digest[4 * I + K] = static_cast<uint8_t>(C.State[I] >> (8 * K));
  std::memset(&C, 0, sizeof C);
}

bool MD5Match(const MD5Digest& D1, const MD5Digest& D2) { return std::memcmp(D1, D2, 16) == 0; }

void RC4Init(TRC4Context& C, const uint8_t* Key, size_t KeyLength) {
  for (int I = 0; I < 256; ++I) C.State[I] = static_cast<uint8_t>(I);
  C.I = C.J = 0;
  if (KeyLength == 0) return;
  uint8_t J = 0;
  for (int I = 0; I < 256; ++I) {
    J = static_cast<uint8_t>(J + C.State[I] + Key[static_cast<size_t>(I) % KeyLength]);
    std::swap(C.State[I], C.State[J]);
  }
}

void RC4Crypt(TRC4Context& C, const void* Input, void* Output, size_t Length) {
  const auto* In = static_cast<const uint8_t*>(Input);
  auto* Out = static_cast<uint8_t*>(Output);
  uint8_t I = C.I, J = C.J;
  for (size_t K = 0; K < Length; ++K) {
    I = static_cast<uint8_t>(I + 1);
    J = static_cast<uint8_t>(J + C.State[I]);
    std::swap(C.State[I], C.State[J]);
    Out[K] = In[K] ^ C.State[static_cast<uint8_t>(C.State[I] + C.State[J])];
  }
  C.I = I;
  C.J = J;
}

void RC4Crypt2(TRC4Context& C, const ByteString& Input, ByteString& Output, size_t Length) {
  Length = std::min({Length, Input.size(), Output.size()});
  RC4Crypt(C, Input.data(), Output.data(), Length);
}

void RC4Crypt3(TRC4Context& C, const void* Input, ByteString& Output, size_t Length) {
  ByteString In(static_cast<const char*>(Input), Length);
  Output.resize(Length);
  RC4Crypt2(C, In, Output, Length);
}

void RC4Done(TRC4Context& C) { std::memset(&C, 0, sizeof C); }

void SHA256Init(SHA256Context& C) {
  const auto& K = SHAConstants();
  C.LenHi = C.LenLo = 0;
  C.Index = 0;
  for (int I = 0; I < 8; ++I) C.Hash[I] = static_cast<uint32_t>(K.H512[I] >> 32);
  std::memset(C.Buffer, 0, sizeof C.Buffer);
}

void SHA256Update(SHA256Context& C, const void* Input, size_t Length) {
  const auto* In = static_cast<const uint8_t*>(Input);
  uint64_t Bits = (static_cast<uint64_t>(C.LenHi) << 32 | C.LenLo) + (static_cast<uint64_t>(Length) << 3);
  C.LenHi = static_cast<uint32_t>(Bits >> 32);
  C.LenLo = static_cast<uint32_t>(Bits);
  while (Length > 0) {
    size_t N = std::min<size_t>(64 - C.Index, Length);
    std::memcpy(C.Buffer + C.Index, In, N);
    C.Index += static_cast<uint32_t>(N);
    In += N;
    Length -= N;
    if (C.Index == 64) {
      SHA256Transform(C.Hash, C.Buffer);
      C.Index = 0;
    }
  }
}

void SHA256Final(SHA256Context& C, SHA256Digest& Digest) {
  uint64_t Bits = static_cast<uint64_t>(C.LenHi) << 32 | C.LenLo;
  uint8_t Len[8];
  for (int I = 0; I < 8; ++I) Len[I] = static_cast<uint8_t>(Bits >> (56 - 8 * I));
  static const uint8_t Padding[64] = {0x80};
  size_t Pad = C.Index < 56 ? 56 - C.Index : 120 - C.Index;
  SHA256Update(C, Padding, Pad);
  SHA256Update(C, Len, 8);
  for (int I = 0; I < 8; ++I)
    for (int K = 0; K < 4; ++K) Digest[4 * I + K] = static_cast<uint8_t>(C.Hash[I] >> (24 - 8 * K));
}

void SHA512Init(SHA512Context& C) {
  std::memcpy(C.Hash, SHAConstants().H512, sizeof C.Hash);
  C.LenLo = C.LenHi = 0;
  C.Index = 0;
  C.Is384 = false;
  std::memset(C.Buffer, 0, sizeof C.Buffer);
}

void SHA384Init(SHA512Context& C) {
  SHA512Init(C);
  std::memcpy(C.Hash, SHAConstants().H384, sizeof C.Hash);
  C.Is384 = true;
}

void SHA512Update(SHA512Context& C, const void* Input, size_t Length) {
  const auto* In = static_cast<const uint8_t*>(Input);
  uint64_t Add = static_cast<uint64_t>(Length) << 3;
  C.LenLo += Add;
  if (C.LenLo < Add) ++C.LenHi;
  C.LenHi += static_cast<uint64_t>(Length) >> 61;
  while (Length > 0) {
    size_t N = std::min<size_t>(128 - C.Index, Length);
    std::memcpy(C.Buffer + C.Index, In, N);
    C.Index += static_cast<uint32_t>(N);
    In += N;
    Length -= N;
    if (C.Index == 128) {
      SHA512Transform(C.Hash, C.Buffer);
      C.Index = 0;
    }
  }
}

void SHA512Final(SHA512Context& C, uint8_t* Digest) {
  uint8_t Len[16];
  for (int I = 0; I < 8; ++I) {
    Len[I] = static_cast<uint8_t>(C.LenHi >> (56 - 8 * I));
    Len[I + 8] = static_cast<uint8_t>(C.LenLo >> (56 - 8 * I));
  }
  static const uint8_t Padding[128] = {0x80};
  size_t Pad = C.Index < 112 ? 112 - C.Index : 240 - C.Index;
  SHA512Update(C, Padding, Pad);
  SHA512Update(C, Len, 16);
  int Words = C.Is384 ? 6 : 8;
  for (int I = 0; I < Words; ++I)
    for (int K = 0; K < 8; ++K) Digest[8 * I + K] = static_cast<uint8_t>(C.Hash[I] >> (56 - 8 * K));
}

void AES_SetKey_Enc(AESContext& C, const uint8_t* Key, int KeyBits) {
  if (KeyBits != 128 && KeyBits != 192 && KeyBits != 256) return;
  ExpandKey(C, Key, KeyBits);
}

void AES_SetKey_Dec(AESContext& C, const uint8_t* Key, int KeyBits) {
  // The inverse cipher walks the same schedule backwards.
  AES_SetKey_Enc(C, Key, KeyBits);
}

void AES_EncryptBlock(const AESContext& C, const uint8_t In[16], uint8_t Out[16]) {
  const auto& T = AESTables();
  uint8_t S[16];
  for (int I = 0; I < 16; ++I) S[I] = In[I] ^ C.rk[I];
  for (int Round = 1; Round <= C.nr; ++Round) {
    uint8_t N[16];
    // SubBytes and ShiftRows (state is column-major: byte r + 4c).
    for (int Col = 0; Col < 4; ++Col)
      for (int Row = 0; Row < 4; ++Row) N[Row + 4 * Col] = T.SBox[S[Row + 4 * ((Col + Row) % 4)]];
    if (Round != C.nr) {
      for (int Col = 0; Col < 4; ++Col) {
        uint8_t* A = N + 4 * Col;
        uint8_t A0 = A[0], A1 = A[1], A2 = A[2], A3 = A[3];
        uint8_t All = A0 ^ A1 ^ A2 ^ A3;
        A[0] ^= All ^ XTime(A0 ^ A1);
        A[1] ^= All ^ XTime(A1 ^ A2);
        A[2] ^= All ^ XTime(A2 ^ A3);
        A[3] ^= All ^ XTime(A3 ^ A0);
      }
    }
    for (int I = 0; I < 16; ++I) S[I] = N[I] ^ C.rk[16 * Round + I];
  }
  std::memcpy(Out, S, 16);
}

void AES_DecryptBlock(const AESContext& C, const uint8_t In[16], uint8_t Out[16]) {
  const auto& T = AESTables();
  uint8_t S[16];
  for (int I = 0; I < 16; ++I) S[I] = In[I] ^ C.rk[16 * C.nr + I];
  for (int Round = C.nr - 1; Round >= 0; --Round) {
    uint8_t N[16];
    // InvShiftRows and InvSubBytes.
    for (int Col = 0; Col < 4; ++Col)
      for (int Row = 0; Row < 4; ++Row) N[Row + 4 * ((Col + Row) % 4)] = T.InvSBox[S[Row + 4 * Col]];
    for (int I = 0; I < 16; ++I) N[I] ^= C.rk[16 * Round + I];
    if (Round != 0) {
      for (int Col = 0; Col < 4; ++Col) {
        uint8_t* A = N + 4 * Col;
        uint8_t A0 = A[0], A1 = A[1], A2 = A[2], A3 = A[3];
        A[0] = GMul(A0, 14) ^ GMul(A1, 11) ^ GMul(A2, 13) ^ GMul(A3, 9);
        A[1] = GMul(A0, 9) ^ GMul(A1, 14) ^ GMul(A2, 11) ^ GMul(A3, 13);
        A[2] = GMul(A0, 13) ^ GMul(A1, 9) ^ GMul(A2, 14) ^ GMul(A3, 11);
        A[3] = GMul(A0, 11) ^ GMul(A1, 13) ^ GMul(A2, 9) ^ GMul(A3, 14);
      }
    }
    std::memcpy(S, N, 16);
  }
  std::memcpy(Out, S, 16);
}

ByteString MD5Bytes(std::string_view Data) {
  MD5Context C;
  MD5Init(C);
  MD5Update(C, Data.data(), Data.size());
  MD5Digest D;
  MD5Final(C, D);
  return ByteString(reinterpret_cast<char*>(D), 16);
}

// SHA-1 (FIPS 180-4): the Office encryption schemes derive their keys with it.
ByteString SHA1Bytes(std::string_view Data) {
  uint32_t H[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  ByteString M(Data);
  uint64_t Bits = static_cast<uint64_t>(Data.size()) * 8;
  M.push_back(static_cast<char>(0x80));
  while (M.size() % 64 != 56) M.push_back('\0');
  for (int I = 7; I >= 0; --I) M.push_back(static_cast<char>((Bits >> (8 * I)) & 0xFF));
  for (size_t B = 0; B < M.size(); B += 64) {
    uint32_t W[80];
    for (int T = 0; T < 16; ++T) {
      const auto* P = reinterpret_cast<const uint8_t*>(M.data() + B + 4 * static_cast<size_t>(T));
      W[T] = (uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | P[3];
    }
    for (int T = 16; T < 80; ++T) W[T] = Rol32(W[T - 3] ^ W[T - 8] ^ W[T - 14] ^ W[T - 16], 1);
    uint32_t A = H[0], Bv = H[1], C = H[2], D = H[3], E = H[4];
    for (int T = 0; T < 80; ++T) {
      uint32_t F, K;
      if (T < 20) F = (Bv & C) | (~Bv & D), K = 0x5A827999;
      else if (T < 40) F = Bv ^ C ^ D, K = 0x6ED9EBA1;
      else if (T < 60) F = (Bv & C) | (Bv & D) | (C & D), K = 0x8F1BBCDC;
      else F = Bv ^ C ^ D, K = 0xCA62C1D6;
      uint32_t Tmp = Rol32(A, 5) + F + E + K + W[T];
      E = D;
      D = C;
      C = Rol32(Bv, 30);
      Bv = A;
      A = Tmp;
    }
    H[0] += A, H[1] += Bv, H[2] += C, H[3] += D, H[4] += E;
  }
  ByteString Out(20, '\0');
  for (int I = 0; I < 20; ++I) Out[static_cast<size_t>(I)] = static_cast<char>((H[I / 4] >> (24 - 8 * (I % 4))) & 0xFF);
  return Out;
}

std::string SHA256Hex(std::string_view Data) {
  static const char* const kHex = "0123456789abcdef";
  ByteString D = SHA256Bytes(Data);
  std::string S(D.size() * 2, '0');
  for (size_t I = 0; I < D.size(); ++I) {
    S[2 * I] = kHex[static_cast<uint8_t>(D[I]) >> 4];
    S[2 * I + 1] = kHex[static_cast<uint8_t>(D[I]) & 15];
  }
  return S;
}

ByteString SHA256Bytes(std::string_view Data) {
  SHA256Context C;
  SHA256Init(C);
  SHA256Update(C, Data.data(), Data.size());
  SHA256Digest D;
  SHA256Final(C, D);
  return ByteString(reinterpret_cast<char*>(D), 32);
}

ByteString SHA384Bytes(std::string_view Data) {
  SHA512Context C;
  SHA384Init(C);
  SHA512Update(C, Data.data(), Data.size());
  uint8_t D[64];
  SHA512Final(C, D);
  return ByteString(reinterpret_cast<char*>(D), 48);
}

ByteString SHA512Bytes(std::string_view Data) {
  SHA512Context C;
  SHA512Init(C);
  SHA512Update(C, Data.data(), Data.size());
  uint8_t D[64];
  SHA512Final(C, D);
  return ByteString(reinterpret_cast<char*>(D), 64);
}

ByteString RC4Bytes(std::string_view Key, std::string_view Data) {
  TRC4Context C;
  RC4Init(C, reinterpret_cast<const uint8_t*>(Key.data()), Key.size());
  ByteString Out(Data.size(), '\0');
  RC4Crypt(C, Data.data(), Out.data(), Data.size());
  RC4Done(C);
  return Out;
}

ByteString AESDecryptCBC(std::string_view Key, std::string_view IV, std::string_view Data, bool StripPadding) {
  AESContext C;
  AES_SetKey_Dec(C, reinterpret_cast<const uint8_t*>(Key.data()), static_cast<int>(Key.size() * 8));
  if (C.nr == 0 || IV.size() < 16) return ByteString();
  size_t Blocks = Data.size() / 16;
  ByteString Out(Blocks * 16, '\0');
  uint8_t Prev[16];
  std::memcpy(Prev, IV.data(), 16);
  for (size_t B = 0; B < Blocks; ++B) {
    const auto* In = reinterpret_cast<const uint8_t*>(Data.data() + 16 * B);
    uint8_t Plain[16];
    AES_DecryptBlock(C, In, Plain);
    for (int K = 0; K < 16; ++K) Out[16 * B + K] = static_cast<char>(Plain[K] ^ Prev[K]);
    std::memcpy(Prev, In, 16);
  }
  if (StripPadding && !Out.empty()) {
    unsigned Pad = static_cast<unsigned char>(Out.back());
    bool Ok = Pad >= 1 && Pad <= 16;
    for (unsigned K = 1; Ok && K <= Pad; ++K) Ok = static_cast<unsigned char>(Out[Out.size() - K]) == Pad;
    if (Ok) Out.resize(Out.size() - Pad);
  }
  return Out;
}

ByteString AESEncryptCBC(std::string_view Key, std::string_view IV, std::string_view Data) {
  AESContext C;
  AES_SetKey_Enc(C, reinterpret_cast<const uint8_t*>(Key.data()), static_cast<int>(Key.size() * 8));
  if (C.nr == 0 || IV.size() < 16) return ByteString();
  size_t Blocks = Data.size() / 16;
  ByteString Out(Blocks * 16, '\0');
  uint8_t Prev[16];
  std::memcpy(Prev, IV.data(), 16);
  for (size_t B = 0; B < Blocks; ++B) {
    uint8_t Block[16];
    for (int K = 0; K < 16; ++K) Block[K] = static_cast<uint8_t>(Data[16 * B + K]) ^ Prev[K];
    AES_EncryptBlock(C, Block, Prev);
    std::memcpy(Out.data() + 16 * B, Prev, 16);
  }
  return Out;
}

ByteString PasswordUtf16LE(const std::string& Utf8) {
  WideString W = Utf8ToWide(Utf8);
  ByteString R;
  R.reserve(W.size() * 2);
  for (char16_t C : W) {
    R.push_back(static_cast<char>(C & 0xFF));
    R.push_back(static_cast<char>(C >> 8));
  }
  return R;
}

}  // namespace docsift
