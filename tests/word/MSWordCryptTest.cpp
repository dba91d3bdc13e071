// Password-encrypted Word 97 documents: RC4 and RC4 CryptoAPI.
#include <gtest/gtest.h>

#include <functional>

#include "framework/MSWordCnst.h"
#include "support/TestSupport.h"
#include "support/WordDocBuilder.h"
#include "word/MSWord.h"

using namespace docsift;
using namespace docsift::test;

namespace {

using TCipher = TWordDocBuilder::TCipher;
const char* const kRefused = "Could not read the password protected file";

// The main text of Bytes read with Password (none when HasPassword is
// false), or the message of the exception.
std::string Read(const std::string& Bytes, const std::string& Password, bool HasPassword = true) {
  TMSWordDocument Doc;
  if (HasPassword) Doc.SetDocumentPassword(Password);
  try {
    auto S = TMemoryStream::View(Bytes);
    Doc.LoadFromStream(*S);
  } catch (const Exception& E) {
    return E.what();
  }
  return Joined(Doc.Text());
}

// A text long enough to cross several 512-byte blocks in both piece kinds.
std::u16string LongText(char16_t First) {
  std::u16string T;
  for (int I = 0; I < 120; ++I) T += std::u16string(1, char16_t(First + I % 20)) + u"bc ";
  return T + u"\r";
}

TWordDocBuilder Secret() {
  TWordDocBuilder B;
  B.Piece(u"Top secret \u00E9t\u00E9 ").Piece(u"\u0416\u4E2D ", false).Piece(LongText(u'a')).Piece(LongText(u'A'), false);
  return B;
}

std::string SecretText() {
  // One element per paragraph.
  auto Paragraph = [](char16_t C) {
    std::string S = Utf8(LongText(C));
    return S.substr(0, S.size() - 1);  // without its mark
  };
  return "Top secret \u00E9t\u00E9 \u0416\u4E2D " + Paragraph(u'a') + "\n" + Paragraph(u'A');
}

}  // namespace

