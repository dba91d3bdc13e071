#include <gtest/gtest.h>

#include "framework/CodePage.h"
#include "readers/NumberFormat.h"

using namespace docsift;

namespace {
struct TCase {
  const char* Code;
  double Value;
  const char* Shown;
  bool Date1904 = false;
};

std::string Show(const char* Code, double Value, bool Date1904 = false) {
  return WideToUtf8(TNumberFormat(Utf8ToWide(Code)).Format(Value, Date1904));
}
}  // namespace

TEST(NumberFormat, ShowsNumbersAsTheirFormatCodeSays) {
  const TCase Cases[] = {
      // General
      {"General", 0, "0"},
      {"General", 120000, "120000"},
      {"General", 1.17, "1.17"},
      {"General", -2.5, "-2.5"},
      {"General", 0.1 + 0.2, "0.3"},
      {"General", 1e20, "1E+20"},
      {"General", 1.5e-7, "1.5E-07"},
      {"0.00", 1.005, "1.01"},
      {"0", -2.5, "-3"},
      // Fixed decimals, optional digits, thousands
      {"0", 2.5, "3"},
      {"0.00", 3.14159, "3.14"},
      {"0.00", -0.001, "0.00"},
      {"#,##0", 1234567.8, "1,234,568"},
      {"#,##0.00", 1234.5, "1,234.50"},
      {"#,##0.00", 0.5, "0.50"},
      {"#.##", 0.5, ".5"},
      {"0.0#", 2.1, "2.1"},
      {"0.0#", 2.125, "2.13"},
      {"000-0000", 5551234, "555-1234"},
      {"00000", 42, "00042"},
      // Scaling by thousands, percent
      {"#,##0,", 1234567, "1,235"},
      {"0.0,,\" M\"", 12345678, "12.3 M"},
      {"0%", 0.125, "13%"},
      {"0.00%", 0.125, "12.50%"},
      {"0.00%", 1, "100.00%"},
      // Sections: negative, zero, text; conditions; colours
      {"#,##0.00;(#,##0.00)", -1234.5, "(1,234.50)"},
      {"0;-0;\"zero\"", 0, "zero"},
      {"0;[Red]0", -7, "7"},
      {"0.00;;", -1, ""},
      {"[>=1000]#,##0,\"K\";0", 2500, "3K"},
      {"[>=1000]#,##0,\"K\";0", 999, "999"},
      {"[<0]\"neg\";\"pos\"", -1, "neg"},
      // Currency: literals, locale brackets, padding and fills
      {"\"$\"#,##0.00", 1234.5, "$1,234.50"},
      {"[$€-407] #,##0.00", 99.5, "€ 99.50"},
      {"#,##0.00 [$€-1]", 99.5, "99.50 €"},
      {"_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)", -12, "$ (12.00)"},
      {"_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)", 0, "$ -"},
      {"\\£0.0", 3, "£3.0"},
      // Scientific
      {"0.00E+00", 12345, "1.23E+04"},
      {"0.00E+00", 0.00012, "1.20E-04"},
      {"0.00E+00", 9.999, "1.00E+01"},
      {"##0.0E+0", 12345, "12.3E+3"},
      {"0E-0", 1000, "1E3"},
      // Fractions
      {"# ?/?", 1.5, "1 1/2"},
      {"# ?\?/?\?", 3.14159, "3 14/99"},
      {"# ?/?", 2, "2"},
      {"?/?", 0.75, "3/4"},
      {"# ?/8", 0.3, "2/8"},
      {"# ?/?", 0, "0"},
      // Dates and times (1900 system)
      {"yyyy-mm-dd", 45306, "2024-01-15"},
      {"m/d/yyyy", 45306, "1/15/2024"},
      {"d-mmm-yy", 45306, "15-Jan-24"},
      {"dddd, mmmm d, yyyy", 45306, "Monday, January 15, 2024"},
      {"ddd mmmmm", 45306, "Mon J"},
      {"mmm-yy", 1, "Jan-00"},
      {"yyyy-mm-dd", 60, "1900-02-29"},
      {"yyyy-mm-dd", 61, "1900-03-01"},
      {"yyyy-mm-dd", 59, "1900-02-28"},
      {"h:mm", 0.75, "18:00"},
      {"h:mm AM/PM", 0.75, "6:00 PM"},
      {"h:mm:ss AM/PM", 0.0001, "12:00:09 AM"},
      {"hh:mm:ss", 0.5 + 1.0 / 86400 * 0.6, "12:00:01"},
      {"h:mm a/p", 0.25, "6:00 a"},
      {"mm:ss.0", 1.0 / 86400 * 75.25, "01:15.3"},
      {"[h]:mm:ss", 1.5, "36:00:00"},
      {"[mm]:ss", 1.0 / 24, "60:00"},
      {"[h]:mm", -0.5, "-12:00"},
      {"m/d/yyyy h:mm", 45306.5, "1/15/2024 12:00"},
      {"[$-F800]dddd, mmmm dd, yyyy", 45306, "Monday, January 15, 2024"},
      {"yyyy\"年\"m\"月\"d\"日\"", 45306, "2024年1月15日"},
      // 1904 system
      {"yyyy-mm-dd", 0, "1904-01-01", true},
      {"yyyy-mm-dd", 43844, "2024-01-15", true},
      // Dates out of range fall back to General
      {"yyyy-mm-dd", -5, "-5"},
      {"yyyy-mm-dd", 1e12, "1000000000000"},
      // Text-only formats show numbers as General
      {"@", 12.5, "12.5"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(Show(C.Code, C.Value, C.Date1904), C.Shown) << C.Code << " " << C.Value;
}

TEST(NumberFormat, TextSectionsAndBuiltins) {
  EXPECT_EQ(WideToUtf8(TNumberFormat(u"0;-0;0;\"[\"@\"]\"").FormatText(u"abc")), "[abc]");
  EXPECT_EQ(WideToUtf8(TNumberFormat(u"@\" kg\"").FormatText(u"5")), "5 kg");
  EXPECT_EQ(WideToUtf8(TNumberFormat(u"0.00").FormatText(u"text")), "text");
  EXPECT_TRUE(TNumberFormat(u"d-mmm").IsDate());
  EXPECT_TRUE(TNumberFormat(u"[h]:mm").IsDate());
  EXPECT_FALSE(TNumberFormat(u"\"d\"0.00").IsDate());
  EXPECT_FALSE(TNumberFormat(u"[Red]0").IsDate());

  TNumberFormats F;
  EXPECT_EQ(WideToUtf8(F.Format(14, 45306)), "01/15/2024");
  EXPECT_EQ(WideToUtf8(F.Format(22, 45306.75)), "01/15/2024 18:00");
  EXPECT_EQ(WideToUtf8(F.Format(10, 0.1278)), "12.78%");
  EXPECT_EQ(WideToUtf8(F.Format(3, 1234567)), "1,234,567");
  EXPECT_EQ(WideToUtf8(F.Format(38, -5)), "(5)");
  EXPECT_EQ(WideToUtf8(F.Format(47, 1.0 / 86400 * 75.25)), "0115.3");
  EXPECT_EQ(WideToUtf8(F.Format(49, 3)), "3");
  EXPECT_EQ(WideToUtf8(F.Format(23, 2.5)), "2.5");  // an id with no built-in code
  EXPECT_EQ(WideToUtf8(F.Format(1000, 2.5)), "2.5");
  F.SetCustom(164, u"0.000");
  EXPECT_EQ(WideToUtf8(F.Format(164, 2.5)), "2.500");
  F.SetCustom(164, u"0.0");  // redefined
  EXPECT_EQ(WideToUtf8(F.Format(164, 2.5)), "2.5");
  F.SetDate1904(true);
  EXPECT_EQ(WideToUtf8(F.Format(14, 0)), "01/01/1904");
  // Unknown ids share one General entry, so the table stays small.
  for (int Id = 2000; Id < 3000; ++Id) F.Format(Id, 1);
  EXPECT_LT(F.Count(), 10u);
}

TEST(NumberFormat, HostileCodesStayBounded) {
  // Unbalanced quotes and brackets, huge values, long runs of placeholders.
  const char* Codes[] = {"\"open", "[h", "0.000000000000000000000000000000000000000000000000000", "E+", "/", "#,,,,,,,,",
                         "?????????\?/?????????\?", ";;;;;;", "[>1e400]0", "0000000000000000000000000000000000000000",
                         "mmmmmmmmmm", "[ssssssssssssssssssss]", ".0.0.0", "0/0/0"};
  const double Values[] = {0, -1, 1e308, -1e308, 1e-308, 123.456, 2958465.99999, 1e15, 3.5e9};
  for (const char* Code : Codes)
    for (double V : Values) {
      WideString S = TNumberFormat(Utf8ToWide(Code)).Format(V);
      EXPECT_LT(S.size(), 800u) << Code << " " << V;
    }
}
