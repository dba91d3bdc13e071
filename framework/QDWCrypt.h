// Hash and cipher routines shared by the PDF security handler and the
// Office decryption (Word binary RC4, encrypted packages): MD5 (RFC 1321),
// SHA-1 and SHA-256/384/512 (FIPS 180-4), RC4, and AES (FIPS 197) with CBC
// mode. Contexts are plain values owned by the caller; nothing is global.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace docsift {

using ByteString = std::string;

// ---- MD5 ----
using MD5State = uint32_t[4];
using MD5Count = uint32_t[2];
using MD5Buffer = uint8_t[64];
using MD5Block = uint32_t[16];
using MD5CBits = uint8_t[8];
using MD5Digest = uint8_t[16];

struct MD5Context {
  MD5State State;
  MD5Count Count;  // message length in bits, low word first
  MD5Buffer Buffer;
};

void MD5Init(MD5Context& Context);
void MD5Update(MD5Context& Context, const void* Input, size_t Length);
// Writes the digest and zero-fills the context.
void MD5Final(MD5Context& Context, MD5Digest& Digest);
bool MD5Match(const MD5Digest& D1, const MD5Digest& D2);

// ---- RC4 ----
struct TRC4Context {
  uint8_t State[256];
  uint8_t I, J;
};

void RC4Init(TRC4Context& Context, const uint8_t* Key, size_t KeyLength);
void RC4Crypt(TRC4Context& Context, const void* Input, void* Output, size_t Length);
// On byte strings: Output must hold at least Length bytes.
void RC4Crypt2(TRC4Context& Context, const ByteString& Input, ByteString& Output, size_t Length);
// Copies Length bytes from Input into Output (resized) and encrypts them.
void RC4Crypt3(TRC4Context& Context, const void* Input, ByteString& Output, size_t Length);
void RC4Done(TRC4Context& Context);

// ---- SHA-256 ----
using SHA256Digest = uint8_t[32];
using SHA256Buffer = uint8_t[64];
struct SHA256Context {
  uint32_t LenHi, LenLo;  // message length in bits
  uint32_t Index;         // bytes pending in Buffer
  uint32_t Hash[8];
  SHA256Buffer Buffer;
};
void SHA256Init(SHA256Context& Context);
void SHA256Update(SHA256Context& Context, const void* Input, size_t Length);
void SHA256Final(SHA256Context& Context, SHA256Digest& Digest);

// ---- SHA-384 / SHA-512 ----
struct SHA512Context {
  uint64_t Hash[8];
  uint64_t LenLo, LenHi;  // message length in bits (128-bit counter)
  uint32_t Index;
  uint8_t Buffer[128];
  bool Is384;
};
void SHA512Init(SHA512Context& Context);
void SHA384Init(SHA512Context& Context);
void SHA512Update(SHA512Context& Context, const void* Input, size_t Length);
// Writes 64 bytes (SHA-512) or 48 bytes (SHA-384).
void SHA512Final(SHA512Context& Context, uint8_t* Digest);

// ---- AES ----
struct AESContext {
  int nr = 0;              // rounds: 10, 12 or 14
  uint8_t rk[240] = {};    // expanded round keys, (nr + 1) * 16 bytes
  uint8_t buf[16] = {};
};
// Key sizes 128, 192 or 256 bits; any other size leaves the context unchanged.
void AES_SetKey_Enc(AESContext& Context, const uint8_t* Key, int KeyBits);
void AES_SetKey_Dec(AESContext& Context, const uint8_t* Key, int KeyBits);
void AES_EncryptBlock(const AESContext& Context, const uint8_t In[16], uint8_t Out[16]);
void AES_DecryptBlock(const AESContext& Context, const uint8_t In[16], uint8_t Out[16]);

// ---- Convenience on byte strings ----
ByteString MD5Bytes(std::string_view Data);
ByteString SHA1Bytes(std::string_view Data);  // 20 bytes
ByteString SHA256Bytes(std::string_view Data);
// The SHA-256 digest of Data in lower-case hex (64 characters).
std::string SHA256Hex(std::string_view Data);
ByteString SHA384Bytes(std::string_view Data);
ByteString SHA512Bytes(std::string_view Data);
ByteString RC4Bytes(std::string_view Key, std::string_view Data);
// A UTF-8 password as the UTF-16LE bytes Office encryption hashes.
ByteString PasswordUtf16LE(const std::string& Utf8);
// AES-CBC decryption of whole blocks (a trailing partial block is dropped).
// With StripPadding the PKCS#7 padding of the last block is removed when
// it is well-formed.
ByteString AESDecryptCBC(std::string_view Key, std::string_view IV, std::string_view Data, bool StripPadding);
// AES-CBC encryption of whole blocks without padding.
ByteString AESEncryptCBC(std::string_view Key, std::string_view IV, std::string_view Data);

}  // namespace docsift
