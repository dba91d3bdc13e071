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

}  // namespace docsift
