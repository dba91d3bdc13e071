#include "readers/NumberFormat.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace docsift {

namespace {

// A double as printf converts it in the "C" locale ('f' fixed, 'g'/'G'
// the shorter of fixed and exponent form, 'E' exponent form, Precision as
// printf's), into Buf: the same text without printf's multi-precision
// arithmetic, which dominated the time of sheets full of numbers.
const char* PrintDouble(char* Buf, size_t Size, double V, char Format, int Precision) {
  std::chars_format F = Format == 'f'   ? std::chars_format::fixed
                        : Format == 'E' ? std::chars_format::scientific
                                        : std::chars_format::general;
  auto [End, Ec] = std::to_chars(Buf, Buf + Size - 1, V, F, Precision);
  if (Ec != std::errc()) {  // longer than Buf: printf cuts it as before
    const char* Conversion = Format == 'f' ? "%.*f" : Format == 'E' ? "%.*E" : Format == 'G' ? "%.*G" : "%.*g";
    std::snprintf(Buf, Size, Conversion, Precision, V);
    return Buf;
  }
  *End = 0;
  if (Format == 'G' || Format == 'E')
    for (char* P = Buf; P < End; ++P)
      if (*P == 'e') *P = 'E';
  return Buf;
}

// A number this file printed, read back exactly (strtod's result).
double ParseDouble(const char* S) {
  double V = 0;
  std::from_chars(S, S + std::strlen(S), V);
  return V;
}

const char16_t* const kBuiltin[50] = {
    u"General",
    u"0",
    u"0.00",
    u"#,##0",
    u"#,##0.00",
    u"\"$\"#,##0_);(\"$\"#,##0)",
    u"\"$\"#,##0_);[Red](\"$\"#,##0)",
    u"\"$\"#,##0.00_);(\"$\"#,##0.00)",
    u"\"$\"#,##0.00_);[Red](\"$\"#,##0.00)",
    u"0%",
    u"0.00%",
    u"0.00E+00",
    u"# ?/?",
    u"# ?\?/??",
    u"mm/dd/yyyy",
    u"d-mmm-yy",
    u"d-mmm",
    u"mmm-yy",
    u"h:mm AM/PM",
    u"h:mm:ss AM/PM",
    u"h:mm",
    u"h:mm:ss",
    u"mm/dd/yyyy hh:mm",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr,
    u"#,##0 ;(#,##0)",
    u"#,##0 ;[Red](#,##0)",
    u"#,##0.00;(#,##0.00)",
    u"#,##0.00;[Red](#,##0.00)",
    u"_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)",
    u"_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)",
    u"_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"?\?_);_(@_)",
    u"_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"?\?_);_(@_)",
    u"mm:ss",
    u"[h]:mm:ss",
    u"mmss.0",
    u"##0.0E+0",
    u"@",
};

const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
const char* const kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

enum TTokenKind : uint8_t {
  tkLiteral,
  tkDigit,     // Text[0] is '0', '#' or '?'
  tkPoint,     // the decimal point
  tkComma,     // thousands separator or scaling (decided after parsing)
  tkPercent,
  tkExponent,  // Text: "+" or "-"
  tkSlash,     // fraction bar
  tkFixedDen,  // a fixed denominator (Text: its digits)
  tkAt,
  tkGeneral,
  tkYear,      // N: 2 or 4
  tkMonth,     // N: 1..5
  tkMinute,    // N: 1..2
  tkDay,       // N: 1..4
  tkHour,      // N: 1..2
  tkSecond,    // N: 1..2
  tkAmPm,      // Text: "AM/PM" or the case of "A/P"
  tkElapsed,   // Text[0]: 'h', 'm' or 's'; N: width
  tkFracSec,   // N: digits
};

struct TToken {
  TTokenKind Kind;
  int N = 0;
  WideString Text;
};

enum TCondOp : uint8_t { coNone, coLT, coLE, coGT, coGE, coEQ, coNE };

char16_t Lower(char16_t C) { return C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C + 32) : C; }

void AppendAscii(WideString& Out, const char* S) {
  for (; *S; ++S) Out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*S)));
}

WideString Ascii(const char* S) {
  WideString W;
  AppendAscii(W, S);
  return W;
}

void AppendInt(WideString& Out, int64_t V, int MinDigits) {
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%0*lld", MinDigits, static_cast<long long>(V));
  AppendAscii(Out, Buf);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t Z, int& Y, int& M, int& D) {
  Z += 719468;
  const int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const int64_t Doe = Z - Era * 146097;
  const int64_t Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const int64_t Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const int64_t Mp = (5 * Doy + 2) / 153;
  D = static_cast<int>(Doy - (153 * Mp + 2) / 5 + 1);
  M = static_cast<int>(Mp < 10 ? Mp + 3 : Mp - 9);
  Y = static_cast<int>(Yoe + Era * 400 + (M <= 2 ? 1 : 0));
}

}  // namespace

struct TNumberFormat::TSection {
  std::vector<TToken> Tokens;
  TCondOp Op = coNone;
  double CondValue = 0;
  bool IsDate = false, HasAmPm = false, HasDigits = false, HasText = false, General = false;
  bool Grouping = false, Exponent = false, Fraction = false;
  int Percent = 0, Scale = 0;  // percent signs, thousands scaling commas
  int FracSecDigits = 0;

