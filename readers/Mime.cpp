#include "readers/Mime.h"

#include "framework/QDWUtils.h"

#include <algorithm>

namespace docsift::mime {

namespace {

char LowerChar(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C + 32) : C; }

std::string Lower(std::string_view S) {
  std::string R(S);
  for (char& C : R) C = LowerChar(C);
  return R;
}

bool IsWsp(char C) { return C == ' ' || C == '\t'; }

std::string_view Trim(std::string_view S) {
  while (!S.empty() && (IsWsp(S.front()) || S.front() == '\r' || S.front() == '\n')) S.remove_prefix(1);
  while (!S.empty() && (IsWsp(S.back()) || S.back() == '\r' || S.back() == '\n')) S.remove_suffix(1);
  return S;
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  C = LowerChar(C);
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// One line of S from Pos (without its CR LF); Pos moves past the line end.
std::string_view NextLine(std::string_view S, size_t& Pos) {
  size_t End = S.find('\n', Pos);
  std::string_view Line = S.substr(Pos, End == std::string_view::npos ? std::string_view::npos : End - Pos);
  Pos = End == std::string_view::npos ? S.size() : End + 1;
  if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
  return Line;
}

bool IsHeaderName(std::string_view Name) {
  if (Name.empty() || Name.size() > 76) return false;
  for (char C : Name)
    if (C <= 32 || C >= 127 || C == ':') return false;
  return true;
}

// RFC 2231 value: charset'language'percent-encoded.
std::string DecodeExtended(std::string_view V, bool First, std::string& Charset) {
  if (First) {
    size_t A = V.find('\'');
    size_t B = A == std::string_view::npos ? A : V.find('\'', A + 1);
    if (B != std::string_view::npos) {
      Charset = std::string(V.substr(0, A));
      V = V.substr(B + 1);
    }
  }
  std::string Out;
  for (size_t I = 0; I < V.size(); ++I) {
    if (V[I] == '%' && I + 2 < V.size() && HexValue(V[I + 1]) >= 0 && HexValue(V[I + 2]) >= 0) {
      Out.push_back(static_cast<char>(HexValue(V[I + 1]) * 16 + HexValue(V[I + 2])));
      I += 2;
    } else {
      Out.push_back(V[I]);
    }
  }
  return Out;
}

std::string ToUtf8(std::string_view Bytes, std::string_view Charset) { return WideToUtf8(DecodeCharset(Bytes, Charset)); }

}  // namespace

std::string_view THeaders::Get(std::string_view Name) const {
  for (const auto& F : Fields)
    if (F.first == Name) return F.second;
  return {};
}

THeaders ParseHeaders(std::string_view Entity, std::string_view& Body) {
  THeaders H;
  size_t Pos = 0;
  if (Entity.substr(0, 5) == "From ") NextLine(Entity, Pos);
  constexpr size_t kMaxFields = 10000;
  size_t Start = Pos;
  while (Pos < Entity.size()) {
    size_t LineStart = Pos;
    std::string_view Line = NextLine(Entity, Pos);
    if (Line.empty()) {
      Body = Entity.substr(Pos);
      return H;
    }
    if (IsWsp(Line.front()) && !H.Fields.empty()) {
      std::string& V = H.Fields.back().second;
      if (V.size() < (1u << 20)) V.append(Line);
      continue;
    }
    size_t Colon = Line.find(':');
    if (Colon == std::string_view::npos || !IsHeaderName(Trim(Line.substr(0, Colon)))) {
      // Not a header: the body starts here (no blank line in between).
      if (LineStart == Start) H.Fields.clear();
      Body = Entity.substr(LineStart);
      return H;
    }
    if (H.Fields.size() < kMaxFields) H.Fields.emplace_back(Lower(Trim(Line.substr(0, Colon))), std::string(Trim(Line.substr(Colon + 1))));
  }
  Body = {};
  return H;
}

std::string_view TFieldValue::Param(std::string_view Name) const {
  for (const auto& P : Params)
    if (P.first == Name) return P.second;
  return {};
}

TFieldValue ParseFieldValue(std::string_view Raw) {
  TFieldValue R;
  size_t Semi = Raw.find(';');
  R.Value = Lower(Trim(Raw.substr(0, Semi)));
  // name*N*=... pieces, joined in order of N.
  struct TPiece {
    std::string Name;
    int Index;
    bool Extended;
    std::string Value;
  };
  std::vector<TPiece> Pieces;
  size_t I = Semi == std::string_view::npos ? Raw.size() : Semi + 1;
  while (I < Raw.size() && Pieces.size() < 256) {
    while (I < Raw.size() && (IsWsp(Raw[I]) || Raw[I] == ';' || Raw[I] == '\r' || Raw[I] == '\n')) ++I;
    size_t Eq = Raw.find('=', I);
    if (Eq == std::string_view::npos) break;
    std::string Name = Lower(Trim(Raw.substr(I, Eq - I)));
    I = Eq + 1;
    while (I < Raw.size() && IsWsp(Raw[I])) ++I;
    std::string Value;
    if (I < Raw.size() && Raw[I] == '"') {
      ++I;
      while (I < Raw.size() && Raw[I] != '"') {
        if (Raw[I] == '\\' && I + 1 < Raw.size()) ++I;
        Value.push_back(Raw[I++]);
      }
      ++I;
    } else {
      size_t End = Raw.find(';', I);
      if (End == std::string_view::npos) End = Raw.size();
      Value = std::string(Trim(Raw.substr(I, End - I)));
      I = End;
    }
    TPiece P{Name, -1, false, std::move(Value)};
    if (!P.Name.empty() && P.Name.back() == '*') {
      P.Extended = true;
      P.Name.pop_back();
    }
    size_t Star = P.Name.rfind('*');
    if (Star != std::string::npos && Star + 1 < P.Name.size() &&
        std::all_of(P.Name.begin() + Star + 1, P.Name.end(), [](char C) { return C >= '0' && C <= '9'; }) &&
        P.Name.size() - Star <= 4) {
      P.Index = std::stoi(P.Name.substr(Star + 1));
      P.Name.resize(Star);
    }
    Pieces.push_back(std::move(P));
  }
  for (size_t K = 0; K < Pieces.size(); ++K) {
    const TPiece& P = Pieces[K];
    bool Seen = false;
    for (const auto& Q : R.Params) Seen = Seen || Q.first == P.Name;
    if (Seen) continue;
    if (P.Index < 0 && !P.Extended) {
      R.Params.emplace_back(P.Name, DecodeHeader(P.Value));
      continue;
    }
    // Extended or continued: gather the pieces of this name in index order.
    std::vector<const TPiece*> Mine;
    for (const TPiece& Q : Pieces)
      if (Q.Name == P.Name) Mine.push_back(&Q);
    std::stable_sort(Mine.begin(), Mine.end(), [](const TPiece* A, const TPiece* B) { return A->Index < B->Index; });
    std::string Charset, Bytes;
    for (size_t J = 0; J < Mine.size(); ++J)
      Bytes += Mine[J]->Extended ? DecodeExtended(Mine[J]->Value, J == 0, Charset) : Mine[J]->Value;
    R.Params.emplace_back(P.Name, Charset.empty() ? DecodeHeader(Bytes) : ToUtf8(Bytes, Charset));
  }
  return R;
}

std::string DecodeQuotedPrintable(std::string_view Data, bool Header) {
  std::string Out;
  Out.reserve(Data.size());
  for (size_t I = 0; I < Data.size(); ++I) {
    char C = Data[I];
    if (Header && C == '_') {
      Out.push_back(' ');
    } else if (C == '=') {
      if (I + 2 < Data.size() && HexValue(Data[I + 1]) >= 0 && HexValue(Data[I + 2]) >= 0) {
        Out.push_back(static_cast<char>(HexValue(Data[I + 1]) * 16 + HexValue(Data[I + 2])));
        I += 2;
        continue;
      }
      // A soft line break: '=' then optional white space and the line end.
      size_t J = I + 1;
      while (J < Data.size() && IsWsp(Data[J])) ++J;
      if (J < Data.size() && Data[J] == '\r') ++J;
      if (J < Data.size() && Data[J] == '\n') {
        I = J;
        continue;
      }
      if (J >= Data.size()) break;
      Out.push_back(C);
    } else if (!Header && (C == ' ' || C == '\t')) {
      // Trailing white space before a line end is transport padding.
      size_t J = I;
      while (J < Data.size() && IsWsp(Data[J])) ++J;
      if (J < Data.size() && (Data[J] == '\r' || Data[J] == '\n')) {
        I = J - 1;
        continue;
      }
      Out.append(Data.substr(I, J - I));
      I = J - 1;
    } else {
      Out.push_back(C);
    }
  }
  return Out;
}

std::string DecodeTransfer(std::string_view Body, std::string_view Encoding) {
  std::string E = Lower(Trim(Encoding));
  if (E == "base64") return DecodeBase64(Body, b64Lenient);
  if (E == "quoted-printable") return DecodeQuotedPrintable(Body);
  return std::string(Body);
}

WideString DecodeCharset(std::string_view Bytes, std::string_view Charset) {
  int CodePage = Charset.empty() ? 0 : CharsetToCodePage(Charset);
  if (CodePage == 65001 || (CodePage == 0 && IsValidUtf8(Bytes))) return Utf8ToWide(Bytes);
  if (CodePage == 0) CodePage = GuessCodePage(Bytes);
  return CodePageToWide(Bytes, CodePage);
}

std::string DecodeHeader(std::string_view Raw) {
  std::string Out;
  std::string Pending;  // white space after an encoded word, dropped when another follows
  bool LastEncoded = false;
  size_t I = 0;
  auto Plain = [&](std::string_view S) {
    if (S.empty()) return;
    Out += IsValidUtf8(S) ? std::string(S) : ToUtf8(S, "");
  };
  while (I < Raw.size()) {
    size_t Start = Raw.find("=?", I);
    if (Start == std::string_view::npos) {
      Plain(std::string(Pending) + std::string(Raw.substr(I)));
      Pending.clear();
      break;
    }
    // =?charset?B|Q?text?=
    size_t Q1 = Raw.find('?', Start + 2);
    size_t Q2 = Q1 == std::string_view::npos ? Q1 : Raw.find('?', Q1 + 1);
    size_t End = Q2 == std::string_view::npos ? Q2 : Raw.find("?=", Q2 + 1);
    bool Valid = End != std::string_view::npos && Q2 == Q1 + 2 && End - Start < 4096;
    if (!Valid) {
      Plain(std::string(Pending) + std::string(Raw.substr(I, Start + 2 - I)));
      Pending.clear();
      LastEncoded = false;
      I = Start + 2;
      continue;
    }
    std::string_view Between = Raw.substr(I, Start - I);
    bool OnlySpace = std::all_of(Between.begin(), Between.end(), [](char C) { return IsWsp(C) || C == '\r' || C == '\n'; });
    if (!(LastEncoded && OnlySpace)) Plain(std::string(Pending) + std::string(Between));
    Pending.clear();
    std::string_view Charset = Raw.substr(Start + 2, Q1 - Start - 2);
    size_t Lang = Charset.find('*');  // RFC 2231 language suffix
    if (Lang != std::string_view::npos) Charset = Charset.substr(0, Lang);
    char Enc = LowerChar(Raw[Q1 + 1]);
    std::string_view Text = Raw.substr(Q2 + 1, End - Q2 - 1);
    std::string Bytes = Enc == 'b' ? DecodeBase64(Text, b64Lenient) : DecodeQuotedPrintable(Text, true);
    Out += ToUtf8(Bytes, Charset);
    LastEncoded = true;
    I = End + 2;
  }
  // Folding white space becomes one space.
  std::string R;
  R.reserve(Out.size());
  bool Space = false;
  for (char C : Out) {
    if (C == '\r' || C == '\n' || C == '\t' || C == ' ') {
      Space = !R.empty();
      continue;
    }
    if (Space) R.push_back(' ');
    Space = false;
    R.push_back(C);
  }
  return R;
}

bool ParseDate(std::string_view Text, int64_t& UnixSeconds) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  // Tokens: [day-name,] DD Mon YYYY HH:MM[:SS] zone
  std::vector<std::string> T;
  std::string Cur;
  for (char C : Text) {
    if (C == ' ' || C == '\t' || C == ',' || C == '\r' || C == '\n') {
      if (!Cur.empty()) T.push_back(Cur);
      Cur.clear();
      if (T.size() > 8) break;
    } else if (Cur.size() < 32) {
      Cur.push_back(C);
    }
  }
  if (!Cur.empty() && T.size() <= 8) T.push_back(Cur);
  size_t K = 0;
  if (K < T.size() && !T[K].empty() && !(T[K][0] >= '0' && T[K][0] <= '9')) ++K;  // day name
  if (T.size() < K + 4) return false;
  auto Num = [](const std::string& S, int& V) {
    if (S.empty() || S.size() > 4) return false;
    V = 0;
    for (char C : S) {
      if (C < '0' || C > '9') return false;
      V = V * 10 + (C - '0');
    }
    return true;
  };
  int Day, Year, Month = -1;
  if (!Num(T[K], Day)) return false;
  std::string M = Lower(T[K + 1].substr(0, 3));
  for (int I = 0; I < 12; ++I)
    if (M == kMonths[I]) Month = I + 1;
  if (Month < 0 || !Num(T[K + 2], Year)) return false;
  if (Year < 50) Year += 2000;
  else if (Year < 1000) Year += 1900;
  int H = 0, Mi = 0, S = 0;
  const std::string& Clock = T[K + 3];
  size_t C1 = Clock.find(':');
  if (C1 == std::string::npos || !Num(Clock.substr(0, C1), H)) return false;
  size_t C2 = Clock.find(':', C1 + 1);
  if (!Num(Clock.substr(C1 + 1, C2 == std::string::npos ? std::string::npos : C2 - C1 - 1), Mi)) return false;
  if (C2 != std::string::npos && !Num(Clock.substr(C2 + 1), S)) return false;
  if (Day < 1 || Day > 31 || H > 23 || Mi > 59 || S > 60) return false;
  int Offset = 0;
  if (T.size() > K + 4) {
    const std::string& Z = T[K + 4];
    int V;
    if ((Z[0] == '+' || Z[0] == '-') && Z.size() == 5 && Num(Z.substr(1), V))
      Offset = (Z[0] == '-' ? -1 : 1) * ((V / 100) * 3600 + (V % 100) * 60);
    else {
      std::string L = Lower(Z);
      if (L == "edt") Offset = -4 * 3600;
      else if (L == "est" || L == "cdt") Offset = -5 * 3600;
      else if (L == "cst" || L == "mdt") Offset = -6 * 3600;
      else if (L == "mst" || L == "pdt") Offset = -7 * 3600;
      else if (L == "pst") Offset = -8 * 3600;
    }
  }
  // Days from civil (proleptic Gregorian).
  int Y = Year - (Month <= 2);
  int Era = (Y >= 0 ? Y : Y - 399) / 400;
  int Yoe = Y - Era * 400;
  int Doy = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  int Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  int64_t Days = static_cast<int64_t>(Era) * 146097 + Doe - 719468;
  UnixSeconds = Days * 86400 + H * 3600 + Mi * 60 + S - Offset;
  return true;
}

