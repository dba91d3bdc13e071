#include "framework/QDWUtils.h"

#include <charconv>
#include <clocale>
#include <cstdio>

namespace docsift {

double StrToFloatDef(std::string_view S, double Default) {
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
  if (S.empty()) return Default;
  std::string Text(S);
  const std::lconv* Conv = std::localeconv();
  char Separator = Conv && Conv->decimal_point && Conv->decimal_point[0] ? Conv->decimal_point[0] : '.';
  if (Separator != '.') {
    size_t P = Text.find(Separator);
    if (P != std::string::npos) Text[P] = '.';
  }
  const char* Begin = Text.data();
  if (*Begin == '+') ++Begin;
  double Value = 0;
  auto [End, Err] = std::from_chars(Begin, Text.data() + Text.size(), Value);
  if (Err != std::errc() || End != Text.data() + Text.size()) return Default;
  return Value;
}

bool IsZipArchiveData(std::string_view Data) { return Data.substr(0, 4) == std::string_view("PK\x03\x04", 4); }

bool FileIsZipArchive(const std::string& FileName) {
  std::FILE* F = std::fopen(FileName.c_str(), "rb");
  if (!F) return false;
  unsigned char Sig[8];
  size_t N = std::fread(Sig, 1, sizeof Sig, F);
  std::fclose(F);
  return IsZipArchiveData(std::string_view(reinterpret_cast<const char*>(Sig), N));
}

std::string DecodeBase64(std::string_view Text, TBase64Mode Mode) {
  std::string Out;
  Out.reserve(Text.size() * 3 / 4);
  uint32_t Acc = 0;
  int Bits = 0;
  for (char C : Text) {
    int V;
    if (C >= 'A' && C <= 'Z') V = C - 'A';
    else if (C >= 'a' && C <= 'z') V = C - 'a' + 26;
    else if (C >= '0' && C <= '9') V = C - '0' + 52;
    else if (C == '+' || C == '-') V = 62;
    else if (C == '/' || C == '_') V = 63;
    else if (C == ' ' || C == '\r' || C == '\n' || C == '\t') continue;
    else if (Mode == b64Strict) break;
    else {
      if (C == '=') Bits = 0, Acc = 0;  // padding ends a group
      continue;
    }
    Acc = (Acc << 6) | static_cast<uint32_t>(V);
    Bits += 6;
    if (Bits >= 8) {
      Bits -= 8;
      Out.push_back(static_cast<char>((Acc >> Bits) & 0xFF));
    }
  }
  return Out;
}

}  // namespace docsift
