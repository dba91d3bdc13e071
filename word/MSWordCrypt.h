// Password-encrypted Word 97 and later documents (Office binary RC4).
//
// The table stream starts with an encryption header kept in the clear (its
// size is the FIB's lKey). Two kinds are read:
//  - RC4 (version 1.1): a 16-byte salt, an encrypted verifier and its
//    encrypted MD5; the key comes from MD5 of the password and the salt.
//  - RC4 CryptoAPI (versions 2.2, 3.2, 4.2): an EncryptionHeader naming RC4
//    and SHA-1 with the key size, then an EncryptionVerifier; the key comes
//    from SHA-1 of the salt and the password.
// The WordDocument, table and Data streams are encrypted in 512-byte
// blocks, each with its own key (the block number is the offset / 512) and
// its own fresh key stream. XOR obfuscation and other kinds are not read.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace docsift {

enum class TWordCryptResult { wcOk, wcWrongPassword, wcUnsupported };

class TWordRC4Decryptor {
public:
  // Reads the encryption header and checks Password (UTF-8) against its
  // verifier. Only after wcOk can streams be decrypted.
  TWordCryptResult Init(std::string_view Header, const std::string& Password);
  // Decrypts Data in place from block 0 (the start of the stream).
  void DecryptStream(std::string& Data) const;
  // The RC4 key of one 512-byte block.
  std::string BlockKey(uint32_t Block) const;
  bool IsCryptoAPI() const { return FCryptoAPI; }

  static constexpr size_t kBlockSize = 512;
  // The WordDocument stream's first bytes (the FIB base) are stored in the
  // clear although the cipher runs over them.
  static constexpr size_t kClearFibBytes = 68;

private:
  bool FCryptoAPI = false;
  std::string FBaseHash;  // RC4: truncated 5-byte MD5; CryptoAPI: H0
  size_t FKeyBytes = 16;  // CryptoAPI: significant key bytes (5..16)
  bool FReady = false;
};

}  // namespace docsift
