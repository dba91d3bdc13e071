#include "pdf/PDFCMap.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/Unicode.h"

namespace docsift {

namespace {

// Limits against hostile CMaps: a range never expands into more entries
// than this, and a section holds at most this many tokens.
constexpr uint32_t kMaxArrayRange = 65536;

enum class TTokKind { tkHex, tkName, tkNumber, tkString, tkArrayOpen, tkArrayClose, tkKeyword, tkOther };

struct TTok {
  TTokKind Kind;
  std::string_view Raw;  // name / keyword / number text, or the hex digits, or string body
};

bool IsWhite(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\f' || C == '\0'; }
bool IsDelim(char C) {
  return C == '(' || C == ')' || C == '<' || C == '>' || C == '[' || C == ']' || C == '{' || C == '}' || C == '/' ||
         C == '%';
}

class TLexer {
public:
  explicit TLexer(std::string_view D) : FData(D) {}
  bool Next(TTok& T) {
    for (;;) {
      while (FPos < FData.size() && IsWhite(FData[FPos])) ++FPos;
      if (FPos >= FData.size()) return false;
      if (FData[FPos] == '%') {
        while (FPos < FData.size() && FData[FPos] != '\n' && FData[FPos] != '\r') ++FPos;
        continue;
      }
      break;
    }
    char C = FData[FPos];
    size_t Start = FPos;
    if (C == '<') {
      if (FPos + 1 < FData.size() && FData[FPos + 1] == '<') {
        FPos += 2;
        T = {TTokKind::tkOther, FData.substr(Start, 2)};
        return true;
      }
      size_t End = FData.find('>', FPos + 1);
      if (End == std::string_view::npos) End = FData.size();
      T = {TTokKind::tkHex, FData.substr(FPos + 1, End - FPos - 1)};
      FPos = std::min(End + 1, FData.size());
      return true;
    }
    if (C == '>') {
      FPos += (FPos + 1 < FData.size() && FData[FPos + 1] == '>') ? 2 : 1;
      T = {TTokKind::tkOther, FData.substr(Start, FPos - Start)};
      return true;
    }
    if (C == '[' || C == ']') {
      ++FPos;
      T = {C == '[' ? TTokKind::tkArrayOpen : TTokKind::tkArrayClose, FData.substr(Start, 1)};
      return true;
    }
    if (C == '(') {
      int Depth = 1;
      size_t P = FPos + 1;
      while (P < FData.size() && Depth > 0) {
        if (FData[P] == '\\') {
          P += 2;
          continue;
        }
        if (FData[P] == '(') ++Depth;
        if (FData[P] == ')') --Depth;
        ++P;
      }
      P = std::min(P, FData.size());
      size_t BodyEnd = (Depth == 0) ? P - 1 : P;
      T = {TTokKind::tkString, FData.substr(FPos + 1, BodyEnd - FPos - 1)};
      FPos = P;
      return true;
    }
    if (C == '{' || C == '}' || C == ')') {
      ++FPos;
      T = {TTokKind::tkOther, FData.substr(Start, 1)};
      return true;
    }
    if (C == '/') {
      ++FPos;
      while (FPos < FData.size() && !IsWhite(FData[FPos]) && !IsDelim(FData[FPos])) ++FPos;
      T = {TTokKind::tkName, FData.substr(Start + 1, FPos - Start - 1)};
      return true;
    }
    while (FPos < FData.size() && !IsWhite(FData[FPos]) && !IsDelim(FData[FPos])) ++FPos;
    std::string_view W = FData.substr(Start, FPos - Start);
    bool Num = !W.empty();
    for (char D : W)
      if (!((D >= '0' && D <= '9') || D == '-' || D == '+' || D == '.')) Num = false;
    T = {Num ? TTokKind::tkNumber : TTokKind::tkKeyword, W};
    return true;
  }

private:
  std::string_view FData;
  size_t FPos = 0;
};

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// Hex digits to bytes (blanks skipped; an odd last digit counts as D0).
std::string HexBytes(std::string_view Hex) {
  std::string Out;
  int Hi = -1;
  for (char C : Hex) {
    int V = HexValue(C);
    if (V < 0) continue;
    if (Hi < 0) {
      Hi = V;
    } else {
      Out.push_back(static_cast<char>(Hi * 16 + V));
      Hi = -1;
    }
  }
  if (Hi >= 0) Out.push_back(static_cast<char>(Hi * 16));
  return Out;
}

uint32_t BytesValue(std::string_view B) {
  uint32_t V = 0;
  for (size_t I = 0; I < B.size() && I < 4; ++I) V = (V << 8) | static_cast<uint8_t>(B[I]);
  return V;
}

// A destination as UTF-16 units (UTF-16BE bytes; an odd byte stands alone).
std::u16string Utf16BE(std::string_view B) {
  std::u16string Out;
  if (B.size() == 1) {
    Out.push_back(static_cast<uint8_t>(B[0]));
    return Out;
  }
  for (size_t I = 0; I + 1 < B.size(); I += 2)
    Out.push_back(static_cast<char16_t>((static_cast<uint8_t>(B[I]) << 8) | static_cast<uint8_t>(B[I + 1])));
  return Out;
}

bool ParseUInt(std::string_view S, uint32_t& V) {
  V = 0;
  if (S.empty()) return false;
  for (char C : S) {
    if (C < '0' || C > '9') return false;
    V = V * 10 + static_cast<uint32_t>(C - '0');
    if (V > 0x7FFFFFFF) return false;
  }
  return true;
}

void AppendCodePoint(WideString& Out, uint32_t CP) {
  if (CP <= 0x10FFFF) AppendUtf16(Out, CP);
}

}  // namespace

TQDPDFCMap::TTextRef TQDPDFCMap::Store(std::u16string_view Text) {
  TTextRef R{static_cast<uint32_t>(FPool.size()), static_cast<uint32_t>(Text.size())};
  FPool.append(Text);
  return R;
}

void TQDPDFCMap::AddCodespace(std::string_view Low, std::string_view High) {
  if (Low.empty() || Low.size() != High.size() || Low.size() > 4) return;
  TCodespace C{};
  C.Length = static_cast<uint8_t>(Low.size());
  for (size_t I = 0; I < Low.size(); ++I) {
    C.Low[I] = static_cast<uint8_t>(Low[I]);
    C.High[I] = static_cast<uint8_t>(High[I]);
  }
  FCodespace.push_back(C);
}

void TQDPDFCMap::Parse(std::string_view Data, const TCMapResolver& Resolver) {
  ParseTokens(Data, Resolver);
  Finish();
}

void TQDPDFCMap::ParseTokens(std::string_view Data, const TCMapResolver& Resolver) {
  TLexer Lex(Data);
  TTok T;
  TTok Prev{TTokKind::tkOther, {}}, Prev2{TTokKind::tkOther, {}};
  std::vector<TTok> Sec;
  while (Lex.Next(T)) {
    if (T.Kind == TTokKind::tkKeyword) {
      std::string_view K = T.Raw;
      std::string_view End;
      int Group = 0;
      if (K == "begincodespacerange") End = "endcodespacerange", Group = 2;
      else if (K == "beginbfchar") End = "endbfchar", Group = 2;
      else if (K == "beginbfrange") End = "endbfrange", Group = 3;
      else if (K == "begincidchar") End = "endcidchar", Group = 2;
      else if (K == "begincidrange") End = "endcidrange", Group = 3;
      else if (K == "beginnotdefchar") End = "endnotdefchar", Group = 0;
      else if (K == "beginnotdefrange") End = "endnotdefrange", Group = 0;
      if (!End.empty()) {
        // Collect the section's operands; a bfrange array counts as one.
        Sec.clear();
        std::vector<TTok> Arr;
        bool InArray = false;
        size_t ArrStart = 0;
        std::vector<std::pair<size_t, std::vector<TTok>>> Arrays;
        TTok S;
        while (Lex.Next(S)) {
          if (S.Kind == TTokKind::tkKeyword && S.Raw == End) break;
          if (S.Kind == TTokKind::tkKeyword && S.Raw.substr(0, 5) == "begin") break;  // unterminated section
          if (S.Kind == TTokKind::tkArrayOpen) {
            InArray = true;
            Arr.clear();
            ArrStart = Sec.size();
            continue;
          }
          if (S.Kind == TTokKind::tkArrayClose) {
            if (InArray) {
              Arrays.emplace_back(ArrStart, Arr);
              Sec.push_back({TTokKind::tkArrayOpen, {}});
            }
            InArray = false;
            continue;
          }
          if (InArray) {
            if (Arr.size() < kMaxArrayRange) Arr.push_back(S);
          } else {
            Sec.push_back(S);
          }
        }
        size_t ArrIdx = 0;
        for (size_t I = 0; Group > 0 && I + Group <= Sec.size(); I += Group) {
          const TTok& A = Sec[I];
          const TTok& B = Sec[I + 1];
          if (K == "begincodespacerange") {
            if (A.Kind == TTokKind::tkHex && B.Kind == TTokKind::tkHex) AddCodespace(HexBytes(A.Raw), HexBytes(B.Raw));
          } else if (K == "beginbfchar") {
            if (A.Kind != TTokKind::tkHex) continue;
            uint32_t Code = BytesValue(HexBytes(A.Raw));
            if (B.Kind == TTokKind::tkHex) {
              FChars[Code] = Store(Utf16BE(HexBytes(B.Raw)));
            } else if (B.Kind == TTokKind::tkString) {
              FChars[Code] = Store(CodePageToWide(B.Raw, 1252));
            }
          } else if (K == "beginbfrange") {
            const TTok& C = Sec[I + 2];
            if (A.Kind != TTokKind::tkHex || B.Kind != TTokKind::tkHex) {
              if (C.Kind == TTokKind::tkArrayOpen) ++ArrIdx;
              continue;
            }
            uint32_t Lo = BytesValue(HexBytes(A.Raw)), Hi = BytesValue(HexBytes(B.Raw));
            if (C.Kind == TTokKind::tkArrayOpen) {
              // Find the array that belongs to this slot.
              while (ArrIdx < Arrays.size() && Arrays[ArrIdx].first < I + 2) ++ArrIdx;
              if (ArrIdx < Arrays.size() && Arrays[ArrIdx].first == I + 2) {
                const auto& Items = Arrays[ArrIdx].second;
                for (uint32_t K2 = 0; Lo <= Hi && K2 < Items.size() && K2 <= Hi - Lo; ++K2)
                  if (Items[K2].Kind == TTokKind::tkHex) FChars[Lo + K2] = Store(Utf16BE(HexBytes(Items[K2].Raw)));
                ++ArrIdx;
              }
            } else if (C.Kind == TTokKind::tkHex && Lo <= Hi) {
              std::u16string Dst = Utf16BE(HexBytes(C.Raw));
              if (!Dst.empty()) FRanges.push_back({Lo, Hi, Store(Dst)});
            }
          } else if (K == "begincidchar") {
            uint32_t CID;
            if (A.Kind == TTokKind::tkHex && ParseUInt(B.Raw, CID)) FCIDChars[BytesValue(HexBytes(A.Raw))] = CID;
          } else if (K == "begincidrange") {
            uint32_t CID;
            if (A.Kind == TTokKind::tkHex && B.Kind == TTokKind::tkHex && ParseUInt(Sec[I + 2].Raw, CID)) {
              uint32_t Lo = BytesValue(HexBytes(A.Raw)), Hi = BytesValue(HexBytes(B.Raw));
              if (Lo <= Hi) FCIDRanges.push_back({Lo, Hi, CID});
            }
          }
        }
        Prev = Prev2 = {TTokKind::tkOther, {}};
        continue;
      }
      if (K == "usecmap" && Prev.Kind == TTokKind::tkName && Resolver && !FParent) {
        FParent = Resolver(Prev.Raw);
      } else if (K == "def" && Prev2.Kind == TTokKind::tkName && Prev2.Raw == "WMode") {
        FVertical = Prev.Raw == "1";
      }
    }
    Prev2 = Prev;
    Prev = T;
  }
}

void TQDPDFCMap::Finish() {
  std::stable_sort(FRanges.begin(), FRanges.end(), [](const TRange& A, const TRange& B) { return A.Low < B.Low; });
  std::stable_sort(FCIDRanges.begin(), FCIDRanges.end(),
                   [](const TCIDRange& A, const TCIDRange& B) { return A.Low < B.Low; });
}

bool TQDPDFCMap::HasUnicode() const {
  switch (FKind) {
    case TKind::kUCS2: case TKind::kUTF16: case TKind::kUTF8: case TKind::kUTF32: case TKind::kCodePage: return true;
    default: break;
  }
  return !FChars.empty() || !FRanges.empty() || (FParent && FParent->HasUnicode());
}

size_t TQDPDFCMap::NextCode(std::string_view S, size_t Pos, uint32_t& Code) const {
  Code = 0;
  if (Pos >= S.size()) return 0;
  size_t Avail = S.size() - Pos;
  auto Take = [&](size_t N) {
    N = std::max<size_t>(1, std::min(N, Avail));
    Code = BytesValue(S.substr(Pos, N));
    return N;
  };
  auto Byte = [&](size_t I) { return static_cast<uint8_t>(S[Pos + I]); };
  switch (FKind) {
    case TKind::kIdentity: case TKind::kUCS2: return Take(2);
    case TKind::kUTF32: return Take(4);
    case TKind::kUTF16: {
      uint8_t B = Byte(0);
      return Take(B >= 0xD8 && B <= 0xDB ? 4 : 2);
    }
    case TKind::kUTF8: {
      uint8_t B = Byte(0);
      return Take(B < 0xC0 ? 1 : B < 0xE0 ? 2 : B < 0xF0 ? 3 : 4);
    }
    case TKind::kCodePage: {
      uint8_t B = Byte(0);
      bool Lead = FCodePage == 932 ? ((B >= 0x81 && B <= 0x9F) || (B >= 0xE0 && B <= 0xFC)) : (B >= 0x81 && B <= 0xFE);
      return Take(Lead ? 2 : 1);
    }
    case TKind::kEmbedded: break;
  }
  const std::vector<TCodespace>* Spaces = &FCodespace;
  if (Spaces->empty() && FParent) return FParent->NextCode(S, Pos, Code);
  if (Spaces->empty()) return Take(1);
  size_t Shortest = 4;
  for (size_t N = 1; N <= 4; ++N) {
    for (const TCodespace& C : *Spaces) {
      if (C.Length != N) continue;
      Shortest = std::min<size_t>(Shortest, N);
      if (N > Avail) continue;
      bool Match = true;
      for (size_t I = 0; I < N && Match; ++I) Match = Byte(I) >= C.Low[I] && Byte(I) <= C.High[I];
      if (Match) return Take(N);
    }
  }
  return Take(Shortest);
}

bool TQDPDFCMap::ToUnicode(uint32_t Code, size_t Length, WideString& Out) const {
  switch (FKind) {
    case TKind::kUCS2:
      Out.push_back(static_cast<char16_t>(Code));
      return true;
    case TKind::kUTF16:
      if (Length == 4) {
        Out.push_back(static_cast<char16_t>(Code >> 16));
        Out.push_back(static_cast<char16_t>(Code & 0xFFFF));
      } else {
        Out.push_back(static_cast<char16_t>(Code));
      }
      return true;
    case TKind::kUTF32:
      AppendCodePoint(Out, Code);
      return true;
    case TKind::kUTF8: {
      std::string B;
      for (size_t I = Length; I-- > 0;) B.push_back(static_cast<char>((Code >> (8 * I)) & 0xFF));
      Out += Utf8ToWide(B);
      return true;
    }
    case TKind::kCodePage: {
      auto It = FCodePageCache.find(Code | (static_cast<uint32_t>(Length) << 24));
      if (It == FCodePageCache.end()) {
        std::string B;
        for (size_t I = Length; I-- > 0;) B.push_back(static_cast<char>((Code >> (8 * I)) & 0xFF));
        It = FCodePageCache.emplace(Code | (static_cast<uint32_t>(Length) << 24), CodePageToWide(B, FCodePage)).first;
      }
      Out += It->second;
      return true;
    }
    case TKind::kIdentity: return false;
    case TKind::kEmbedded: break;
  }
  auto It = FChars.find(Code);
  if (It != FChars.end()) {
    Out.append(FPool, It->second.Start, It->second.Length);
    return true;
  }
  if (!FRanges.empty()) {
    auto Up = std::upper_bound(FRanges.begin(), FRanges.end(), Code,
                               [](uint32_t C, const TRange& R) { return C < R.Low; });
    // Ranges may overlap in damaged CMaps: look back a few entries.
    for (int Back = 0; Back < 8 && Up != FRanges.begin(); ++Back) {
      --Up;
      if (Code >= Up->Low && Code <= Up->High) {
        size_t Start = Out.size();
        Out.append(FPool, Up->Base.Start, Up->Base.Length);
        uint32_t Last = static_cast<uint32_t>(Out.back()) + (Code - Up->Low);
        if (Last > 0xFFFF && Out.size() - Start == 1) {
          Out.pop_back();
          AppendCodePoint(Out, Last);
        } else {
          Out.back() = static_cast<char16_t>(Last);
        }
        return true;
      }
    }
  }
  return FParent && FParent->ToUnicode(Code, Length, Out);
}

bool TQDPDFCMap::ToCID(uint32_t Code, size_t Length, uint32_t& CID) const {
  if (FKind == TKind::kIdentity) {
    CID = Code;
    return true;
  }
  if (FKind != TKind::kEmbedded) return false;
  auto It = FCIDChars.find(Code);
  if (It != FCIDChars.end()) {
    CID = It->second;
    return true;
  }
  if (!FCIDRanges.empty()) {
    auto Up = std::upper_bound(FCIDRanges.begin(), FCIDRanges.end(), Code,
                               [](uint32_t C, const TCIDRange& R) { return C < R.Low; });
    for (int Back = 0; Back < 8 && Up != FCIDRanges.begin(); ++Back) {
      --Up;
      if (Code >= Up->Low && Code <= Up->High) {
        CID = Up->CID + (Code - Up->Low);
        return true;
      }
    }
  }
  return FParent && FParent->ToCID(Code, Length, CID);
}

bool TQDPDFCMap::FindCodeFor(char16_t U, uint32_t& Code) const {
  bool Found = false;
  for (const auto& [K, Ref] : FChars) {
    if (Ref.Length == 1 && FPool[Ref.Start] == U && (!Found || K < Code)) {
      Code = K;
      Found = true;
    }
  }
  if (Found) return true;
  for (const TRange& R : FRanges) {
    if (R.Base.Length != 1) continue;
    char16_t First = FPool[R.Base.Start];
    if (U >= First && static_cast<uint32_t>(U - First) <= R.High - R.Low) {
      Code = R.Low + (U - First);
      return true;
    }
  }
  return FParent && FParent->FindCodeFor(U, Code);
}

std::shared_ptr<const TQDPDFCMap> TQDPDFCMap::Predefined(std::string_view Name) {
  if (!Name.empty() && Name[0] == '/') Name.remove_prefix(1);
  auto M = std::make_shared<TQDPDFCMap>();
  M->FVertical = Name.size() > 2 && Name.substr(Name.size() - 2) == "-V";
  auto Has = [&](std::string_view P) { return Name.find(P) != std::string_view::npos; };
  if (Name == "Identity-H" || Name == "Identity-V") {
    M->FKind = TKind::kIdentity;
  } else if (Name.substr(0, 3) == "Uni") {
    if (Has("-UCS2-")) M->FKind = TKind::kUCS2;
    else if (Has("-UTF16-")) M->FKind = TKind::kUTF16;
    else if (Has("-UTF8-")) M->FKind = TKind::kUTF8;
    else if (Has("-UTF32-")) M->FKind = TKind::kUTF32;
    else return nullptr;
  } else if (Has("RKSJ")) {
    M->FKind = TKind::kCodePage, M->FCodePage = 932;
  } else if (Name.substr(0, 2) == "GB") {
    M->FKind = TKind::kCodePage, M->FCodePage = 936;
  } else if (Has("B5")) {
    M->FKind = TKind::kCodePage, M->FCodePage = 950;
  } else if (Name.substr(0, 3) == "KSC") {
    M->FKind = TKind::kCodePage, M->FCodePage = 949;
  } else {
    return nullptr;
  }
  return M;
}

}  // namespace docsift
