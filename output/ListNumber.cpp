#include "output/ListNumber.h"

#include <string>

namespace docsift {

WideString FormatListNumber(int N, std::u16string_view Format) {
  auto Is = [&](std::initializer_list<std::u16string_view> Names) {
    for (std::u16string_view Name : Names)
      if (Format == Name) return true;
    return false;
  };
  if (Is({u"none"})) return WideString();
  const bool LowerRoman = Is({u"i", u"lowerRoman", u"lower-roman"});
  const bool UpperRoman = Is({u"I", u"upperRoman", u"upper-roman"});
  if ((LowerRoman || UpperRoman) && N >= 1 && N <= 3999) {
    static const int Values[] = {1000, 900, 500, 400, 100, 90, 50, 40, 10, 9, 5, 4, 1};
    static const char* const Lower[] = {"m", "cm", "d", "cd", "c", "xc", "l", "xl", "x", "ix", "v", "iv", "i"};
    std::string R;
    for (int I = 0; I < 13; ++I)
      for (; N >= Values[I]; N -= Values[I]) R += Lower[I];
    if (UpperRoman)
      for (char& C : R) C = static_cast<char>(C - 32);
    return AsciiToWide(R);
  }
  const bool LowerLetter = Is({u"a", u"lowerLetter", u"lower-alpha", u"lower-latin"});
  const bool UpperLetter = Is({u"A", u"upperLetter", u"upper-alpha", u"upper-latin"});
  if ((LowerLetter || UpperLetter) && N >= 1 && N <= 780) {
    char16_t C = static_cast<char16_t>((UpperLetter ? u'A' : u'a') + (N - 1) % 26);
    return WideString(static_cast<size_t>((N - 1) / 26 + 1), C);
  }
  WideString D = AsciiToWide(std::to_string(N));
  if (N >= 0 && N < 10 && Is({u"01", u"decimalZero", u"decimal-leading-zero"})) D.insert(0, 1, u'0');
  return D;
}

bool ParseListNumber(std::u16string_view Marker, int& N, char& Type, bool PreferLetters) {
  while (!Marker.empty() && Marker.front() == u' ') Marker.remove_prefix(1);
  while (!Marker.empty() && Marker.back() == u' ') Marker.remove_suffix(1);
  if (!Marker.empty() && Marker.front() == u'(') Marker.remove_prefix(1);
  if (!Marker.empty() && (Marker.back() == u'.' || Marker.back() == u')')) Marker.remove_suffix(1);
  size_t Dot = Marker.rfind(u'.');
  if (Dot != std::u16string_view::npos) Marker.remove_prefix(Dot + 1);
  if (Marker.empty() || Marker.size() > 9) return false;
  bool Digits = true, Lower = true, Upper = true;
  for (char16_t C : Marker) {
    Digits &= C >= u'0' && C <= u'9';
    Lower &= C >= u'a' && C <= u'z';
    Upper &= C >= u'A' && C <= u'Z';
  }
  if (Digits) {
    N = 0;
    for (char16_t C : Marker) N = N * 10 + (C - u'0');
    Type = '1';
    return true;
  }
  if (!Lower && !Upper) return false;
  // A Roman numeral when writing its value back gives the same letters.
  const char16_t* Roman = Lower ? u"ivxlcdm" : u"IVXLCDM";
  bool MaybeRoman = Marker.find_first_not_of(Roman) == std::u16string_view::npos &&
                    (Marker.size() > 1 ? !PreferLetters || Marker[0] != Marker[1]
                                       : !PreferLetters && std::u16string_view(Roman, 3).find(Marker[0]) !=
                                                               std::u16string_view::npos);
  if (MaybeRoman) {
    static const int Values[] = {1, 5, 10, 50, 100, 500, 1000};
    int V = 0;
    for (size_t I = 0; I < Marker.size(); ++I) {
      int A = Values[std::u16string_view(Roman).find(Marker[I])];
      int B = I + 1 < Marker.size() ? Values[std::u16string_view(Roman).find(Marker[I + 1])] : 0;
      V += A < B ? -A : A;
    }
    if (V >= 1 && V <= 3999 && FormatListNumber(V, Lower ? u"i" : u"I") == Marker) {
      N = V;
      Type = Lower ? 'i' : 'I';
      return true;
    }
  }
  // Letters: a..z, then the letter repeated (aa, bb, ...), as written above.
  for (char16_t C : Marker)
    if (C != Marker[0]) return false;
  N = static_cast<int>(Marker.size() - 1) * 26 + (Marker[0] - (Lower ? u'a' : u'A')) + 1;
  Type = Lower ? 'a' : 'A';
  return true;
}

}  // namespace docsift