  bool Matches(double V) const {
    switch (Op) {
      case coLT: return V < CondValue;
      case coLE: return V <= CondValue;
      case coGT: return V > CondValue;
      case coGE: return V >= CondValue;
      case coEQ: return V == CondValue;
      case coNE: return V != CondValue;
      default: return true;
    }
  }
};

namespace {

using TSection = TNumberFormat::TSection;

// "[...]" content: elapsed time, condition, currency/locale, colour.
// True when the bracket stands for a whole format (the system long date
// or time): the rest of the section is not read.
bool ParseBracket(std::u16string_view B, TSection& S) {
  if (B.empty()) return false;
  char16_t C0 = Lower(B[0]);
  if (C0 == u'h' || C0 == u'm' || C0 == u's') {
    bool Same = true;
    for (char16_t C : B) Same = Same && Lower(C) == C0;
    if (Same) {
      S.Tokens.push_back({tkElapsed, static_cast<int>(std::min<size_t>(B.size(), 10)), WideString(1, C0)});
      S.IsDate = true;
      return false;
    }
  }
  if (B[0] == u'<' || B[0] == u'>' || B[0] == u'=') {
    size_t I = 1;
    if (B[0] == u'<' && B.size() > 1 && B[1] == u'=') S.Op = coLE, I = 2;
    else if (B[0] == u'<' && B.size() > 1 && B[1] == u'>') S.Op = coNE, I = 2;
    else if (B[0] == u'>' && B.size() > 1 && B[1] == u'=') S.Op = coGE, I = 2;
    else S.Op = B[0] == u'<' ? coLT : B[0] == u'>' ? coGT : coEQ;
    std::string Num;
    for (; I < B.size() && Num.size() < 40; ++I)
      if (B[I] < 0x80) Num.push_back(static_cast<char>(B[I]));
    S.CondValue = std::strtod(Num.c_str(), nullptr);
    if (!std::isfinite(S.CondValue)) S.CondValue = 0;
    return false;
  }
  if (B[0] == u'$') {
    // "[$€-407]": the text before the dash is shown; "[$-F800]" and
    // "[$-F400]" stand for the system's long date and time.
    size_t Dash = B.find(u'-');
    std::u16string_view Sym = B.substr(1, Dash == std::u16string_view::npos ? B.size() - 1 : Dash - 1);
    if (!Sym.empty()) S.Tokens.push_back({tkLiteral, 0, WideString(Sym)});
    if (Dash != std::u16string_view::npos) {
      WideString Id;
      for (char16_t C : B.substr(Dash + 1)) Id.push_back(Lower(C));
      if (Id == u"f800") {
        S.Tokens.push_back({tkDay, 4, {}});
        S.Tokens.push_back({tkLiteral, 0, u", "});
        S.Tokens.push_back({tkMonth, 4, {}});
        S.Tokens.push_back({tkLiteral, 0, u" "});
        S.Tokens.push_back({tkDay, 1, {}});
        S.Tokens.push_back({tkLiteral, 0, u", "});
        S.Tokens.push_back({tkYear, 4, {}});
        S.IsDate = true;
        return true;
      } else if (Id == u"f400") {
        S.Tokens.push_back({tkHour, 1, {}});
        S.Tokens.push_back({tkLiteral, 0, u":"});
        S.Tokens.push_back({tkMinute, 2, {}});
        S.Tokens.push_back({tkLiteral, 0, u":"});
        S.Tokens.push_back({tkSecond, 2, {}});
        S.Tokens.push_back({tkLiteral, 0, u" "});
        S.Tokens.push_back({tkAmPm, 0, u"AM/PM"});
        S.IsDate = S.HasAmPm = true;
        return true;
      }
    }
  }
  // Colours ("[Red]", "[Color 10]") and other tags change nothing in text.
  return false;
}

void AddLiteral(TSection& S, std::u16string_view Text) {
  if (!S.Tokens.empty() && S.Tokens.back().Kind == tkLiteral) S.Tokens.back().Text += Text;
  else S.Tokens.push_back({tkLiteral, 0, WideString(Text)});
}

bool StartsWithNoCase(std::u16string_view S, size_t I, std::u16string_view P) {
  if (S.size() - I < P.size()) return false;
  for (size_t K = 0; K < P.size(); ++K)
    if (Lower(S[I + K]) != Lower(P[K])) return false;
  return true;
}

TSection ParseSection(std::u16string_view C) {
  TSection S;
  size_t I = 0;
  while (I < C.size()) {
    char16_t Ch = C[I];
    char16_t L = Lower(Ch);
    if (Ch == u'"') {
      size_t End = C.find(u'"', I + 1);
      if (End == std::u16string_view::npos) End = C.size();
      AddLiteral(S, C.substr(I + 1, End - I - 1));
      I = End + 1;
    } else if (Ch == u'\\') {
      if (I + 1 < C.size()) AddLiteral(S, C.substr(I + 1, 1));
      I += 2;
    } else if (Ch == u'_') {
      AddLiteral(S, u" ");
      I += 2;
    } else if (Ch == u'*') {
      // A fill repeats its character across the column: one blank stands
      // for a fill of blanks, other fills are left out.
      if (I + 1 < C.size() && C[I + 1] == u' ') AddLiteral(S, u" ");
      I += 2;
    } else if (Ch == u'[') {
      size_t End = C.find(u']', I + 1);
      if (End == std::u16string_view::npos) End = C.size();
      if (ParseBracket(C.substr(I + 1, End - I - 1), S)) break;
      I = End + 1;
    } else if (Ch == u'0' || Ch == u'#' || Ch == u'?') {
      S.Tokens.push_back({tkDigit, 0, WideString(1, Ch)});
      S.HasDigits = true;
      ++I;
    } else if (Ch == u'.') {
      size_t K = I + 1;
      while (K < C.size() && C[K] == u'0') ++K;
      bool AfterSecond = false;
      for (auto It = S.Tokens.rbegin(); It != S.Tokens.rend(); ++It) {
        if (It->Kind == tkLiteral) continue;
        AfterSecond = It->Kind == tkSecond || (It->Kind == tkElapsed && It->Text[0] == u's');
        break;
      }
      if (AfterSecond && K > I + 1) {
        S.Tokens.push_back({tkFracSec, static_cast<int>(std::min<size_t>(K - I - 1, 3)), {}});
        S.FracSecDigits = std::max(S.FracSecDigits, static_cast<int>(std::min<size_t>(K - I - 1, 3)));
        I = K;
      } else {
        bool HasPoint = false;
        for (const TToken& T : S.Tokens) HasPoint = HasPoint || T.Kind == tkPoint;
        if (HasPoint) AddLiteral(S, u".");
        else S.Tokens.push_back({tkPoint, 0, {}});
        ++I;
      }
    } else if (Ch == u',') {
      S.Tokens.push_back({tkComma, 0, {}});
      ++I;
    } else if (Ch == u'%') {
      S.Tokens.push_back({tkPercent, 0, u"%"});
      ++S.Percent;
      ++I;
    } else if (L == u'e' && I + 1 < C.size() && (C[I + 1] == u'+' || C[I + 1] == u'-') && S.HasDigits) {
      S.Tokens.push_back({tkExponent, 0, WideString(1, C[I + 1])});
      S.Exponent = true;
      I += 2;
    } else if (Ch == u'/') {
      // A fraction bar between digit placeholders (or before a fixed
      // denominator); elsewhere a date separator.
      bool DigitBefore = false;
      for (auto It = S.Tokens.rbegin(); It != S.Tokens.rend(); ++It) {
        if (It->Kind == tkDigit) DigitBefore = true;
        break;
      }
      size_t K = I + 1;
      if (DigitBefore && K < C.size() && (C[K] == u'0' || C[K] == u'#' || C[K] == u'?')) {
        S.Tokens.push_back({tkSlash, 0, {}});
        S.Fraction = true;
        ++I;
      } else if (DigitBefore && K < C.size() && C[K] >= u'1' && C[K] <= u'9') {
        while (K < C.size() && C[K] >= u'0' && C[K] <= u'9' && K - I <= 6) ++K;
        S.Tokens.push_back({tkSlash, 0, {}});
        S.Tokens.push_back({tkFixedDen, 0, WideString(C.substr(I + 1, K - I - 1))});
        S.Fraction = true;
        I = K;
      } else {
        AddLiteral(S, u"/");
        ++I;
      }
    } else if (Ch == u'@') {
      S.Tokens.push_back({tkAt, 0, {}});
      S.HasText = true;
      ++I;
    } else if (StartsWithNoCase(C, I, u"general")) {
      S.Tokens.push_back({tkGeneral, 0, {}});
      S.General = true;
      I += 7;
    } else if (StartsWithNoCase(C, I, u"am/pm")) {
      S.Tokens.push_back({tkAmPm, 0, u"AM/PM"});
      S.HasAmPm = S.IsDate = true;
      I += 5;
    } else if (StartsWithNoCase(C, I, u"a/p")) {
      S.Tokens.push_back({tkAmPm, 0, WideString(1, C[I])});
      S.HasAmPm = S.IsDate = true;
      I += 3;
    } else if (L == u'y' || L == u'e' || L == u'm' || L == u'd' || L == u'h' || L == u's') {
      size_t K = I;
      while (K < C.size() && Lower(C[K]) == L) ++K;
      int N = static_cast<int>(std::min<size_t>(K - I, 5));
      if (L == u'y' || L == u'e') S.Tokens.push_back({tkYear, L == u'e' || N > 2 ? 4 : 2, {}});
      else if (L == u'm') S.Tokens.push_back({tkMonth, N, {}});
      else if (L == u'd') S.Tokens.push_back({tkDay, std::min(N, 4), {}});
      else if (L == u'h') S.Tokens.push_back({tkHour, std::min(N, 2), {}});
      else S.Tokens.push_back({tkSecond, std::min(N, 2), {}});
      S.IsDate = true;
      I = K;
    } else if (L == u'b' && I + 1 < C.size() && (C[I + 1] == u'1' || C[I + 1] == u'2')) {
      I += 2;  // calendar switches
    } else {
      AddLiteral(S, C.substr(I, 1));
      ++I;
    }
  }
  // "m" after an hour or before a second is minutes.
  for (size_t K = 0; K < S.Tokens.size(); ++K) {
    TToken& T = S.Tokens[K];
    if (T.Kind != tkMonth || T.N > 2) continue;
    bool Minute = false;
    for (size_t P = K; P-- > 0;) {
      TTokenKind Kd = S.Tokens[P].Kind;
      if (Kd == tkLiteral) continue;
      Minute = Kd == tkHour || (Kd == tkElapsed && S.Tokens[P].Text[0] == u'h');
      break;
    }
    for (size_t P = K + 1; !Minute && P < S.Tokens.size(); ++P) {
      TTokenKind Kd = S.Tokens[P].Kind;
      if (Kd == tkLiteral) continue;
      Minute = Kd == tkSecond || (Kd == tkElapsed && S.Tokens[P].Text[0] == u's');
      break;
    }
    if (Minute) T.Kind = tkMinute;
  }
  if (S.IsDate) {
    // Digit placeholders and separators of a date section are literals.
    for (TToken& T : S.Tokens)
      if (T.Kind == tkDigit || T.Kind == tkComma || T.Kind == tkPoint || T.Kind == tkPercent) {
        if (T.Kind == tkComma) T.Text = u",";
        if (T.Kind == tkPoint) T.Text = u".";
        T.Kind = tkLiteral;
      }
    S.HasDigits = false;
    return S;
  }
  // Commas: directly after a digit placeholder and followed by no digit of
  // the integer part, they scale by 1000; between digits they group.
  std::vector<TTokenKind> Kinds;
  for (const TToken& T : S.Tokens) Kinds.push_back(T.Kind);
  for (size_t K = 0; K < S.Tokens.size(); ++K) {
    if (Kinds[K] != tkComma) continue;
    size_t Before = K;
    while (Before > 0 && Kinds[Before - 1] == tkComma) --Before;
    bool DigitBefore = Before > 0 && Kinds[Before - 1] == tkDigit;
    bool DigitAfter = false;
    for (size_t P = K + 1; P < S.Tokens.size(); ++P) {
      TTokenKind Kd = Kinds[P];
      if (Kd == tkDigit) {
        DigitAfter = true;
        break;
      }
      if (Kd != tkComma) break;
    }
    if (DigitBefore && DigitAfter) {
      S.Grouping = true;
      S.Tokens[K].Kind = tkLiteral;
      S.Tokens[K].Text.clear();
    } else if (DigitBefore) {
      ++S.Scale;
      S.Tokens[K].Kind = tkLiteral;
      S.Tokens[K].Text.clear();
    } else {
      S.Tokens[K].Kind = tkLiteral;
      S.Tokens[K].Text = u",";
    }
  }
  return S;
}

// Groups the digits of an integer string with commas.
WideString Group(const std::string& Digits) {
  WideString Out;
  size_t N = Digits.size();
  for (size_t I = 0; I < N; ++I) {
    Out.push_back(static_cast<char16_t>(Digits[I]));
    size_t Left = N - I - 1;
    if (Left > 0 && Left % 3 == 0) Out.push_back(u',');
  }
  return Out;
}

// The integer digits placed into the placeholders Holders (in order),
// right-aligned: extra digits go to the first placeholder, missing ones
// become '0', ' ' or nothing by placeholder. Outputs one piece per holder.
std::vector<WideString> PlaceInteger(const std::string& Digits, const std::vector<char16_t>& Holders) {
  std::vector<WideString> Out(Holders.size());
  if (Holders.empty()) return Out;
  // "0" alone shows nothing in '#' placeholders.
  std::string D = Digits == "0" ? std::string() : Digits;
  size_t Di = D.size();
  for (size_t H = Holders.size(); H-- > 0;) {
    if (Di > 0) {
      Out[H] = WideString(1, static_cast<char16_t>(D[--Di]));
      if (H == 0)
        while (Di > 0) Out[H].insert(Out[H].begin(), static_cast<char16_t>(D[--Di]));
    } else if (Holders[H] == u'0') {
      Out[H] = u"0";
    } else if (Holders[H] == u'?') {
      Out[H] = u" ";
    }
  }
  return Out;
}

// Best fraction Num/Den of X (0 <= X < 1) with Den <= MaxDen.
void BestFraction(double X, int64_t MaxDen, int64_t& Num, int64_t& Den) {
  int64_t P0 = 0, Q0 = 1, P1 = 1, Q1 = 0;
  double F = X;
  Num = 0;
  Den = 1;
  for (int Step = 0; Step < 64; ++Step) {
    double A = std::floor(F);
    if (A > 1e12) break;
    int64_t Ai = static_cast<int64_t>(A);
    int64_t Q2 = Q0 + Ai * Q1;
    if (Q2 > MaxDen) {
      // The best semiconvergent within the bound.
      int64_t K = Q1 ? (MaxDen - Q0) / Q1 : 0;
      int64_t Ps = P0 + K * P1, Qs = Q0 + K * Q1;
      if (Qs > 0 && std::fabs(static_cast<double>(Ps) / Qs - X) < std::fabs(static_cast<double>(P1) / Q1 - X)) {
        P1 = Ps;
        Q1 = Qs;
      }
      break;
    }
    int64_t P2 = P0 + Ai * P1;
    P0 = P1;
    Q0 = Q1;
    P1 = P2;
    Q1 = Q2;
    double Frac = F - A;
    if (Frac < 1e-12) break;
    F = 1 / Frac;
  }
  if (Q1 > 0) {
    Num = P1;
    Den = Q1;
  }
}

// V (>= 0) rounded to Decimals places as a spreadsheet rounds: the value
// taken to 15 significant digits first, halves away from zero.
double RoundHalfAway(double V, int Decimals) {
  if (Decimals > 15) return V;
  // A whole number stays what it is (the products below are exact).
  if (V == std::floor(V) && V < 1e15) return V;
  char Buf[64];
  double W = ParseDouble(PrintDouble(Buf, sizeof Buf, V, 'g', 15));
  double P = std::pow(10.0, Decimals);
  if (W * P >= 1e17) return W;
  return std::round(ParseDouble(PrintDouble(Buf, sizeof Buf, W * P, 'g', 15))) / P;
}

WideString RenderNumber(const TSection& S, double V, bool Negative) {
  WideString Out;
  if (Negative) Out.push_back(u'-');
  for (int K = 0; K < S.Percent; ++K) V *= 100;
  for (int K = 0; K < S.Scale; ++K) V /= 1000;
  if (!std::isfinite(V)) return FormatGeneral(V);
  const std::vector<TToken>& T = S.Tokens;

  if (S.General) {
    for (const TToken& Tk : T) {
      if (Tk.Kind == tkGeneral) Out += FormatGeneral(V);
      else if (Tk.Kind == tkLiteral || Tk.Kind == tkPercent) Out += Tk.Text;
    }
    return Out;
  }

  if (S.Fraction) {
    // [integer part] [numerator] / [denominator]
    size_t Slash = 0;
    while (Slash < T.size() && T[Slash].Kind != tkSlash) ++Slash;
    // The numerator is the run of digit placeholders right before the bar
    // (literals between allowed); the integer part any placeholders before
    // a literal that precedes the numerator.
    size_t NumStart = Slash;
    while (NumStart > 0 && T[NumStart - 1].Kind == tkDigit) --NumStart;
    bool HasInt = false;
    for (size_t K = 0; K < NumStart; ++K) HasInt = HasInt || T[K].Kind == tkDigit;
    int DenDigits = 0;
    int64_t FixedDen = 0;
    size_t DenEnd = Slash + 1;
    if (DenEnd < T.size() && T[DenEnd].Kind == tkFixedDen) {
      for (char16_t C : T[DenEnd].Text) FixedDen = FixedDen * 10 + (C - u'0');
      ++DenEnd;
    } else {
      while (DenEnd < T.size() && T[DenEnd].Kind == tkDigit) ++DenEnd, ++DenDigits;
    }
    double IntPart = HasInt ? std::floor(V) : 0;
    double Frac = V - IntPart;
    int64_t Num = 0, Den = 1;
    if (FixedDen > 0) {
      Den = FixedDen;
      Num = static_cast<int64_t>(std::llround(Frac * static_cast<double>(FixedDen)));
    } else {
      int64_t MaxDen = 1;
      for (int K = 0; K < std::min(DenDigits, 6); ++K) MaxDen *= 10;
      MaxDen = std::max<int64_t>(1, MaxDen - 1);
      if (!HasInt && V >= 1e12) return FormatGeneral(V);
      double Whole = std::floor(Frac);
      BestFraction(Frac - Whole, MaxDen, Num, Den);
      Num += static_cast<int64_t>(Whole) * Den;
    }
    if (HasInt && Num >= Den && Den > 0) {
      IntPart += static_cast<double>(Num / Den);
      Num %= Den;
    }
    char Buf[64];
    std::string IntDigits = PrintDouble(Buf, sizeof Buf, IntPart, 'f', 0);
    std::vector<char16_t> IntHolders;
    for (size_t K = 0; K < NumStart; ++K)
      if (T[K].Kind == tkDigit) IntHolders.push_back(T[K].Text[0]);
    if (Num == 0 && IntPart == 0) return Negative ? u"-0" : u"0";
    std::vector<WideString> IntPieces = PlaceInteger(IntDigits, IntHolders);
    size_t Hi = 0;
    for (size_t K = 0; K < NumStart; ++K) {
      if (T[K].Kind == tkDigit) Out += IntPieces[Hi++];
      else if (T[K].Kind == tkLiteral || T[K].Kind == tkPercent) {
        // The blank between the whole number and the fraction goes with
        // the fraction.
        if (!(Num == 0 && HasInt)) Out += T[K].Text;
      }
    }
    if (Num != 0 || !HasInt) {
      std::snprintf(Buf, sizeof Buf, "%lld", static_cast<long long>(Num));
      Out += Ascii(Buf);
      Out.push_back(u'/');
      std::snprintf(Buf, sizeof Buf, "%lld", static_cast<long long>(Den));
      Out += Ascii(Buf);
    }
    for (size_t K = DenEnd; K < T.size(); ++K)
      if (T[K].Kind == tkLiteral || T[K].Kind == tkPercent) Out += T[K].Text;
    return Out;
  }

  // Integer and decimal placeholders (and the exponent's).
  std::vector<char16_t> IntHolders, DecHolders, ExpHolders;
  int Phase = 0;  // 0 integer, 1 decimals, 2 exponent
  WideString ExpSign;
  for (const TToken& Tk : T) {
    if (Tk.Kind == tkPoint && Phase == 0) Phase = 1;
    else if (Tk.Kind == tkExponent) Phase = 2, ExpSign = Tk.Text;
    else if (Tk.Kind == tkDigit) (Phase == 0 ? IntHolders : Phase == 1 ? DecHolders : ExpHolders).push_back(Tk.Text[0]);
  }
  int Decimals = static_cast<int>(std::min<size_t>(DecHolders.size(), 30));
  int64_t Exp = 0;
  if (S.Exponent && V != 0) {
    int Step = 1;
    bool Hash = false;
    for (char16_t H : IntHolders) Hash = Hash || H == u'#';
    if (Hash && IntHolders.size() > 1) Step = static_cast<int>(IntHolders.size());
    int64_t E = static_cast<int64_t>(std::floor(std::log10(V)));
    if (Step > 1) E = E >= 0 ? E / Step * Step : -((-E + Step - 1) / Step) * Step;
    else if (IntHolders.size() > 1) E -= static_cast<int64_t>(IntHolders.size()) - 1;
    double M = V / std::pow(10.0, static_cast<double>(E));
    // Rounding may carry the mantissa over its width.
    char Probe[400];
    PrintDouble(Probe, sizeof Probe, RoundHalfAway(M, Decimals), 'f', Decimals);
    double Limit = std::pow(10.0, static_cast<double>(Step > 1 ? Step : std::max<size_t>(1, IntHolders.size())));
    if (ParseDouble(Probe) >= Limit) {
      E += Step;
      M = V / std::pow(10.0, static_cast<double>(E));
    }
    V = M;
    Exp = E;
  }
  char Buf[400];
  if (V >= 1e300) return FormatGeneral(V);
  V = RoundHalfAway(V, Decimals);
  std::string Str = PrintDouble(Buf, sizeof Buf, V, 'f', Decimals);
  size_t Dot = Str.find('.');
  std::string IntDigits = Dot == std::string::npos ? Str : Str.substr(0, Dot);
  std::string DecDigits = Dot == std::string::npos ? std::string() : Str.substr(Dot + 1);
  if (Negative && IntDigits.find_first_not_of('0') == std::string::npos &&
      DecDigits.find_first_not_of('0') == std::string::npos) {
    Out.clear();  // rounds to zero: no sign
  }
  // Decimals: optional placeholders drop trailing zeros.
  WideString DecOut;
  size_t LastNonZero = DecDigits.find_last_not_of('0');
  for (size_t K = 0; K < DecHolders.size() && K < DecDigits.size(); ++K) {
    bool Trailing = LastNonZero == std::string::npos || K > LastNonZero;
    if (!Trailing || DecHolders[K] == u'0') DecOut.push_back(static_cast<char16_t>(DecDigits[K]));
    else if (DecHolders[K] == u'?') DecOut.push_back(u' ');
  }
  std::vector<WideString> IntPieces;
  if (S.Grouping) {
    // One block: the digits (zero-padded to the '0' placeholders) grouped.
    size_t Zeros = 0;
    for (char16_t H : IntHolders) Zeros += H == u'0';
    std::string D = IntDigits == "0" && Zeros == 0 ? std::string() : IntDigits;
    while (D.size() < Zeros) D.insert(D.begin(), '0');
    IntPieces.assign(IntHolders.size(), WideString());
    if (!IntPieces.empty()) IntPieces[0] = Group(D);
  } else {
    IntPieces = PlaceInteger(IntDigits, IntHolders);
  }
  WideString ExpOut;
  if (S.Exponent) {
    if (Exp < 0) ExpOut.push_back(u'-');
    else if (ExpSign == u"+") ExpOut.push_back(u'+');
    char EB[32];
    std::snprintf(EB, sizeof EB, "%lld", static_cast<long long>(Exp < 0 ? -Exp : Exp));
    std::string ED = EB;
    size_t MinE = 0;
    for (char16_t H : ExpHolders) MinE += H == u'0';
    while (ED.size() < MinE) ED.insert(ED.begin(), '0');
    ExpOut += Ascii(ED.c_str());
  }
  Phase = 0;
  size_t Hi = 0;
  bool DecDone = false, ExpDone = false;
  for (const TToken& Tk : T) {
    switch (Tk.Kind) {
      case tkDigit:
        if (Phase == 0) {
          if (Hi < IntPieces.size()) Out += IntPieces[Hi++];
        } else if (Phase == 1 && !DecDone) {
          Out += DecOut;
          DecDone = true;
        } else if (Phase == 2 && !ExpDone) {
          Out += ExpOut;
          ExpDone = true;
        }
        break;
      case tkPoint:
        if (Phase == 0) {
          Out.push_back(u'.');
          Phase = 1;
        }
        break;
      case tkExponent:
        Out.push_back(u'E');
        Phase = 2;
        break;
      case tkLiteral:
      case tkPercent:
        Out += Tk.Text;
        break;
      default:
        break;
    }
  }
  return Out;
}

WideString RenderDate(const TSection& S, double Serial, bool Date1904) {
  // Rounded to the shown fraction of a second.
  double Units = 1;
  for (int K = 0; K < S.FracSecDigits; ++K) Units *= 10;
  double Total = std::round(Serial * 86400.0 * Units);  // in 1/Units seconds
  int64_t TotalUnits = static_cast<int64_t>(Total);
  int64_t PerDay = static_cast<int64_t>(86400 * Units);
  int64_t Days = TotalUnits >= 0 ? TotalUnits / PerDay : -((-TotalUnits + PerDay - 1) / PerDay);
  int64_t DayUnits = TotalUnits - Days * PerDay;
  int64_t Secs = DayUnits / static_cast<int64_t>(Units);
  int64_t SubSec = DayUnits % static_cast<int64_t>(Units);
  int Hour = static_cast<int>(Secs / 3600), Minute = static_cast<int>(Secs / 60 % 60), Second = static_cast<int>(Secs % 60);

  int Y = 0, M = 0, D = 0, Weekday = 0;
  if (Date1904) {
    int64_t Unix = Days - 24107;  // 1904-01-01 is day -24107 of 1970
    CivilFromDays(Unix, Y, M, D);
    Weekday = static_cast<int>(((Unix % 7) + 11) % 7);
  } else if (Days == 60) {
    Y = 1900, M = 2, D = 29, Weekday = 3;  // the 1900 system's leap day
  } else {
    int64_t Unix = (Days > 0 && Days < 60 ? Days + 1 : Days) - 25569;  // 1899-12-30 is day -25569
    CivilFromDays(Unix, Y, M, D);
    Weekday = static_cast<int>(((Unix % 7) + 11) % 7);
  }
  WideString Out;
  const double TotalSeconds = static_cast<double>(TotalUnits) / Units;
  bool ElapsedHours = false, ElapsedMinutes = false;
  for (const TToken& T : S.Tokens) {
    switch (T.Kind) {
      case tkLiteral: Out += T.Text; break;
      case tkYear: AppendInt(Out, T.N == 2 ? ((Y % 100) + 100) % 100 : Y, T.N == 2 ? 2 : 1); break;
      case tkMonth:
        if (T.N <= 2) AppendInt(Out, M, T.N);
        else if (T.N == 3) Out += Ascii(kMonths[M - 1]).substr(0, 3);
        else if (T.N == 4) AppendAscii(Out, kMonths[M - 1]);
        else Out.push_back(static_cast<char16_t>(kMonths[M - 1][0]));
        break;
      case tkDay:
        if (T.N <= 2) AppendInt(Out, D, T.N);
        else if (T.N == 3) Out += Ascii(kDays[Weekday]).substr(0, 3);
        else AppendAscii(Out, kDays[Weekday]);
        break;
      case tkHour: {
        int H = Hour;
        if (S.HasAmPm) H = H % 12 == 0 ? 12 : H % 12;
        AppendInt(Out, H, T.N);
        break;
      }
      case tkMinute: AppendInt(Out, Minute, T.N); break;
      case tkSecond: AppendInt(Out, Second, T.N); break;
      case tkAmPm:
        if (T.Text.size() > 1) AppendAscii(Out, Hour < 12 ? "AM" : "PM");
        else {
          bool LowerCase = T.Text[0] == u'a' || T.Text[0] == u'p';
          Out.push_back(Hour < 12 ? (LowerCase ? u'a' : u'A') : (LowerCase ? u'p' : u'P'));
        }
        break;
      case tkElapsed: {
        double Whole = std::floor(std::fabs(TotalSeconds));
        int64_t Value = 0;
        if (T.Text[0] == u'h') Value = static_cast<int64_t>(Whole / 3600), ElapsedHours = true;
        else if (T.Text[0] == u'm') Value = static_cast<int64_t>(Whole / 60), ElapsedMinutes = true;
        else Value = static_cast<int64_t>(Whole);
        if (ElapsedHours && T.Text[0] == u'm') Value %= 60;
        if ((ElapsedHours || ElapsedMinutes) && T.Text[0] == u's') Value %= 60;
        if (TotalSeconds < 0) Out.push_back(u'-');
        AppendInt(Out, Value, std::min(T.N, 10));
        break;
      }
      case tkFracSec: {
        Out.push_back(u'.');
        int64_t Scaled = SubSec;
        for (int K = T.N; K < S.FracSecDigits; ++K) Scaled /= 10;
        AppendInt(Out, Scaled, T.N);
        break;
      }
      default: break;
    }
  }
  return Out;
}

WideString Trim(WideString S) {
  size_t B = 0, E = S.size();
  while (B < E && S[B] == u' ') ++B;
  while (E > B && S[E - 1] == u' ') --E;
  return S.substr(B, E - B);
}

}  // namespace

