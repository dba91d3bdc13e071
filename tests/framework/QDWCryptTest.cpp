#include <gtest/gtest.h>

#include "framework/QDWCrypt.h"

using namespace docsift;

namespace {
std::string Hex(const std::string& B) {
  static const char* D = "0123456789abcdef";
  std::string R;
  for (unsigned char C : B) {
    R += D[C >> 4];
    R += D[C & 15];
  }
  return R;
}
std::string Unhex(const std::string& H) {
  std::string R;
  for (size_t I = 0; I + 1 < H.size(); I += 2) R += static_cast<char>(std::stoi(H.substr(I, 2), nullptr, 16));
  return R;
}
}  // namespace

TEST(QDWCrypt, PublishedDigests) {
  EXPECT_EQ(Hex(MD5Bytes("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Hex(MD5Bytes("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Hex(SHA1Bytes("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Hex(SHA1Bytes("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Hex(SHA1Bytes(std::string(1000, 'a'))), "291e9a6c66994949b57ba5e650361e98fc36b1ba");
  EXPECT_EQ(Hex(SHA256Bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(SHA384Bytes("abc")),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  EXPECT_EQ(Hex(SHA512Bytes("abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  // Two-block message of FIPS 180-4.
  EXPECT_EQ(Hex(SHA256Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Hex(SHA1Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

TEST(QDWCrypt, MD5BlockBoundaryPadsAWholeBlock) {
  std::string Block(64, 'x');
  MD5Context C;
  MD5Init(C);
  MD5Update(C, Block.data(), 30);
  MD5Update(C, Block.data() + 30, 34);
  MD5Digest D;
  MD5Final(C, D);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(D), 16), MD5Bytes(Block));
  EXPECT_EQ(C.State[0], 0u);  // the context is wiped
}

TEST(QDWCrypt, RC4KnownVectorAndRoundTrip) {
  EXPECT_EQ(Hex(RC4Bytes("Key", "Plaintext")), "bbf316e8d940af0ad3");
  EXPECT_EQ(RC4Bytes("k", RC4Bytes("k", "same twice")), "same twice");
}

TEST(QDWCrypt, AESPublishedBlocks) {
  std::string Plain = Unhex("00112233445566778899aabbccddeeff");
  std::string Zero(16, '\0');
  struct {
    const char* Key;
    const char* Cipher;
  } Cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& C : Cases) {
    std::string Key = Unhex(C.Key);
    EXPECT_EQ(Hex(AESEncryptCBC(Key, Zero, Plain)), C.Cipher);
    EXPECT_EQ(AESDecryptCBC(Key, Zero, Unhex(C.Cipher), false), Plain);
  }
}

TEST(QDWCrypt, AESCBCPaddingAndOddKeySize) {
  std::string Key(16, 'k'), IV(16, 'i');
  std::string Data = "fourteen bytes" + std::string(2, '\x02');
  EXPECT_EQ(AESDecryptCBC(Key, IV, AESEncryptCBC(Key, IV, Data), true), "fourteen bytes");
  AESContext C;
  C.nr = 7;
  uint8_t K[13] = {};
  AES_SetKey_Dec(C, K, 100);
  EXPECT_EQ(C.nr, 7);
}
