#include "support/MailBuilder.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <zlib.h>

namespace docsift::test {

std::string Base64(const std::string& Data) {
  static const char* T = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string Out;
  size_t Line = 0;
  for (size_t I = 0; I < Data.size(); I += 3) {
    uint32_t V = static_cast<uint8_t>(Data[I]) << 16;
    if (I + 1 < Data.size()) V |= static_cast<uint8_t>(Data[I + 1]) << 8;
    if (I + 2 < Data.size()) V |= static_cast<uint8_t>(Data[I + 2]);
    Out.push_back(T[V >> 18]);
    Out.push_back(T[(V >> 12) & 63]);
    Out.push_back(I + 1 < Data.size() ? T[(V >> 6) & 63] : '=');
    Out.push_back(I + 2 < Data.size() ? T[V & 63] : '=');
    if ((Line += 4) >= 76) {
      Out += "\r\n";
      Line = 0;
    }
  }
  return Out;
}

namespace {

std::string QuotedPrintable(const std::string& Data) {
  std::string Out;
  size_t Line = 0;
  for (unsigned char C : Data) {
    std::string Piece;
    if (C == '\n') {
      Out += "\r\n";
      Line = 0;
      continue;
    }
    if (C == '=' || C >= 127 || (C < 32 && C != '\t')) {
      char B[4];
      std::snprintf(B, sizeof B, "=%02X", C);
      Piece = B;
    } else {
      Piece = std::string(1, static_cast<char>(C));
    }
    if (Line + Piece.size() > 72) {
      Out += "=\r\n";
      Line = 0;
    }
    Out += Piece;
    Line += Piece.size();
  }
  return Out;
}

std::string BoundaryOf(const std::string& ContentType) {
  size_t P = ContentType.find("boundary=");
  if (P == std::string::npos) return {};
  std::string B = ContentType.substr(P + 9);
  if (!B.empty() && B[0] == '"') B = B.substr(1, B.find('"', 1) - 1);
  return B.substr(0, B.find(';'));
}

}  // namespace

std::string BuildMailPart(const TMailPart& Part) {
  std::string Out = "Content-Type: " + Part.ContentType + "\r\n";
  if (!Part.Encoding.empty()) Out += "Content-Transfer-Encoding: " + Part.Encoding + "\r\n";
  if (!Part.Disposition.empty()) Out += "Content-Disposition: " + Part.Disposition + "\r\n";
  Out += "\r\n";
  if (!Part.Parts.empty()) {
    std::string B = BoundaryOf(Part.ContentType);
    Out += "This is a multi-part message in MIME format.\r\n";
    for (const TMailPart& P : Part.Parts) Out += "--" + B + "\r\n" + BuildMailPart(P) + "\r\n";
    Out += "--" + B + "--\r\n";
    return Out;
  }
  if (Part.Encoding == "base64") Out += Base64(Part.Content);
  else if (Part.Encoding == "quoted-printable") Out += QuotedPrintable(Part.Content);
  else Out += Part.Content;
  return Out;
}

std::string TMailBuilder::Build() const {
  std::string Out;
  for (const auto& H : Headers) Out += H.first + ": " + H.second + "\r\n";
  return Out + BuildMailPart(Body);
}

std::string BuildTar(const std::vector<std::pair<std::string, std::string>>& Members) {
  std::string Out;
  for (const auto& [Name, Data] : Members) {
    char H[512] = {};
    std::strncpy(H, Name.c_str(), 99);
    std::memcpy(H + 100, "0000644", 7);
    std::memcpy(H + 108, "0000000", 7);
    std::memcpy(H + 116, "0000000", 7);
    std::snprintf(H + 124, 12, "%011lo", static_cast<unsigned long>(Data.size()));
    std::memcpy(H + 136, "00000000000", 11);
    H[156] = '0';
    std::memcpy(H + 257, "ustar", 6);
    std::memcpy(H + 263, "00", 2);
    std::memset(H + 148, ' ', 8);
    unsigned Sum = 0;
    for (unsigned char C : H) Sum += C;
    std::snprintf(H + 148, 8, "%06o", Sum);
    H[155] = ' ';
    Out.append(H, 512);
    Out += Data;
    Out.append((512 - Data.size() % 512) % 512, '\0');
  }
  Out.append(1024, '\0');
  return Out;
}

std::string Gzip(const std::string& Data) {
  z_stream Z{};
  if (deflateInit2(&Z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string Out(deflateBound(&Z, Data.size()) + 64, '\0');
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
  Z.avail_in = static_cast<uInt>(Data.size());
  Z.next_out = reinterpret_cast<Bytef*>(Out.data());
  Z.avail_out = static_cast<uInt>(Out.size());
  deflate(&Z, Z_FINISH);
  Out.resize(Z.total_out);
  deflateEnd(&Z);
  return Out;
}

}  // namespace docsift::test