std::u16string_view BuiltinNumberFormat(int Id) {
  if (Id < 0 || Id >= 50 || !kBuiltin[Id]) return {};
  return kBuiltin[Id];
}

WideString FormatGeneral(double Value) {
  if (std::isnan(Value)) return u"#NUM!";
  if (std::isinf(Value)) return Value > 0 ? u"#NUM!" : u"-#NUM!";
  if (Value == 0) return u"0";
  char Buf[64];
  double A = std::fabs(Value);
  if (A == std::floor(A) && A < 1e15) {
    PrintDouble(Buf, sizeof Buf, Value, 'f', 0);
  } else if (A >= 1e-5 && A < 1e15) {
    PrintDouble(Buf, sizeof Buf, Value, 'G', 15);
    // Ten significant digits stored as binary fractions may show noise in
    // the fifteenth digit (0.1 + 0.2): one digit less decides.
    char Short[64];
    PrintDouble(Short, sizeof Short, Value, 'G', 14);
    if (std::strlen(Short) + 2 < std::strlen(Buf)) std::memcpy(Buf, Short, std::strlen(Short) + 1);
  } else {
    PrintDouble(Buf, sizeof Buf, Value, 'E', 14);
    // Trailing zeros of the mantissa go.
    std::string S = Buf;
    size_t E = S.find('E');
    std::string M = S.substr(0, E), X = S.substr(E);
    while (!M.empty() && M.back() == '0') M.pop_back();
    if (!M.empty() && M.back() == '.') M.pop_back();
    std::snprintf(Buf, sizeof Buf, "%s%s", M.c_str(), X.c_str());
  }
  return Ascii(Buf);
}

