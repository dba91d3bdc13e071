#include "support/MailBuilder.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <zlib.h>

#if __has_include(<archive.h>)
#include <archive.h>
#include <archive_entry.h>
#define DOCSIFT_TEST_LIBARCHIVE 1
#endif

#include "support/CompoundFileBuilder.h"
#include "support/TestSupport.h"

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

namespace {

// Members written by libarchive in a format ("raw" takes one member) with a
// filter ("" for none).
std::string WriteArchive(const std::string& Format, const std::string& Filter,
                         const std::vector<std::pair<std::string, std::string>>& Members) {
#ifdef DOCSIFT_TEST_LIBARCHIVE
  size_t Size = 1 << 16;
  for (const auto& M : Members) Size += 2 * M.second.size() + 1024;
  std::string Out(Size, '\0');
  size_t Used = 0;
  archive* A = archive_write_new();
  bool Ok = archive_write_set_format_by_name(A, Format.c_str()) == ARCHIVE_OK &&
            (Filter.empty() || archive_write_add_filter_by_name(A, Filter.c_str()) == ARCHIVE_OK) &&
            archive_write_set_bytes_in_last_block(A, 1) == ARCHIVE_OK &&
            archive_write_open_memory(A, Out.data(), Out.size(), &Used) == ARCHIVE_OK;
  for (const auto& [Name, Data] : Members) {
    if (!Ok) break;
    archive_entry* E = archive_entry_new();
    archive_entry_set_pathname(E, Name.c_str());
    archive_entry_set_size(E, static_cast<la_int64_t>(Data.size()));
    archive_entry_set_filetype(E, AE_IFREG);
    archive_entry_set_perm(E, 0644);
    Ok = archive_write_header(A, E) == ARCHIVE_OK &&
         archive_write_data(A, Data.data(), Data.size()) == static_cast<la_ssize_t>(Data.size());
    archive_entry_free(E);
  }
  Ok = archive_write_close(A) == ARCHIVE_OK && Ok;
  archive_write_free(A);
  if (!Ok) throw std::runtime_error("libarchive could not write a " + Format + " " + Filter + " test file");
  Out.resize(Used);
  return Out;
#else
  (void)Format, (void)Filter, (void)Members;
  return {};
#endif
}

}  // namespace

std::string Compress(const std::string& Data, const std::string& Filter) {
  return WriteArchive("raw", Filter, {{"data", Data}});
}

std::string Build7z(const std::vector<std::pair<std::string, std::string>>& Members) {
  return WriteArchive("7zip", "", Members);
}

std::string Utf16(const std::u16string& S) {
  TBytes B;
  for (char16_t C : S) B.U16LE(C);
  return B.Data;
}

// Compressed RTF of literal bytes only (control bytes of zero), ended by
// the end mark: a reference to the write position.
std::string CompressRtfLiterals(const std::string& Rtf) {
  std::string Body;
  size_t Write = 207;
  size_t I = 0;
  for (;;) {
    uint8_t Control = 0;
    std::string Group;
    bool Ended = false;
    for (int Bit = 0; Bit < 8; ++Bit) {
      if (I < Rtf.size()) {
        Group.push_back(Rtf[I++]);
        ++Write;
      } else {
        Control |= static_cast<uint8_t>(1 << Bit);
        uint16_t Ref = static_cast<uint16_t>((Write % 4096) << 4);
        Group.push_back(static_cast<char>(Ref >> 8));
        Group.push_back(static_cast<char>(Ref & 0xFF));
        Ended = true;
        break;
      }
    }
    Body.push_back(static_cast<char>(Control));
    Body += Group;
    if (Ended) break;
  }
  TBytes H;
  H.U32LE(static_cast<uint32_t>(Body.size() + 12)).U32LE(static_cast<uint32_t>(Rtf.size())).U32LE(0x75465A4C).U32LE(0);
  return H.Data + Body;
}

std::string MsgProperties(size_t Header, const std::vector<std::pair<uint32_t, uint64_t>>& Fixed) {
  TBytes B;
  B.Zeros(Header);
  for (const auto& [Tag, Value] : Fixed) B.U32LE(Tag).U32LE(6).U64LE(Value);
  return B.Data;
}

std::string OutlookMessage(const std::u16string& Subject, const std::u16string& Body) {
  TCompoundFileBuilder B;
  B.AddStream("__properties_version1.0", MsgProperties(32, {}));
  B.AddStorage("__nameid_version1.0");
  B.AddStream("__substg1.0_0037001F", Utf16(Subject));
  B.AddStream("__substg1.0_1000001F", Utf16(Body));
  return B.Build().Data;
}

}  // namespace docsift::test
