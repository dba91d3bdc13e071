#include "framework/CodePage.h"

#include "framework/Unicode.h"

#include <unicode/ucnv.h>
#include <unicode/uloc.h>
#include <unicode/ucsdet.h>
#include <unicode/unistr.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/stringoptions.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace docsift {

namespace {
std::atomic<int> GAnsiCodePage{1252};
thread_local int GThreadAnsiCodePage = 0;  // 0: the process-wide setting

std::string IcuName(int CodePage) {
  switch (CodePage) {
    case 65001: return "UTF-8";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 20127: return "US-ASCII";
    case 10000: return "macintosh";
    case 932: return "windows-932";
    case 936: return "windows-936";
    case 949: return "windows-949";
    case 950: return "windows-950";
    case 874: return "windows-874";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 20932: return "EUC-JP";
    case 50220: return "ISO-2022-JP";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    default: break;
  }
  if (CodePage >= 28591 && CodePage <= 28605) return "ISO-8859-" + std::to_string(CodePage - 28590);
  if (CodePage >= 1250 && CodePage <= 1258) return "windows-" + std::to_string(CodePage);
  if (CodePage == 437 || CodePage == 850 || CodePage == 852 || CodePage == 866) return "ibm-" + std::to_string(CodePage);
  return "windows-" + std::to_string(CodePage);
}

struct TConverterDeleter {
  void operator()(UConverter* C) const { ucnv_close(C); }
};
using TConverterPtr = std::unique_ptr<UConverter, TConverterDeleter>;

TConverterPtr OpenConverter(int CodePage) {
  UErrorCode Err = U_ZERO_ERROR;
  UConverter* C = ucnv_open(IcuName(CodePage).c_str(), &Err);
  if (U_FAILURE(Err)) return nullptr;
  return TConverterPtr(C);
}

// Single-byte code pages are decoded through a 256-entry table built once
// per code page; double-byte ones go through a converter per call.
struct TSingleByteTable {
  bool Valid = false;
  std::array<char16_t, 256> Map{};
};

// Windows-1252, the code page of most 8-bit text, without opening a
// converter (ICU's converter data is the largest cost of a short run).
const TSingleByteTable* Windows1252() {
  static const TSingleByteTable Table = [] {
    static constexpr char16_t High[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    TSingleByteTable T;
    for (int B = 0; B < 256; ++B) T.Map[B] = B >= 0x80 && B < 0xA0 ? High[B - 0x80] : static_cast<char16_t>(B);
    T.Valid = true;
    return T;
  }();
  return &Table;
}

const TSingleByteTable* SingleByteTable(int CodePage) {
  if (CodePage == 1252) return Windows1252();
  static std::mutex Lock;
  static std::map<int, std::unique_ptr<TSingleByteTable>> Tables;
  std::lock_guard<std::mutex> Guard(Lock);
  auto& Slot = Tables[CodePage];
  if (!Slot) {
    Slot = std::make_unique<TSingleByteTable>();
    TConverterPtr C = OpenConverter(CodePage);
    if (C && ucnv_getMaxCharSize(C.get()) == 1) {
      // All 256 bytes in one call; byte by byte only when some byte does
      // not give exactly one character.
      char Bytes[256];
      for (int B = 0; B < 256; ++B) Bytes[B] = static_cast<char>(B);
      UChar Chars[256];
      int32_t Offsets[256];
      UChar* Target = Chars;
      const char* Source = Bytes;
      UErrorCode AllErr = U_ZERO_ERROR;
      ucnv_toUnicode(C.get(), &Target, Chars + 256, &Source, Bytes + 256, Offsets, true, &AllErr);
      bool OneToOne = U_SUCCESS(AllErr) && Target == Chars + 256;
      for (int B = 0; OneToOne && B < 256; ++B) OneToOne = Offsets[B] == B;
      if (OneToOne) {
        for (int B = 0; B < 256; ++B) Slot->Map[B] = static_cast<char16_t>(Chars[B]);
        Slot->Valid = true;
        return Slot.get();
      }
      ucnv_reset(C.get());
      for (int B = 0; B < 256; ++B) {
        char In = static_cast<char>(B);
        UChar Out[4];
        UErrorCode Err = U_ZERO_ERROR;
        int32_t N = ucnv_toUChars(C.get(), Out, 4, &In, 1, &Err);
        Slot->Map[B] = (U_SUCCESS(Err) && N == 1) ? static_cast<char16_t>(Out[0]) : u'\xFFFD';
      }
      Slot->Valid = true;
    }
  }
  return Slot->Valid ? Slot.get() : nullptr;
}
}  // namespace

int AnsiCodePage() {
  return GThreadAnsiCodePage ? GThreadAnsiCodePage : GAnsiCodePage.load(std::memory_order_relaxed);
}
void SetAnsiCodePage(int CodePage) {
  if (CodePage > 0) GAnsiCodePage.store(CodePage, std::memory_order_relaxed);
}

TAnsiCodePageScope::TAnsiCodePageScope(int CodePage) : FSaved(GThreadAnsiCodePage) {
  if (CodePage > 0) GThreadAnsiCodePage = CodePage;
}
TAnsiCodePageScope::~TAnsiCodePageScope() { GThreadAnsiCodePage = FSaved; }

bool IsCodePageSupported(int CodePage) {
  if (CodePage == 0) CodePage = AnsiCodePage();
  if (CodePage == 1252 || CodePage == 65001) return true;
  return OpenConverter(CodePage) != nullptr;
}

WideString CodePageToWide(std::string_view Bytes, int CodePage) {
  if (CodePage == 0) CodePage = AnsiCodePage();
  if (Bytes.empty()) return {};
  if (CodePage == 65001) return Utf8ToWide(Bytes);
  if (const TSingleByteTable* T = SingleByteTable(CodePage)) {
    WideString Result(Bytes.size(), u'\0');
    for (size_t I = 0; I < Bytes.size(); ++I) Result[I] = T->Map[static_cast<uint8_t>(Bytes[I])];
    return Result;
  }
  TConverterPtr C = OpenConverter(CodePage);
  if (!C) C = OpenConverter(1252);
  WideString Result(Bytes.size() + 1, u'\0');
  UErrorCode Err = U_ZERO_ERROR;
  int32_t N = ucnv_toUChars(C.get(), reinterpret_cast<UChar*>(Result.data()), static_cast<int32_t>(Result.size()),
                            Bytes.data(), static_cast<int32_t>(Bytes.size()), &Err);
  if (Err == U_BUFFER_OVERFLOW_ERROR) {
    Result.assign(static_cast<size_t>(N) + 1, u'\0');
    Err = U_ZERO_ERROR;
    N = ucnv_toUChars(C.get(), reinterpret_cast<UChar*>(Result.data()), static_cast<int32_t>(Result.size()),
                      Bytes.data(), static_cast<int32_t>(Bytes.size()), &Err);
  }
  if (U_FAILURE(Err)) return WideString(Bytes.begin(), Bytes.end());
  Result.resize(static_cast<size_t>(N));
  return Result;
}

ByteString WideToCodePage(std::u16string_view Text, int CodePage) {
  if (CodePage == 0) CodePage = AnsiCodePage();
  if (Text.empty()) return {};
  if (CodePage == 65001) return WideToUtf8(Text);
  TConverterPtr C = OpenConverter(CodePage);
  if (!C) C = OpenConverter(1252);
  UErrorCode Err = U_ZERO_ERROR;
  ucnv_setSubstChars(C.get(), "?", 1, &Err);
  Err = U_ZERO_ERROR;
  ByteString Result(Text.size() * 4 + 4, '\0');
  int32_t N = ucnv_fromUChars(C.get(), Result.data(), static_cast<int32_t>(Result.size()),
                              reinterpret_cast<const UChar*>(Text.data()), static_cast<int32_t>(Text.size()), &Err);
  if (U_FAILURE(Err)) return {};
  Result.resize(static_cast<size_t>(N));
  return Result;
}

WideString Utf8ToWide(std::string_view Utf8) {
  WideString Result(Utf8.size(), u'\0');
  Result.resize(DecodeUtf8(reinterpret_cast<const unsigned char*>(Utf8.data()), Utf8.size(), Result.data()));
  return Result;
}

void AppendUtf8(std::string& Out, std::u16string_view Text, bool ForOutput) {
  for (size_t I = 0; I < Text.size(); ++I) {
    uint32_t C = Text[I];
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF) {
      C = 0x10000 + ((C - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
      ++I;
    } else if (C >= 0xD800 && C <= 0xDFFF) {
      C = kReplacementChar;  // lone surrogate
    }
    if (ForOutput && ((C < 0x20 && C != '\t' && C != '\n' && C != '\r' && C != '\f') || (C >= 0x7F && C < 0xA0) ||
                      C == 0xFFFE || C == 0xFFFF))
      C = ' ';
    AppendUtf8(Out, C);
  }
}

std::string WideToUtf8(std::u16string_view Text) {
  std::string Result;
  Result.reserve(Text.size());
  AppendUtf8(Result, Text, false);
  return Result;
}

bool IsValidUtf8(std::string_view Bytes) { return IsWellFormedUtf8(Bytes); }

int GuessCodePage(std::string_view Bytes, int Fallback) {
  if (Fallback == 0) Fallback = AnsiCodePage();
  bool Ascii = true;
  for (char C : Bytes)
    if (static_cast<uint8_t>(C) >= 0x80) {
      Ascii = false;
      break;
    }
  if (Ascii) return Fallback;
  if (IsValidUtf8(Bytes)) return 65001;
  UErrorCode Err = U_ZERO_ERROR;
  UCharsetDetector* Detector = ucsdet_open(&Err);
  if (U_FAILURE(Err)) return Fallback;
  // The detector looks at a prefix; a few hundred KiB decide as well as the whole.
  size_t Len = std::min<size_t>(Bytes.size(), 1 << 18);
  ucsdet_setText(Detector, Bytes.data(), static_cast<int32_t>(Len), &Err);
  const UCharsetMatch* Match = U_SUCCESS(Err) ? ucsdet_detect(Detector, &Err) : nullptr;
  int Result = Fallback;
  if (Match && U_SUCCESS(Err)) {
    std::string Name = ucsdet_getName(Match, &Err);
    static const std::pair<const char*, int> Known[] = {
        {"windows-1250", 1250}, {"ISO-8859-2", 1250}, {"windows-1251", 1251}, {"ISO-8859-5", 1251},
        {"KOI8-R", 20866},      {"windows-1253", 1253}, {"ISO-8859-7", 1253}, {"windows-1254", 1254},
        {"ISO-8859-9", 1254},   {"windows-1255", 1255}, {"ISO-8859-8", 1255}, {"ISO-8859-8-I", 1255},
        {"windows-1256", 1256}, {"ISO-8859-6", 1256}, {"Shift_JIS", 932},    {"GB18030", 936},
        {"EUC-KR", 949},        {"Big5", 950}};
    for (const auto& [KnownName, Cp] : Known)
      if (Name == KnownName && U_SUCCESS(Err)) Result = Cp;
  }
  ucsdet_close(Detector);
  return Result;
}

WideString AsciiToWide(std::string_view Ascii) { return WideString(Ascii.begin(), Ascii.end()); }

int CharsetToCodePage(std::string_view Name) {
  // Compared without case, '-', '_' and spaces: "ISO_8859-1" = "iso88591".
  std::string Key;
  for (char C : Name) {
    if (C == '-' || C == '_' || C == ' ' || C == '\'' || C == '"') continue;
    Key.push_back(static_cast<char>(C >= 'A' && C <= 'Z' ? C + 32 : C));
    if (Key.size() > 32) return 0;
  }
  struct TEntry {
    const char* Key;
    int CodePage;
  };
  // Latin-1 and ASCII labels decode as 1252, its superset (as browsers and
  // mail readers do: such mail often holds 1252 punctuation).
  static const TEntry kNames[] = {
      {"utf8", 65001},       {"usascii", 1252},     {"ascii", 1252},      {"ansix3.41968", 1252},
      {"latin1", 1252},      {"iso88591", 1252},    {"l1", 1252},         {"cp819", 1252},
      {"latin2", 28592},     {"latin9", 28605},     {"utf16", 1200},      {"utf16le", 1200},
      {"utf16be", 1201},     {"koi8r", 20866},      {"koi8u", 21866},     {"gb2312", 936},
      {"gbk", 936},          {"cp936", 936},        {"gb18030", 54936},   {"big5", 950},
      {"big5hkscs", 950},    {"cp950", 950},        {"shiftjis", 932},    {"sjis", 932},
      {"xsjis", 932},        {"cp932", 932},        {"windows31j", 932},  {"eucjp", 20932},
      {"iso2022jp", 50220},  {"euckr", 51949},      {"ksc56011987", 949}, {"cp949", 949},
      {"macintosh", 10000},  {"macroman", 10000},   {"ibm866", 866},      {"cp866", 866},
      {"ibm850", 850},       {"cp850", 850},        {"ibm437", 437},      {"cp437", 437},
      {"tis620", 874},       {"iso885911", 874},    {"cp1252", 1252},     {"cp1251", 1251},
      {"cp1250", 1250},
  };
  for (const TEntry& E : kNames)
    if (Key == E.Key) return E.CodePage;
  auto Number = [&](std::string_view Prefix, int& N) {
    if (Key.compare(0, Prefix.size(), Prefix) != 0 || Key.size() == Prefix.size() || Key.size() > Prefix.size() + 5)
      return false;
    N = 0;
    for (size_t I = Prefix.size(); I < Key.size(); ++I) {
      if (Key[I] < '0' || Key[I] > '9') return false;
      N = N * 10 + (Key[I] - '0');
    }
    return true;
  };
  int N = 0;
  if (Number("iso8859", N) && N >= 2 && N <= 16 && N != 12) return 28590 + N;
  if (Number("windows", N) && ((N >= 1250 && N <= 1258) || N == 874 || N == 932 || N == 936 || N == 949 || N == 950))
    return N;
  return 0;
}

int LanguageToCodePage(uint16_t LanguageId) {
  uint16_t Primary = LanguageId & 0x3FF;
  switch (LanguageId) {
    case 0x0804: case 0x1004: return 936;   // Chinese (PRC, Singapore)
    case 0x0404: case 0x0C04: case 0x1404: return 950;  // Chinese (Taiwan, Hong Kong, Macao)
    case 0x081A: case 0x181A: return 1250;  // Serbian / Bosnian (Latin)
    case 0x0C1A: case 0x1C1A: case 0x201A: return 1251;  // Serbian / Bosnian (Cyrillic)
    case 0x0443: return 1254;                // Uzbek (Latin)
    case 0x0843: return 1251;                // Uzbek (Cyrillic)
    case 0x042C: return 1254;                // Azeri (Latin)
    case 0x082C: return 1251;                // Azeri (Cyrillic)
    default: break;
  }
  switch (Primary) {
    case 0x00: return 0;
    case 0x05: case 0x0E: case 0x15: case 0x18: case 0x1A: case 0x1B: case 0x1C: case 0x24: return 1250;
    case 0x02: case 0x19: case 0x22: case 0x23: case 0x2C: case 0x2F: case 0x3F: case 0x40: case 0x44: case 0x50:
    case 0x6D: case 0x85: return 1251;
    case 0x08: return 1253;
    case 0x1F: case 0x43: return 1254;
    case 0x0D: return 1255;
    case 0x01: case 0x20: case 0x29: case 0x63: case 0x8C: case 0x92: return 1256;
    case 0x25: case 0x26: case 0x27: return 1257;
    case 0x2A: return 1258;
    case 0x1E: return 874;
    case 0x11: return 932;
    case 0x12: return 949;
    case 0x04: return 936;
    // Scripts without an ANSI code page (Indic and others) report 0 there;
    // everything Latin falls back to Western European.
    case 0x39: case 0x45: case 0x46: case 0x47: case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D:
    case 0x4E: case 0x4F: case 0x57: case 0x5A: case 0x65: case 0x37: case 0x2B: return 0;
    default: return 1252;
  }
}

int WideCompareText(std::u16string_view S1, std::u16string_view S2) {
  UErrorCode Err = U_ZERO_ERROR;
  int32_t R = u_strCaseCompare(reinterpret_cast<const UChar*>(S1.data()), static_cast<int32_t>(S1.size()),
                               reinterpret_cast<const UChar*>(S2.data()), static_cast<int32_t>(S2.size()),
                               U_FOLD_CASE_DEFAULT | U_COMPARE_CODE_POINT_ORDER, &Err);
  if (U_FAILURE(Err)) return S1.compare(S2);
  return R < 0 ? -1 : R > 0 ? 1 : 0;
}

std::string LanguageIdToTag(uint16_t LanguageId) {
  // Primary language 0 is neutral; 0x0400 and 0x0800 are the process and
  // user defaults, 0x0C00 and 0x1000 custom ids: none names a language.
  if ((LanguageId & 0x3FF) == 0 || LanguageId == 0x1000) return std::string();
  char Locale[64], Tag[64];
  UErrorCode Err = U_ZERO_ERROR;
  int32_t N = uloc_getLocaleForLCID(LanguageId, Locale, sizeof Locale, &Err);
  if (U_FAILURE(Err) || N <= 0 || N >= static_cast<int32_t>(sizeof Locale)) return std::string();
  Err = U_ZERO_ERROR;
  N = uloc_toLanguageTag(Locale, Tag, sizeof Tag, true, &Err);
  if (U_FAILURE(Err) || N <= 0 || N >= static_cast<int32_t>(sizeof Tag)) return std::string();
  std::string R(Tag, static_cast<size_t>(N));
  return R == "und" ? std::string() : R;
}

}  // namespace docsift