TEST(MSWordCrypt, RightPasswordDecryptsWrongOrMissingOneIsRefused) {
  struct TCase {
    const char* Name;
    TCipher Cipher;
    uint32_t KeyBits;
    std::string Password;
  };
  const TCase Cases[] = {
      {"RC4", TCipher::RC4, 128, "password"},
      {"RC4 non-ASCII password", TCipher::RC4, 128, "p\u00E4ssw\u00F6rd\u4E2D"},
      {"CryptoAPI 128-bit", TCipher::CryptoAPI, 128, "password"},
      {"CryptoAPI 40-bit (padded key)", TCipher::CryptoAPI, 40, "Secret"},
      {"CryptoAPI 56-bit", TCipher::CryptoAPI, 56, "x"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string File = Secret().Encrypt(C.Cipher, C.Password, C.KeyBits).Build();
    EXPECT_EQ(Read(File, C.Password), SecretText());
    EXPECT_EQ(Read(File, C.Password + "x"), kRefused);
    EXPECT_EQ(Read(File, ""), kRefused);
    EXPECT_EQ(Read(File, "", false), kRefused);
  }
}

TEST(MSWordCrypt, DecryptedDocumentKeepsStoriesAndSummary) {
  std::string File = TWordDocBuilder()
                         .Piece(u"Body\rNote\r")
                         .Stories(5)
                         .FootnoteRefs({2})
                         .Summary(MakePropertySet({TProperty::Str(2, "Clear title")}))
                         .Encrypt(TCipher::CryptoAPI, "pw")
                         .Build();
  TMSWordDocument Doc;
  Doc.SetDocumentPassword("pw");
  auto S = TMemoryStream::View(File);
  Doc.LoadFromStream(*S);
  EXPECT_TRUE(Doc.IsPasswordProtected());
  EXPECT_EQ(Joined(Doc.FootNoteText()), "Note");
  EXPECT_EQ(Utf8(Doc.SummaryInformation().Title), "Clear title");
  EXPECT_NE(Joined(Doc.Text()).find("Body"), std::string::npos);
}

TEST(MSWordCrypt, DamagedOrUnsupportedEncryptionIsRefused) {
  auto Set32 = [](size_t Off, uint32_t V) {
    return [Off, V](std::string& H) {
      if (H.size() < Off + 4) H.resize(Off + 4, '\0');
      for (size_t I = 0; I < 4; ++I) H[Off + I] = char((V >> (8 * I)) & 0xFF);
    };
  };
  struct TCase {
    const char* Name;
    TCipher Cipher;
    std::function<void(TWordDocBuilder&)> Damage;
  };
  // CryptoAPI header: version 0, flags 4, size 8, EncryptionHeader at 12
  // (AlgID at 20, AlgIDHash at 24, KeySize at 28), its 96-byte provider
  // name, then the verifier at 138 (salt size, salt, verifier, hash size at
  // 174, hash).
  const TCase Cases[] = {
      {"lKey past the table stream", TCipher::RC4, [](auto& B) { B.LKey(0x7FFFFFF0); }},
      {"lKey 0", TCipher::CryptoAPI, [](auto& B) { B.LKey(0); }},
      {"RC4 header cut short", TCipher::RC4, [](auto& B) { B.LKey(40); }},
      {"unknown version", TCipher::RC4, [&](auto& B) { B.EditHeader(Set32(0, 0x00090009)); }},
      {"AES instead of RC4", TCipher::CryptoAPI, [&](auto& B) { B.EditHeader(Set32(20, 0x660E)); }},
      {"AES flag", TCipher::CryptoAPI, [&](auto& B) { B.EditHeader(Set32(4, 0x24)); }},
      {"MD5 hash id", TCipher::CryptoAPI, [&](auto& B) { B.EditHeader(Set32(24, 0x8003)); }},
      {"256-bit key", TCipher::CryptoAPI, [&](auto& B) { B.EditHeader(Set32(28, 256)); }},
      {"odd key size", TCipher::CryptoAPI, [&](auto& B) { B.EditHeader(Set32(28, 44)); }},
      {"header size past the end", TCipher::CryptoAPI, [&](auto& B) { B.EditHeader(Set32(8, 0xFFFFFFF0)); }},
      {"header size too small", TCipher::CryptoAPI, [&](auto& B) { B.EditHeader(Set32(8, 8)); }},
      {"salt size 15", TCipher::CryptoAPI, [&](auto& B) { B.EditHeader(Set32(138, 15)); }},
      {"hash size 16", TCipher::CryptoAPI, [&](auto& B) { B.EditHeader(Set32(174, 16)); }},
      {"verifier cut short", TCipher::CryptoAPI, [](auto& B) { B.LKey(180); }},
      {"flipped verifier", TCipher::RC4, [&](auto& B) { B.EditHeader(Set32(20, 0x01020304)); }},
      {"XOR obfuscation flag", TCipher::RC4, [](auto& B) { B.Flags(0, 0x80); }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TWordDocBuilder B = Secret();
    B.Encrypt(C.Cipher, "pw");
    C.Damage(B);
    EXPECT_EQ(Read(B.Build(), "pw"), kRefused);
  }
  // The same documents undamaged open.
  EXPECT_EQ(Read(Secret().Encrypt(TCipher::RC4, "pw").Build(), "pw"), SecretText());
  EXPECT_EQ(Read(Secret().Encrypt(TCipher::CryptoAPI, "pw").Build(), "pw"), SecretText());
}

TEST(MSWordCrypt, Word95EncryptionIsRefused) {
  // Word 6/95 obfuscate differently; their encrypted files stay refused.
  std::string File = TWordDocBuilder(104).Piece(u"old secret").Flags(0, 0x01).Build();
  EXPECT_EQ(Read(File, "pw"), kRefused);
}

TEST(MSWordCrypt, CorpusCryptoAPIDocument) {
  const std::string Dir = CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "no corpus";
  const std::string Path = Dir + "/public/doc/poi-encrypted-cryptoapi-pw-password.doc";
  TMSWordDocument Doc;
  Doc.SetDocumentPassword("password");
  Doc.SetParseItems({wpiText, wpiSummaryInformation});
  Doc.LoadFromFile(Path);
  EXPECT_EQ(Joined(Doc.Text()), "This is a test");
  EXPECT_EQ(Utf8(Doc.SummaryInformation().Author), "kiwiwings");
  TMSWordDocument Wrong;
  Wrong.SetDocumentPassword("Password");
  try {
    Wrong.LoadFromFile(Path);
    ADD_FAILURE() << "a wrong password opened the document";
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), kRefused);
  }
}
