#include <gtest/gtest.h>

#include "framework/CodePage.h"
#include "framework/Unicode.h"

using namespace docsift;

TEST(Unicode, Utf8DecodingAndValidity) {
  const struct {
    std::string Bytes;
    std::u16string Text;
    bool Valid;
  } Cases[] = {
      {"plain ascii text", u"plain ascii text", true},
      {"caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC", true},
      {"\xF0\x9F\x98\x80!", u"\U0001F600!", true},
      {"\xC0\xAF", u"\uFFFD\uFFFD", false},               // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},     // a surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // above U+10FFFF
      {"ab\xE2\x82", u"ab\uFFFD\uFFFD", false},           // cut at the end
      {"\xEF\xBF\xBD", u"\uFFFD", true},                  // a genuine replacement character
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(Utf8ToWide(C.Bytes), C.Text) << C.Bytes;
    EXPECT_EQ(IsWellFormedUtf8(C.Bytes), C.Valid) << C.Bytes;
    EXPECT_EQ(IsValidUtf8(C.Bytes), C.Valid) << C.Bytes;
  }
}

TEST(Unicode, CodePointsRoundTrip) {
  for (uint32_t Cp : {0x41u, 0xE9u, 0x20ACu, 0xFFFDu, 0x10000u, 0x1F600u, 0x10FFFFu}) {
    std::u16string W;
    AppendUtf16(W, Cp);
    std::string U;
    AppendUtf8(U, Cp);
    EXPECT_EQ(WideToUtf8(W), U) << Cp;
    EXPECT_EQ(Utf8ToWide(U), W) << Cp;
  }
  EXPECT_FALSE(IsScalarValue(0xD800));
  EXPECT_FALSE(IsScalarValue(0x110000));
  EXPECT_TRUE(IsScalarValue(0x10FFFF));
  EXPECT_EQ(WideToUtf8(u"a\xD800" u"b"), "a\xEF\xBF\xBD" "b");  // a lone surrogate
}
