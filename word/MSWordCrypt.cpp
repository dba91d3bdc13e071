#include "word/MSWordCrypt.h"

#include <algorithm>

#include "framework/ByteOrder.h"
#include "framework/QDWCrypt.h"

namespace docsift {

namespace {

using le::Get16;
using le::Get32;


std::string LE32(uint32_t V) {
  std::string S(4, '\0');
  for (size_t I = 0; I < 4; ++I) S[I] = static_cast<char>((V >> (8 * I)) & 0xFF);
  return S;
}

constexpr size_t kSaltSize = 16;
constexpr size_t kVerifierSize = 16;
constexpr uint32_t kAlgRC4 = 0x6801;
constexpr uint32_t kAlgSHA1 = 0x8004;
constexpr uint32_t kFlagCryptoAPI = 0x04;
constexpr uint32_t kFlagAES = 0x20;
// The fixed fields of an EncryptionHeader before the provider name.
constexpr uint32_t kMinHeaderSize = 32;

}  // namespace

TWordCryptResult TWordRC4Decryptor::Init(std::string_view Header, const std::string& Password) {
  FReady = false;
  const uint16_t Major = Get16(Header, 0), Minor = Get16(Header, 2);
  std::string Salt, Verifier, VerifierHash;
  if (Major == 1 && Minor == 1) {
    // RC4: version, salt, encrypted verifier, encrypted MD5 of the verifier.
    if (Header.size() < 4 + kSaltSize + kVerifierSize + 16) return TWordCryptResult::wcUnsupported;
    FCryptoAPI = false;
    FKeyBytes = 16;
    Salt = Header.substr(4, kSaltSize);
    Verifier = Header.substr(4 + kSaltSize, kVerifierSize);
    VerifierHash = Header.substr(4 + kSaltSize + kVerifierSize, 16);
    // The password's MD5 cut to 5 bytes, 16 times followed by the salt,
    // hashed again and cut to 5 bytes: the base of every block key.
    std::string Truncated = MD5Bytes(PasswordUtf16LE(Password)).substr(0, 5);
    std::string Buffer;
    Buffer.reserve(16 * (5 + kSaltSize));
    for (int I = 0; I < 16; ++I) Buffer += Truncated + Salt;
    FBaseHash = MD5Bytes(Buffer).substr(0, 5);
  } else if (Minor == 2 && (Major == 2 || Major == 3 || Major == 4)) {
    // RC4 CryptoAPI: version, flags, header size, EncryptionHeader,
    // EncryptionVerifier.
    const uint32_t Flags = Get32(Header, 4);
    const uint32_t HeaderSize = Get32(Header, 8);
    if ((Flags & kFlagCryptoAPI) == 0 || (Flags & kFlagAES) != 0) return TWordCryptResult::wcUnsupported;
    if (Header.size() < 12 || HeaderSize < kMinHeaderSize || HeaderSize > Header.size() - 12)
      return TWordCryptResult::wcUnsupported;
    std::string_view H = Header.substr(12, HeaderSize);
    const uint32_t AlgID = Get32(H, 8), AlgIDHash = Get32(H, 12);
    uint32_t KeyBits = Get32(H, 16);
    if (AlgID != kAlgRC4 && AlgID != 0) return TWordCryptResult::wcUnsupported;
    if (AlgIDHash != kAlgSHA1 && AlgIDHash != 0) return TWordCryptResult::wcUnsupported;
    if (KeyBits == 0) KeyBits = 40;
    if (KeyBits < 40 || KeyBits > 128 || KeyBits % 8 != 0) return TWordCryptResult::wcUnsupported;
    // EncryptionVerifier: salt size, salt, encrypted verifier, hash size,
    // encrypted SHA-1 of the verifier.
    const size_t V = 12 + size_t(HeaderSize);
    if (Header.size() - V < 4 + kSaltSize + kVerifierSize + 4 + 20) return TWordCryptResult::wcUnsupported;
    if (Get32(Header, V) != kSaltSize || Get32(Header, V + 4 + kSaltSize + kVerifierSize) != 20)
      return TWordCryptResult::wcUnsupported;
    FCryptoAPI = true;
    FKeyBytes = KeyBits / 8;
    Salt = Header.substr(V + 4, kSaltSize);
    Verifier = Header.substr(V + 4 + kSaltSize, kVerifierSize);
    VerifierHash = Header.substr(V + 4 + kSaltSize + kVerifierSize + 4, 20);
    FBaseHash = SHA1Bytes(Salt + PasswordUtf16LE(Password));
  } else {
    return TWordCryptResult::wcUnsupported;
  }

  // The verifier and its hash are encrypted with the key of block 0, one
  // key stream running over both.
  FReady = true;
  std::string Key = BlockKey(0);
  TRC4Context Ctx;
  RC4Init(Ctx, reinterpret_cast<const uint8_t*>(Key.data()), Key.size());
  std::string Plain(Verifier.size(), '\0'), PlainHash(VerifierHash.size(), '\0');
  RC4Crypt(Ctx, Verifier.data(), Plain.data(), Verifier.size());
  RC4Crypt(Ctx, VerifierHash.data(), PlainHash.data(), VerifierHash.size());
  RC4Done(Ctx);
  const std::string Expected = FCryptoAPI ? SHA1Bytes(Plain) : MD5Bytes(Plain);
  if (Expected != PlainHash) {
    FReady = false;
    return TWordCryptResult::wcWrongPassword;
  }
  return TWordCryptResult::wcOk;
}

std::string TWordRC4Decryptor::BlockKey(uint32_t Block) const {
  if (!FCryptoAPI) return MD5Bytes(FBaseHash + LE32(Block));
  std::string Key = SHA1Bytes(FBaseHash + LE32(Block)).substr(0, FKeyBytes);
  // A 40-bit key is used as 128 bits, the rest zero.
  if (FKeyBytes == 5) Key.resize(16, '\0');
  return Key;
}

void TWordRC4Decryptor::DecryptStream(std::string& Data) const {
  if (!FReady) return;
  TRC4Context Ctx;
  uint32_t Block = 0;
  for (size_t Off = 0; Off < Data.size(); Off += kBlockSize, ++Block) {
    const std::string Key = BlockKey(Block);
    RC4Init(Ctx, reinterpret_cast<const uint8_t*>(Key.data()), Key.size());
    const size_t N = std::min(kBlockSize, Data.size() - Off);
    RC4Crypt(Ctx, Data.data() + Off, Data.data() + Off, N);
  }
  RC4Done(Ctx);
}

}  // namespace docsift
