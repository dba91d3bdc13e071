#include "extract/SafeName.h"

namespace docsift {

namespace {

constexpr size_t kMaxSegment = 200;
constexpr int kMaxSegments = 32;

bool IsDeviceName(const std::string& Name) {
  std::string Base = Name.substr(0, Name.find('.'));
  while (!Base.empty() && Base.back() == ' ') Base.pop_back();
  for (char& C : Base) C = static_cast<char>(C >= 'a' && C <= 'z' ? C - 32 : C);
  if (Base == "CON" || Base == "PRN" || Base == "AUX" || Base == "NUL" || Base == "CONIN$" || Base == "CONOUT$")
    return true;
  return Base.size() == 4 && (Base.compare(0, 3, "COM") == 0 || Base.compare(0, 3, "LPT") == 0) && Base[3] >= '0' &&
         Base[3] <= '9';
}

}  // namespace

std::string NumberedName(const std::string& Name, int N) {
  size_t Dot = Name.rfind('.');
  if (Dot == std::string::npos || Dot == 0) return Name + " (" + std::to_string(N) + ")";
  return Name.substr(0, Dot) + " (" + std::to_string(N) + ")" + Name.substr(Dot);
}

std::vector<std::string> SafePathSegments(const std::string& Name) {
  std::vector<std::string> Out;
  std::string Cur;
  auto Push = [&] {
    std::string S = SafeFileName(Cur);
    Cur.clear();
    if (S.empty()) return;
    if (static_cast<int>(Out.size()) < kMaxSegments) Out.push_back(S);
    else Out.back() += "_" + S;  // deeper names are joined into the last folder
    if (Out.back().size() > kMaxSegment) Out.back() = SafeFileName(Out.back());
  };
  for (char C : Name) {
    if (C == '/' || C == '\\') Push();
    else Cur.push_back(C);
  }
  Push();
  if (Out.empty()) Out.push_back("unnamed");
  return Out;
}

std::string SafeFileName(const std::string& Segment) {
  std::string S;
  for (char C : Segment) {
    unsigned char U = static_cast<unsigned char>(C);
    if (U == 0) continue;
    if (U < 0x20 || U == 0x7F || C == ':' || C == '*' || C == '?' || C == '"' || C == '<' || C == '>' || C == '|' ||
        C == '/' || C == '\\')
      S.push_back('_');
    else
      S.push_back(C);
  }
  while (!S.empty() && (S.back() == '.' || S.back() == ' ')) S.pop_back();
  while (!S.empty() && S.front() == ' ') S.erase(0, 1);
  if (S.empty() || S == "." || S == "..") return {};
  if (IsDeviceName(S)) S = "_" + S;
  if (S.size() > kMaxSegment) {
    size_t Dot = S.rfind('.');
    std::string Ext = Dot != std::string::npos && S.size() - Dot <= 16 ? S.substr(Dot) : std::string();
    size_t Keep = kMaxSegment - Ext.size();
    // Cut at a character boundary (not inside a UTF-8 sequence).
    while (Keep > 0 && (static_cast<unsigned char>(S[Keep]) & 0xC0) == 0x80) --Keep;
    S = S.substr(0, Keep) + Ext;
  }
  return S;
}

}  // namespace docsift