TNumberFormat::TNumberFormat(std::u16string_view Code) {
  // Sections split at ';' outside quotes, brackets and escapes.
  size_t Start = 0;
  bool Quote = false, Bracket = false;
  for (size_t I = 0; I <= Code.size(); ++I) {
    if (I == Code.size() || (Code[I] == u';' && !Quote && !Bracket)) {
      if (FSections.size() < 4) FSections.push_back(ParseSection(Code.substr(Start, I - Start)));
      Start = I + 1;
      continue;
    }
    char16_t C = Code[I];
    if (C == u'"' && !Bracket) Quote = !Quote;
    else if (C == u'\\' && !Quote) ++I;
    else if (C == u'[' && !Quote) Bracket = true;
    else if (C == u']' && !Quote) Bracket = false;
  }
  if (FSections.empty()) FSections.push_back(ParseSection(u"General"));
}

TNumberFormat::~TNumberFormat() = default;
TNumberFormat::TNumberFormat(TNumberFormat&&) noexcept = default;
TNumberFormat& TNumberFormat::operator=(TNumberFormat&&) noexcept = default;

bool TNumberFormat::IsDate() const { return !FSections.empty() && FSections[0].IsDate; }

WideString TNumberFormat::Format(double Value, bool Date1904) const {
  if (!std::isfinite(Value)) return FormatGeneral(Value);
  // The numeric sections: a fourth (or a lone text section) is for text.
  size_t N = FSections.size();
  if (N == 4) N = 3;
  bool Conditional = false;
  for (size_t I = 0; I < N; ++I) Conditional = Conditional || FSections[I].Op != coNone;
  const TSection* S = nullptr;
  bool Negative = false;
  if (Conditional) {
    for (size_t I = 0; I < N && !S; ++I)
      if (FSections[I].Op != coNone && FSections[I].Matches(Value)) S = &FSections[I];
    if (!S)
      for (size_t I = 0; I < N && !S; ++I)
        if (FSections[I].Op == coNone) S = &FSections[I];
    if (!S) return FormatGeneral(Value);
    bool NegativeSection = (S->Op == coLT || S->Op == coLE) && S->CondValue <= 0;
    Negative = Value < 0 && !NegativeSection;
  } else if (Value > 0 || N == 1 || (Value == 0 && N < 3)) {
    S = &FSections[0];
    Negative = Value < 0;
  } else if (Value < 0) {
    S = &FSections[1];
  } else {
    S = &FSections[2];
  }
  double A = std::fabs(Value);
  if (S->IsDate) {
    if (Value < 0 || Value > 2958466.0) {
      bool Elapsed = false;
      for (const TToken& T : S->Tokens) Elapsed = Elapsed || T.Kind == tkElapsed;
      if (!Elapsed || std::fabs(Value) > 2958466.0) return FormatGeneral(Value);
    }
    return Trim(RenderDate(*S, Value, Date1904));
  }
  if (!S->HasDigits && !S->General && S->HasText) return FormatGeneral(Value);
  return Trim(RenderNumber(*S, A, Negative));
}

