#include "pdf/PDFSecurity.h"

#include <algorithm>
#include <cstdio>

#include "framework/CodePage.h"
#include "pdf/QDWCrypt.h"

namespace docsift {

const char* const strPDFEncryptionNotSupported = "The encryption method is not supported in current version";
const char* const strPDFAlgorithm3 = "Algorithm 3 for Standard encryption is not supported";
const char* const strPDFUnknownAlgorithm = "Unknown algorithm (%d) for Standard encryption";
const char* const strPDFUnknownRevision = "Unknown (or nonsupported) revision for Standard encryption (Algorithm 1)";
const char* const strPDFPasswordNotValid = "Password is not valid";
const char* const strPDFInvalidKeyLength = "Invalid key length (%d) for Standard encryption";
const char* const strPDFInvalidMethod = "Invalid method used (%s) for Standard encryption";
const char* const strPDFInvalidEvent = "Invalid event (%s) to be to trigger the authorization for Standard encryption";

namespace {
std::string Format(const char* Message, const std::string& Arg) {
  std::string M = Message;
  size_t P = M.find("%d");
  if (P == std::string::npos) P = M.find("%s");
  if (P != std::string::npos) M.replace(P, 2, Arg);
  return M;
}

ByteString Le32(uint32_t V) {
  ByteString R(4, '\0');
  for (int I = 0; I < 4; ++I) R[I] = static_cast<char>(V >> (8 * I));
  return R;
}
}  // namespace

ByteString TQDPDFEncryption::DecryptStream(int ContentID, const ByteString& DocID, const ByteString& Password,
                                           const ByteString& Value) {
  if (!CheckAuthentication(DocID, Password)) throw EPDFPasswordError(strPDFPasswordNotValid);
  return Value;
}

ByteString TQDPDFStandardEncryption::PASSWORD_PADDING() {
  static const unsigned char P[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                      0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                      0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
  return ByteString(reinterpret_cast<const char*>(P), 32);
}

ByteString TQDPDFStandardEncryption::GetPaddedPassword(const ByteString& Password, int Len) {
  ByteString R = Password + PASSWORD_PADDING();
  R.resize(static_cast<size_t>(std::max(0, Len)), '\0');
  return R;
}

void TQDPDFStandardEncryption::ComputeKey(const ByteString& DocID, const ByteString& Password, ByteString& Key) const {
  size_t N = std::clamp(FKeyLength / 8, 5, 16);
  if (FRevision == 2) N = 5;
  ByteString In = GetPaddedPassword(Password, 32) + FOwnerPasswordHash.substr(0, 32) + Le32(FPermissions) + DocID;
  if (FRevision >= 4 && !FEncryptMetadata) In += "\xFF\xFF\xFF\xFF";
  ByteString D = MD5Bytes(In);
  if (FRevision >= 3)
    for (int I = 0; I < 50; ++I) D = MD5Bytes(D.substr(0, N));
  Key = D.substr(0, N);
}

ByteString TQDPDFStandardEncryption::ComputeUserPassword(const ByteString& DocID, const ByteString& Password) const {
  ByteString Key;
  ComputeKey(DocID, Password, Key);
  if (FRevision == 2) return RC4Bytes(Key, PASSWORD_PADDING());
  ByteString X = RC4Bytes(Key, MD5Bytes(PASSWORD_PADDING() + DocID));
  for (int Round = 1; Round <= 19; ++Round) {
    ByteString K = Key;
    for (char& C : K) C = static_cast<char>(C ^ Round);
    X = RC4Bytes(K, X);
  }
  return X;
}

ByteString TQDPDFStandardEncryption::ComputeOwnerPassword(const ByteString& Password) const {
  size_t N = FRevision == 2 ? 5 : std::clamp(FKeyLength / 8, 5, 16);
  ByteString D = MD5Bytes(GetPaddedPassword(Password, 32));
  if (FRevision >= 3)
    for (int I = 0; I < 50; ++I) D = MD5Bytes(D.substr(0, N));
  ByteString Key = D.substr(0, N);
  ByteString X = FOwnerPasswordHash.substr(0, 32);
  if (FRevision == 2) return RC4Bytes(Key, X);
  for (int Round = 19; Round >= 0; --Round) {
    ByteString K = Key;
    for (char& C : K) C = static_cast<char>(C ^ Round);
    X = RC4Bytes(K, X);
  }
  return X;
}

bool TQDPDFStandardEncryption::CheckUserPasswordR4(const ByteString& DocID, const ByteString& Password) {
  ByteString U = ComputeUserPassword(DocID, Password);
  size_t Significant = FRevision == 2 ? 32 : 16;
  if (FUserPasswordHash.size() < Significant || U.compare(0, Significant, FUserPasswordHash, 0, Significant) != 0)
    return false;
  ComputeKey(DocID, Password, FFileKey);
  return true;
}

ByteString TQDPDFStandardEncryption::ComputeKeyR5(const ByteString& Password, const ByteString& Salt,
                                                  const ByteString& UserData) const {
  ByteString K = SHA256Bytes(Password + Salt + UserData);
  if (FRevision < 6) return K;
  // Revision 6: rounds of AES-128 encryption and SHA-2 hashes, at least
  // 64 and until the last byte of the round's output is small enough.
  ByteString E;
  for (int Round = 0; Round < 64 || static_cast<unsigned char>(E.back()) > Round - 32; ++Round) {
    ByteString Block = Password + K + UserData;
    ByteString K1;
    K1.reserve(Block.size() * 64);
    for (int I = 0; I < 64; ++I) K1 += Block;
    E = AESEncryptCBC(K.substr(0, 16), K.substr(16, 16), K1);
    unsigned Sum = 0;
    for (int I = 0; I < 16; ++I) Sum += static_cast<unsigned char>(E[I]);
    switch (Sum % 3) {
      case 0: K = SHA256Bytes(E); break;
      case 1: K = SHA384Bytes(E); break;
      default: K = SHA512Bytes(E); break;
    }
    if (Round > 10000) break;  // cannot happen: the last byte is at most 255
  }
  return K.substr(0, 32);
}

bool TQDPDFStandardEncryption::CheckPasswordR6(const ByteString& Password) {
  ByteString Pw = Password.substr(0, 127);
  const ByteString& U = FUserPasswordHash;
  const ByteString& O = FOwnerPasswordHash;
  if (U.size() < 48 || O.size() < 48) return false;
  ByteString U48 = U.substr(0, 48);
  ByteString ZeroIV(16, '\0');
  if (ComputeKeyR5(Pw, O.substr(32, 8), U48) == O.substr(0, 32)) {
    ByteString K = ComputeKeyR5(Pw, O.substr(40, 8), U48);
    FFileKey = AESDecryptCBC(K, ZeroIV, OwnerEncryptedKey.substr(0, 32), false);
    return FFileKey.size() == 32;
  }
  if (ComputeKeyR5(Pw, U.substr(32, 8), "") == U.substr(0, 32)) {
    ByteString K = ComputeKeyR5(Pw, U.substr(40, 8), "");
    FFileKey = AESDecryptCBC(K, ZeroIV, UserEncryptedKey.substr(0, 32), false);
    return FFileKey.size() == 32;
  }
  return false;
}

bool TQDPDFStandardEncryption::CheckAuthentication(const ByteString& DocID, const ByteString& Password) {
  if (FRevision > 6) throw EPDFError(strPDFUnknownRevision);
  FAuthenticated = false;
  for (const ByteString& Pw : PDFPasswordCandidates(Password, FRevision)) {
    if (FRevision >= 5) {
      FAuthenticated = CheckPasswordR6(Pw);
    } else if (FRevision >= 2) {
      FAuthenticated = CheckUserPasswordR4(DocID, Pw) || CheckUserPasswordR4(DocID, ComputeOwnerPassword(Pw));
    }
    if (FAuthenticated) break;
  }
  return FAuthenticated;
}

ByteString TQDPDFStandardEncryption::DecryptStream(int ContentID, const ByteString& DocID, const ByteString& Password,
                                                   const ByteString& Value) {
  if (!FAuthenticated && !CheckAuthentication(DocID, Password)) throw EPDFPasswordError(strPDFPasswordNotValid);
  return Decrypt(DefaultCipher(), Value, {ContentID, 0});
}

ByteString TQDPDFStandardEncryption::Decrypt(TCipher Cipher, const ByteString& Value, TPDFRef Obj) const {
  if (Cipher == cNone || FFileKey.empty()) return Value;
  ByteString Key = FFileKey;
  if (Cipher != cAESV3) {
    // Object key: the file key with the object's number and generation.
    ByteString In = FFileKey;
    In += static_cast<char>(Obj.Num & 0xFF);
    In += static_cast<char>((Obj.Num >> 8) & 0xFF);
    In += static_cast<char>((Obj.Num >> 16) & 0xFF);
    In += static_cast<char>(Obj.Gen & 0xFF);
    In += static_cast<char>((Obj.Gen >> 8) & 0xFF);
    if (Cipher == cAESV2) In += "sAlT";
    Key = MD5Bytes(In).substr(0, std::min<size_t>(FFileKey.size() + 5, 16));
  }
  if (Cipher == cRC4) return RC4Bytes(Key, Value);
  // AES: the first block is the initialisation vector.
  if (Value.size() < 32) return Value.size() < 16 ? ByteString() : AESDecryptCBC(Key, Value.substr(0, 16), "", true);
  return AESDecryptCBC(Key, std::string_view(Value).substr(0, 16), std::string_view(Value).substr(16), true);
}

void TQDPDFStandardCryptFilter::Validate() {
  auto Check = [](TQDPDFCryptFilter& F) {
    if (F.Length % 8 != 0) throw EPDFError(Format(strPDFInvalidKeyLength, std::to_string(F.Length)));
    if (F.CFM != "None" && F.CFM != "V2" && F.CFM != "AESV2" && F.CFM != "AESV3")
      throw EPDFError(Format(strPDFInvalidMethod, "/" + F.CFM));
    if (F.AuthEvent != "DocOpen" && F.AuthEvent != "EFOpen")
      throw EPDFError(Format(strPDFInvalidEvent, F.AuthEvent.empty() ? "" : "/" + F.AuthEvent));
  };
  for (auto& [Name, F] : Filters) Check(F);
  auto It = Filters.find(StmF);
  if (It != Filters.end()) FCF = It->second;
  // The key length: AES-256 keys are 256 bits, AES-128 keys 128 bits; RC4
  // takes the crypt filter's length (or the dictionary's).
  if (FAlgorithm == 5) {
    FKeyLength = 256;
  } else {
    TCipher C = CipherOf(StmF) != cNone ? CipherOf(StmF) : CipherOf(StrF);
    if (C == cAESV2) FKeyLength = 128;
    else if (FCF.Length >= 40 && FCF.Length <= 128) FKeyLength = FCF.Length;
  }
}

TQDPDFStandardEncryption::TCipher TQDPDFStandardCryptFilter::CipherOf(const std::string& FilterName) const {
  if (FilterName == "Identity" || FilterName.empty()) return cNone;
  auto It = Filters.find(FilterName);
  if (It == Filters.end()) return cNone;
  const std::string& M = It->second.CFM;
  if (M == "V2") return cRC4;
  if (M == "AESV2") return cAESV2;
  if (M == "AESV3") return cAESV3;
  return cNone;
}

ByteString TQDPDFStandardCryptFilter::DecryptString(const ByteString& Data, TPDFRef Obj) {
  return Decrypt(CipherOf(StrF), Data, Obj);
}

ByteString TQDPDFStandardCryptFilter::DecryptStream(const ByteString& Data, TPDFRef Obj, const std::string& CryptFilter) {
  return Decrypt(CipherOf(CryptFilter.empty() ? StmF : CryptFilter), Data, Obj);
}

std::vector<ByteString> PDFPasswordCandidates(const ByteString& Password, int Revision) {
  std::vector<ByteString> R{Password};
  if (Revision < 5 && IsValidUtf8(Password)) {
    // Older revisions hash the password's bytes in PDFDocEncoding, which
    // agrees with Latin-1 for letters; hosts pass UTF-8.
    WideString W = Utf8ToWide(Password);
    ByteString Latin;
    bool Ok = true;
    for (char16_t C : W) {
      if (C > 0xFF) Ok = false;
      Latin.push_back(static_cast<char>(C & 0xFF));
    }
    if (Ok && Latin != Password) R.push_back(Latin);
  }
  return R;
}

std::unique_ptr<TQDPDFStandardEncryption> CreatePDFSecurityHandler(TPDFFile& File, const TPDFDict& E) {
  if (!File.Get(E, "Filter").IsName("Standard")) throw EPDFError(strPDFEncryptionNotSupported);
  int64_t V = File.Get(E, "V").AsInt(0);
  std::unique_ptr<TQDPDFStandardEncryption> H;
  TQDPDFStandardCryptFilter* CF = nullptr;
  if (V == 1 || V == 2) {
    H = std::make_unique<TQDPDFStandardAlgorithm12>();
  } else if (V == 3) {
    throw EPDFError(strPDFAlgorithm3);
  } else if (V == 4 || V == 5) {
    auto C = std::make_unique<TQDPDFStandardCryptFilter>();
    CF = C.get();
    H = std::move(C);
  } else {
    throw EPDFError(Format(strPDFUnknownAlgorithm, std::to_string(V)));
  }
  H->SetEnabled(true);
  H->SetAlgorithm(static_cast<int>(V));
  TPDFObject Length = File.Get(E, "Length");
  int64_t Bits = Length.IsNumber() ? Length.AsInt() : 40;
  H->SetKeyLength(Bits >= 40 && Bits <= 256 ? static_cast<int>(Bits) : 40);
  H->SetRevision(static_cast<int>(std::clamp<int64_t>(File.Get(E, "R").AsInt(0), 0, 1000)));
  H->SetOwnerPasswordHash(File.Get(E, "O").AsString());
  H->SetUserPasswordHash(File.Get(E, "U").AsString());
  H->OwnerEncryptedKey = File.Get(E, "OE").AsString();
  H->UserEncryptedKey = File.Get(E, "UE").AsString();
  H->SetPermissions(static_cast<uint32_t>(File.Get(E, "P").AsInt(0)));
  H->SetEncryptMetadata(File.Get(E, "EncryptMetadata").AsBool(true));
  if (H->Revision() > 6) throw EPDFError(strPDFUnknownRevision);
  if (CF) {
    TPDFObject Filters = File.Get(E, "CF");
    for (const auto& [Name, Value] : Filters.AsDict().Entries()) {
      TPDFObject D = File.Resolve(Value);
      TQDPDFCryptFilter F;
      TPDFObject M = File.Get(D.AsDict(), "CFM");
      if (M.IsName()) F.CFM = M.AsString();
      TPDFObject A = File.Get(D.AsDict(), "AuthEvent");
      if (A.IsName()) F.AuthEvent = A.AsString();
      int64_t L = File.Get(D.AsDict(), "Length").AsInt(0);
      // Writers give the length in bytes (16) or in bits (128).
      if (L > 0 && L <= 32) L *= 8;
      F.Length = static_cast<int>(std::clamp<int64_t>(L, -1, 4096));
      CF->Filters[Name] = F;
    }
    auto NameOf = [&](const char* Key, const char* Default) {
      TPDFObject N = File.Get(E, Key);
      return N.IsName() ? N.AsString() : std::string(Default);
    };
    CF->StmF = NameOf("StmF", "Identity");
    CF->StrF = NameOf("StrF", "Identity");
    CF->EFF = NameOf("EFF", CF->StmF.c_str());
    CF->Validate();
  }
  return H;
}

}  // namespace docsift
