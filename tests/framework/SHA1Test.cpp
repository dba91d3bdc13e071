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
}  // namespace

TEST(QDWCrypt, SHA1PublishedDigests) {
  EXPECT_EQ(Hex(SHA1Bytes("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Hex(SHA1Bytes("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The two-block message of FIPS 180-4 (56 bytes: the padding needs a second block).
  EXPECT_EQ(Hex(SHA1Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Hex(SHA1Bytes(std::string(1000, 'a'))), "291e9a6c66994949b57ba5e650361e98fc36b1ba");
}