std::vector<std::string_view> SplitMultipart(std::string_view Body, std::string_view Boundary, size_t MaxParts) {
  std::vector<std::string_view> Parts;
  if (Boundary.empty() || Boundary.size() > 200) return Parts;
  std::string Delim = "--" + std::string(Boundary);
  // Delimiter lines start a line: at the start of the body or after LF.
  auto FindDelim = [&](size_t From) -> size_t {
    for (size_t P = Body.find(Delim, From); P != std::string_view::npos; P = Body.find(Delim, P + 1)) {
      if (P != 0 && Body[P - 1] != '\n') continue;
      // The boundary is followed by the line end, padding or "--".
      size_t After = P + Delim.size();
      char C = After < Body.size() ? Body[After] : '\n';
      if (C == '\r' || C == '\n' || C == ' ' || C == '\t' || C == '-') return P;
    }
    return std::string_view::npos;
  };
  size_t P = FindDelim(0);
  while (P != std::string_view::npos && Parts.size() < MaxParts) {
    size_t After = P + Delim.size();
    if (Body.substr(After, 2) == "--") break;  // the closing delimiter
    size_t LineEnd = Body.find('\n', After);
    if (LineEnd == std::string_view::npos) break;
    size_t Start = LineEnd + 1;
    size_t Next = FindDelim(Start);
    size_t End = Next == std::string_view::npos ? Body.size() : Next;
    // The line break before a delimiter belongs to it.
    if (Next != std::string_view::npos && End > Start && Body[End - 1] == '\n') {
      --End;
      if (End > Start && Body[End - 1] == '\r') --End;
    }
    Parts.push_back(Body.substr(Start, End - Start));
    P = Next;
  }
  return Parts;
}

}  // namespace docsift::mime
