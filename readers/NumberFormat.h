// Spreadsheet number formats: how a cell's number is shown, from its format
// code. One engine for every spreadsheet reader (XLSX and XLS): the built-in
// formats 0-49 and custom codes with up to four sections (positive;
// negative; zero; text) and conditions ("[>=100]"), digit placeholders
// (0 # ?), thousands separators and scaling, percent, scientific notation,
// fractions, literals ("text", \x, _x, *x), currency and locale brackets
// ("[$€-407]"), colours (ignored), text sections (@), and dates and times
// (y m d h s, AM/PM, fractions of a second, elapsed [h] [mm] [ss]) in the
// 1900 and 1904 date systems. Names of months and days are English; the
// decimal point is "." and the thousands separator ",".
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace docsift {

using WideString = std::u16string;

// The code of built-in format Id (0..49, the United States forms, with the
// short date as two-digit month and day, "mm/dd/yyyy", as office suites
// other than Excel show it); "" for an id that has none.
std::u16string_view BuiltinNumberFormat(int Id);

// A number as the "General" format shows it: integers whole, others with up
// to 15 significant digits, very large or small ones in scientific notation.
WideString FormatGeneral(double Value);

class TNumberFormat {
public:
  explicit TNumberFormat(std::u16string_view Code);
  ~TNumberFormat();
  TNumberFormat(TNumberFormat&&) noexcept;
  TNumberFormat& operator=(TNumberFormat&&) noexcept;

  // The number as the format shows it. Date1904: serial 0 is 1904-01-01
  // instead of 1899-12-31 (the 1900 system, with its 29 February 1900).
  WideString Format(double Value, bool Date1904 = false) const;
  // A text value through the format's text section (or as it is).
  WideString FormatText(std::u16string_view Text) const;
  // The format shows a date or a time (of its first section).
  bool IsDate() const;

  struct TSection;

private:
  std::vector<TSection> FSections;
};

// The formats of one workbook by id: custom codes as the workbook defines
// them, else the built-in ones; parsed once on first use.
class TNumberFormats {
public:
  void SetCustom(int Id, std::u16string_view Code);
  void SetDate1904(bool Value) { FDate1904 = Value; }
  bool Date1904() const { return FDate1904; }
  // Value shown through format Id (General for an unknown id).
  WideString Format(int Id, double Value);
  WideString FormatText(int Id, std::u16string_view Text);
  // Formats held (custom codes are capped, so a hostile file cannot grow
  // the table without bound).
  size_t Count() const { return FCodes.size(); }
  static constexpr size_t kMaxCustom = 65536;

private:
  const TNumberFormat& Get(int Id);
  std::unordered_map<int, WideString> FCodes;
  std::unordered_map<int, std::unique_ptr<TNumberFormat>> FParsed;
  bool FDate1904 = false;
};

}  // namespace docsift
