#include <gtest/gtest.h>

#include <clocale>

#include <unicode/ucnv.h>

#include "framework/CodePage.h"
#include "framework/MSW_CP.h"
#include "framework/QDWUtils.h"

using namespace docsift;

TEST(CodePage, DecodesWindowsCodePages) {
  struct Case {
    int CodePage;
    std::string Bytes;
    std::u16string Text;
  } Cases[] = {
      {1252, "\x80\xE9\x9C", u"\u20AC\u00E9\u0153"},
      {1250, "\x9A\xB9\xE8", u"\u0161\u0105\u010D"},
      {1251, "\xC6\xE8\xE2", u"\u0416\u0438\u0432"},
      {1253, "\xC1\xE2", u"\u0391\u03B2"},
      {1255, "\xF9\xEC", u"\u05E9\u05DC"},
      {874, "\xA1", u"\u0E01"},
      {932, "\x82\xA0\x83\x41", u"\u3042\u30A2"},
      {936, "\xC4\xE3", u"\u4F60"},
      {949, "\xC7\xD1", u"\uD55C"},
      {950, "\xA7\x41", u"\u4F60"},
      {65001, "\xE2\x82\xAC", u"\u20AC"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(CodePageToWide(C.Bytes, C.CodePage), C.Text) << C.CodePage;
    EXPECT_EQ(WideToCodePage(C.Text, C.CodePage), C.Bytes) << C.CodePage;
  }
}

TEST(CodePage, AnsiSettingAndFallbacks) {
  EXPECT_EQ(AnsiCodePage(), 1252);
  SetAnsiCodePage(1251);
  EXPECT_EQ(CodePageToWide("\xC6"), u"\u0416");
  SetAnsiCodePage(1252);
  EXPECT_EQ(CodePageToWide("\xC6"), u"\u00C6");
  EXPECT_EQ(WideToCodePage(u"\u4F60", 1252), "?");
  EXPECT_FALSE(IsCodePageSupported(12345));
}

TEST(CodePage, Utf8RoundTripAndDamage) {
  std::u16string Text = u"a\u00E9\u20AC\U0001F600";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(Text)), Text);
  EXPECT_EQ(Utf8ToWide("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(Utf8ToWide("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_TRUE(IsValidUtf8("plain \xC3\xA9"));
  EXPECT_FALSE(IsValidUtf8("latin \xE9t\xE9"));
  EXPECT_EQ(WideToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
}

TEST(CodePage, LanguageToCodePage) {
  const std::pair<uint16_t, int> Cases[] = {{1033, 1252}, {1049, 1251}, {1032, 1253}, {1037, 1255}, {1025, 1256},
                                            {1045, 1250}, {1041, 932},  {2052, 936},  {1028, 950},  {1042, 949},
                                            {1054, 874},  {1055, 1254}, {1062, 1257}, {1066, 1258}, {3098, 1251}};
  for (auto [Lid, Cp] : Cases) EXPECT_EQ(LanguageToCodePage(Lid), Cp) << Lid;
}

TEST(CodePage, Windows1252WithoutAConverterMatchesTheConverter) {
  UErrorCode Err = U_ZERO_ERROR;
  UConverter* C = ucnv_open("windows-1252", &Err);
  ASSERT_TRUE(U_SUCCESS(Err));
  for (int B = 0; B < 256; ++B) {
    char In = static_cast<char>(B);
    UChar Out[4];
    Err = U_ZERO_ERROR;
    int32_t N = ucnv_toUChars(C, Out, 4, &In, 1, &Err);
    char16_t Expected = U_SUCCESS(Err) && N == 1 ? static_cast<char16_t>(Out[0]) : u'\xFFFD';
    EXPECT_EQ(CodePageToWide(std::string(1, In), 1252), std::u16string(1, Expected)) << B;
  }
  ucnv_close(C);
  EXPECT_TRUE(IsCodePageSupported(1252));
}

TEST(CodePage, LanguageIdsAsLanguageTags) {
  const struct {
    uint16_t Id;
    const char* Tag;
  } Cases[] = {{0x0405, "cs-CZ"}, {0x0409, "en-US"}, {0x0419, "ru-RU"}, {0x0804, "zh-CN"}, {0x0411, "ja-JP"},
               {0x0000, ""},      {0x0400, ""},      {0x0800, ""}};
  for (const auto& C : Cases) EXPECT_EQ(LanguageIdToTag(C.Id), C.Tag) << C.Id;
}

TEST(CodePageTables, PublishedMappings) {
  EXPECT_EQ(UnicodeToWin1251(0x0416), 0xC6);
  EXPECT_EQ(UnicodeToWin1251('A'), 'A');
  EXPECT_EQ(UnicodeToWin1252(0x0152), 0x8C);
  EXPECT_EQ(UnicodeToWin1252(0x20AC), 0x80);
  EXPECT_EQ(UnicodeToWin1252(0x0416), 0);
  EXPECT_EQ(UnicodeToWin1255(0x05D0), 0xE0);
  EXPECT_EQ(UnicodeToWin1257(0x0160), 0xD0);
  EXPECT_EQ(UnicodeToWin936(0x4F60), 0xC4E3);
  EXPECT_EQ(UnicodeToWin932(0x3042), 0x82A0);
  EXPECT_EQ(UnicodeToWin874(0x0E01), 0xA1);
}

TEST(CodePageTables, UnicodeBlocks) {
  EXPECT_STREQ(UnicodeBlocks[0].Name, "Basic Latin");
  EXPECT_STREQ(UnicodeBlocks[87].Name, "Specials");
  EXPECT_EQ(UnicodeBlocks[87].CodeFrom, 0xFFF0);
  const std::pair<uint16_t, const char*> Cases[] = {
      {1049, "Cyrillic"}, {1032, "Greek"}, {1037, "Hebrew"}, {1025, "Arabic"}, {1054, "Thai"},
      {1033, "Basic Latin"}, {1031, "Basic Latin"}, {1081, "Devanagari"}, {0, "Basic Latin"}};
  for (auto [Lid, Name] : Cases) EXPECT_STREQ(GetUnicodeRangeByLID(Lid).Name, Name) << Lid;
}

TEST(Utils, StrToFloatDef) {
  EXPECT_DOUBLE_EQ(StrToFloatDef("3.5", 0), 3.5);
  EXPECT_DOUBLE_EQ(StrToFloatDef(" -2.25 ", 0), -2.25);
  EXPECT_DOUBLE_EQ(StrToFloatDef("3,5", 7), 7);  // "C" locale: the comma is no separator
  EXPECT_DOUBLE_EQ(StrToFloatDef("abc", 1), 1);
  EXPECT_DOUBLE_EQ(StrToFloatDef("", 2), 2);
}
