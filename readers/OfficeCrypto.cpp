#include "readers/OfficeCrypto.h"

#include <cstring>

#include "framework/ByteOrder.h"
#include "framework/CodePage.h"
#include "archive/OleStorage.h"
#include "framework/QDWCrypt.h"
#include "xml/QDWXML.h"

namespace docsift {

namespace {

constexpr uint32_t kMaxSpinCount = 10000000;  // the format's own upper limit
constexpr size_t kSegment = 4096;

struct TKeyInfo {
  std::string Salt;
  int KeyBits = 0, BlockSize = 0, HashSize = 0;
  std::string Hash, Cipher, Chaining;
  uint32_t SpinCount = 0;
  std::string VerifierHashInput, VerifierHashValue, KeyValue;
};

std::string Hash(const std::string& Algorithm, std::string_view Data) {
  if (Algorithm == "SHA1" || Algorithm == "SHA-1") return SHA1Bytes(Data);
  if (Algorithm == "SHA512") return SHA512Bytes(Data);
  if (Algorithm == "SHA384") return SHA384Bytes(Data);
  if (Algorithm == "SHA256") return SHA256Bytes(Data);
  return {};
}

// Truncated to Size, or padded with 0x36 bytes.
std::string Fit(std::string S, size_t Size, char Pad) {
  S.resize(Size, Pad);
  return S;
}

std::string LE32(uint32_t V) {
  std::string S(4, '\0');
  for (int I = 0; I < 4; ++I) S[static_cast<size_t>(I)] = static_cast<char>((V >> (8 * I)) & 0xFF);
  return S;
}

void ReadKeyAttributes(std::u16string_view A, TKeyInfo& K) {
  auto Num = [&](const char16_t* Name) {
    WideString V = GetXMLAttribute(A, Name);
    long long R = 0;
    for (char16_t C : V) {
      if (C < u'0' || C > u'9' || R > 100000000) return 0LL;
      R = R * 10 + (C - u'0');
    }
    return R;
  };
  auto Str = [&](const char16_t* Name) { return WideToUtf8(GetXMLAttribute(A, Name)); };
  K.Salt = DecodeBase64(Str(u"saltValue"));
  K.KeyBits = static_cast<int>(Num(u"keyBits"));
  K.BlockSize = static_cast<int>(Num(u"blockSize"));
  K.HashSize = static_cast<int>(Num(u"hashSize"));
  K.Hash = Str(u"hashAlgorithm");
  K.Cipher = Str(u"cipherAlgorithm");
  K.Chaining = Str(u"cipherChaining");
  K.SpinCount = static_cast<uint32_t>(Num(u"spinCount"));
  K.VerifierHashInput = DecodeBase64(Str(u"encryptedVerifierHashInput"));
  K.VerifierHashValue = DecodeBase64(Str(u"encryptedVerifierHashValue"));
  K.KeyValue = DecodeBase64(Str(u"encryptedKeyValue"));
}

bool Usable(const TKeyInfo& K) {
  return K.Cipher == "AES" && K.Chaining == "ChainingModeCBC" && (K.KeyBits == 128 || K.KeyBits == 192 || K.KeyBits == 256) &&
         K.BlockSize == 16 && !Hash(K.Hash, "").empty() && K.Salt.size() >= 16;
}

}  // namespace

namespace {

using le::Get32;

std::string AESDecryptECB(std::string_view Key, std::string_view Data) {
  AESContext Ctx;
  AES_SetKey_Dec(Ctx, reinterpret_cast<const uint8_t*>(Key.data()), static_cast<int>(Key.size() * 8));
  std::string Out(Data.size() / 16 * 16, '\0');
  for (size_t I = 0; I < Out.size(); I += 16)
    AES_DecryptBlock(Ctx, reinterpret_cast<const uint8_t*>(Data.data() + I), reinterpret_cast<uint8_t*>(Out.data() + I));
  return Out;
}

// Standard encryption (versions 2.2, 3.2, 4.2): AES in ECB mode with a
// SHA-1 key derived over 50000 rounds.
TOfficeDecryptResult DecryptStandard(std::string_view Info, std::string_view Data, const std::string& Password,
                                     std::string& Package) {
  if (Info.size() < 12) return TOfficeDecryptResult::odUnsupported;
  uint32_t HeaderSize = Get32(Info, 8);
  if (HeaderSize < 32 || HeaderSize > Info.size() - 12) return TOfficeDecryptResult::odUnsupported;
  std::string_view Header = Info.substr(12, HeaderSize);
  uint32_t AlgId = Get32(Header, 8), KeyBits = Get32(Header, 16);
  if ((AlgId != 0x660E && AlgId != 0x660F && AlgId != 0x6610) || (KeyBits != 128 && KeyBits != 192 && KeyBits != 256))
    return TOfficeDecryptResult::odUnsupported;
  std::string_view Verifier = Info.substr(12 + HeaderSize);
  if (Verifier.size() < 4 + 16 + 16 + 4 + 32 || Get32(Verifier, 0) != 16) return TOfficeDecryptResult::odUnsupported;
  std::string Salt(Verifier.substr(4, 16));
  std::string_view EncVerifier = Verifier.substr(20, 16), EncVerifierHash = Verifier.substr(40, 32);

  std::string H = SHA1Bytes(Salt + PasswordUtf16LE(Password));
  for (uint32_t I = 0; I < 50000; ++I) H = SHA1Bytes(LE32(I) + H);
  H = SHA1Bytes(H + LE32(0));
  std::string B1(64, '\x36'), B2(64, '\x5c');
  for (size_t I = 0; I < H.size(); ++I) B1[I] = static_cast<char>(B1[I] ^ H[I]), B2[I] = static_cast<char>(B2[I] ^ H[I]);
  std::string Key = (SHA1Bytes(B1) + SHA1Bytes(B2)).substr(0, KeyBits / 8);

  std::string Check = SHA1Bytes(AESDecryptECB(Key, EncVerifier));
  if (AESDecryptECB(Key, EncVerifierHash).compare(0, 20, Check) != 0) return TOfficeDecryptResult::odWrongPassword;
  uint64_t Size = 0;
  for (int I = 7; I >= 0; --I) Size = (Size << 8) | static_cast<uint8_t>(Data[static_cast<size_t>(I)]);
  Package = AESDecryptECB(Key, Data.substr(8));
  if (Size < Package.size()) Package.resize(static_cast<size_t>(Size));
  return TOfficeDecryptResult::odOk;
}

}  // namespace

TOfficeDecryptResult DecryptOfficePackage(const TOleStorage& Storage, const std::string& Password, std::string& Package) {
  std::optional<std::string> Info = Storage.ReadStream("EncryptionInfo");
  std::optional<std::string> Data = Storage.ReadStream("EncryptedPackage");
  if (!Info || !Data || Info->size() < 8 || Data->size() < 8) return TOfficeDecryptResult::odUnsupported;
  uint16_t Major = static_cast<uint8_t>((*Info)[0]) | (static_cast<uint8_t>((*Info)[1]) << 8);
  uint16_t Minor = static_cast<uint8_t>((*Info)[2]) | (static_cast<uint8_t>((*Info)[3]) << 8);
  if ((Major == 2 || Major == 3 || Major == 4) && Minor == 2) return DecryptStandard(*Info, *Data, Password, Package);
  if (Major != 4 || Minor != 4) return TOfficeDecryptResult::odUnsupported;

  // The XML description: keyData (the package key's parameters) and the
  // password key encryptor.
  TKeyInfo KeyData, Enc;
  bool HaveData = false, HaveEnc = false;
  TQDXMLEngine E;
  E.OnTag = [&](TQDXMLEngine*, TQDXMLItem*, std::u16string_view Name, std::u16string_view, std::u16string_view Attrs,
                bool&) {
    size_t Colon = Name.find(u':');
    std::u16string_view Local = Colon == std::u16string_view::npos ? Name : Name.substr(Colon + 1);
    if (Local == u"keyData" && !HaveData) {
      ReadKeyAttributes(Attrs, KeyData);
      HaveData = true;
    } else if (Local == u"encryptedKey" && !HaveEnc && GetXMLAttribute(Attrs, u"spinCount").size() > 0) {
      ReadKeyAttributes(Attrs, Enc);
      HaveEnc = true;
    }
  };
  E.LoadFromBytes(std::string_view(*Info).substr(8));
  if (!HaveData || !HaveEnc || !Usable(KeyData) || !Usable(Enc) || Enc.SpinCount > kMaxSpinCount)
    return TOfficeDecryptResult::odUnsupported;

  // Password key: H0 = H(salt + password), Hn = H(n + Hn-1), then one
  // hash per purpose with its block key, fitted to the key size.
  WideString Pw = Utf8ToWide(Password);
  std::string PwBytes;
  for (char16_t C : Pw) PwBytes += std::string{static_cast<char>(C & 0xFF), static_cast<char>(C >> 8)};
  std::string H = Hash(Enc.Hash, Enc.Salt + PwBytes);
  for (uint32_t I = 0; I < Enc.SpinCount; ++I) H = Hash(Enc.Hash, LE32(I) + H);
  const size_t KeyBytes = static_cast<size_t>(Enc.KeyBits / 8);
  auto DerivedKey = [&](std::string_view Block) { return Fit(Hash(Enc.Hash, H + std::string(Block)), KeyBytes, 0x36); };
  const std::string Iv = Fit(Enc.Salt, 16, 0x36);

  std::string VerifierInput =
      AESDecryptCBC(DerivedKey("\xfe\xa7\xd2\x76\x3b\x4b\x9e\x79"), Iv, Enc.VerifierHashInput, false);
  std::string VerifierHash =
      AESDecryptCBC(DerivedKey("\xd7\xaa\x0f\x6d\x30\x61\x34\x4e"), Iv, Enc.VerifierHashValue, false);
  std::string Expected = Hash(Enc.Hash, VerifierInput.substr(0, Enc.Salt.size()));
  if (VerifierHash.size() < Expected.size() || VerifierHash.compare(0, Expected.size(), Expected) != 0)
    return TOfficeDecryptResult::odWrongPassword;
  std::string SecretKey = AESDecryptCBC(DerivedKey("\x14\x6e\x0b\xe7\xab\xac\xd0\xd6"), Iv, Enc.KeyValue, false);
  const size_t DataKeyBytes = static_cast<size_t>(KeyData.KeyBits / 8);
  if (SecretKey.size() < DataKeyBytes) return TOfficeDecryptResult::odWrongPassword;
  SecretKey.resize(DataKeyBytes);

  // The package: its size, then 4096-byte segments, each with its own IV.
  uint64_t Size = 0;
  for (int I = 7; I >= 0; --I) Size = (Size << 8) | static_cast<uint8_t>((*Data)[static_cast<size_t>(I)]);
  std::string_view Body = std::string_view(*Data).substr(8);
  if (Size > Body.size()) Size = Body.size();
  Package.clear();
  Package.reserve(Body.size());
  for (uint32_t Seg = 0; static_cast<uint64_t>(Seg) * kSegment < Body.size() && Package.size() < Size; ++Seg) {
    std::string SegIv = Fit(Hash(KeyData.Hash, KeyData.Salt + LE32(Seg)), 16, 0x36);
    Package += AESDecryptCBC(SecretKey, SegIv, Body.substr(static_cast<size_t>(Seg) * kSegment, kSegment), false);
  }
  if (Package.size() > Size) Package.resize(static_cast<size_t>(Size));
  return TOfficeDecryptResult::odOk;
}

}  // namespace docsift