WideString TNumberFormat::FormatText(std::u16string_view Text) const {
  const TSection* S = nullptr;
  if (FSections.size() == 4) S = &FSections[3];
  else
    for (const TSection& Sec : FSections)
      if (Sec.HasText) {
        S = &Sec;
        break;
      }
  if (!S) return WideString(Text);
  WideString Out;
  for (const TToken& T : S->Tokens) {
    if (T.Kind == tkAt) Out += Text;
    else if (T.Kind == tkLiteral) Out += T.Text;
  }
  if (!S->HasText) Out += Text;
  return Trim(Out);
}

void TNumberFormats::SetCustom(int Id, std::u16string_view Code) {
  if (FCodes.size() >= kMaxCustom && !FCodes.count(Id)) return;
  FCodes[Id] = WideString(Code.substr(0, 1024));
  FParsed.erase(Id);
}

const TNumberFormat& TNumberFormats::Get(int Id) {
  // Ids that are neither defined nor built in (locale specific ones, such
  // as 50-81 for East Asian dates) show as General: the table holds at
  // most the workbook's codes and the built-in ones.
  auto C = FCodes.find(Id);
  if (C == FCodes.end() && BuiltinNumberFormat(Id).empty()) Id = 0;
  auto It = FParsed.find(Id);
  if (It != FParsed.end()) return *It->second;
  std::u16string_view Code = C != FCodes.end() ? std::u16string_view(C->second) : BuiltinNumberFormat(Id);
  auto P = std::make_unique<TNumberFormat>(Code);
  const TNumberFormat& R = *P;
  FParsed.emplace(Id, std::move(P));
  return R;
}

WideString TNumberFormats::Format(int Id, double Value) { return Get(Id).Format(Value, FDate1904); }

WideString TNumberFormats::FormatText(int Id, std::u16string_view Text) { return Get(Id).FormatText(Text); }

}  // namespace docsift
