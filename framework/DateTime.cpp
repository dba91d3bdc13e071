#include "framework/DateTime.h"

#include <cmath>
#include <ctime>

namespace docsift {

namespace {
// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t Y, unsigned M, unsigned D) {
  Y -= M <= 2;
  const int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned Yoe = static_cast<unsigned>(Y - Era * 400);
  const unsigned Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  return Era * 146097 + static_cast<int64_t>(Doe) - 719468;
}
void CivilFromDays(int64_t Z, int& Y, int& M, int& D) {
  Z += 719468;
  const int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const unsigned Doe = static_cast<unsigned>(Z - Era * 146097);
  const unsigned Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const int64_t Yr = static_cast<int64_t>(Yoe) + Era * 400;
  const unsigned Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const unsigned Mp = (5 * Doy + 2) / 153;
  D = static_cast<int>(Doy - (153 * Mp + 2) / 5 + 1);
  M = static_cast<int>(Mp < 10 ? Mp + 3 : Mp - 9);
  Y = static_cast<int>(Yr + (M <= 2));
}
constexpr int64_t kUnixEpochDays = 25569;  // 1970-01-01 as a day count since 1899-12-30
bool IsLeap(int Y) { return (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0; }
}  // namespace

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int Msec) {
  static const int DaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1) return 0;
  int Max = DaysIn[Month - 1] + (Month == 2 && IsLeap(Year));
  if (Day > Max || Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || Msec < 0 ||
      Msec > 999)
    return 0;
  double Days = static_cast<double>(DaysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)) + kUnixEpochDays);
  double Frac = (Hour * 3600000.0 + Minute * 60000.0 + Second * 1000.0 + Msec) / 86400000.0;
  // Before 1899-12-30 the fraction counts away from zero, as the classic encoding does.
  return Days >= 0 ? Days + Frac : Days - Frac;
}

TDateTimeParts DecodeDateTime(TDateTime Value) {
  TDateTimeParts P;
  if (!std::isfinite(Value) || std::fabs(Value) > 3e6) return P;
  double Whole = std::trunc(Value);
  double Frac = std::fabs(Value - Whole);
  int64_t Ms = std::llround(Frac * 86400000.0);
  if (Ms >= 86400000) {
    Ms -= 86400000;
    Whole += Value >= 0 ? 1 : -1;
  }
  CivilFromDays(static_cast<int64_t>(Whole) - kUnixEpochDays, P.Year, P.Month, P.Day);
  P.Hour = static_cast<int>(Ms / 3600000);
  P.Minute = static_cast<int>(Ms / 60000 % 60);
  P.Second = static_cast<int>(Ms / 1000 % 60);
  P.Msec = static_cast<int>(Ms % 1000);
  return P;
}

int64_t LocalOffsetSeconds(int64_t UnixSeconds) {
  std::time_t T = static_cast<std::time_t>(UnixSeconds);
  std::tm Local{};
  if (!localtime_r(&T, &Local)) return 0;
  return Local.tm_gmtoff;
}

TDateTime UnixToUtcDateTime(int64_t UnixSeconds) {
  return static_cast<double>(UnixSeconds) / 86400.0 + static_cast<double>(kUnixEpochDays);
}

TDateTime UnixToLocalDateTime(int64_t UnixSeconds) {
  return UnixToUtcDateTime(UnixSeconds + LocalOffsetSeconds(UnixSeconds));
}

TDateTime Now() {
  std::timespec Ts{};
  std::timespec_get(&Ts, TIME_UTC);
  int64_t Sec = Ts.tv_sec;
  return UnixToLocalDateTime(Sec) + (Ts.tv_nsec / 1e6) / 86400000.0;
}

std::string DateTimeToISO8601(TDateTime Value) {
  if (Value == 0) return "";
  TDateTimeParts P = DecodeDateTime(Value);
  if (P.Year == 0) return "";
  char Buf[40];
  std::snprintf(Buf, sizeof Buf, "%04d-%02d-%02dT%02d:%02d:%02d", P.Year, P.Month, P.Day, P.Hour, P.Minute, P.Second);
  return Buf;
}

int64_t LocalDateTimeToUnix(TDateTime Value) {
  double Seconds = (Value - static_cast<double>(kUnixEpochDays)) * 86400.0;
  if (!(Seconds > -1e13 && Seconds < 1e13)) return 0;
  auto Local = static_cast<int64_t>(std::llround(Seconds));
  // The offset belongs to the UTC instant: take it at the first guess, then
  // once more at the instant that guess gives (changes of daylight time).
  int64_t Utc = Local - LocalOffsetSeconds(Local);
  return Local - LocalOffsetSeconds(Utc);
}

std::string LocalDateTimeToUtcISO8601(TDateTime Value) {
  if (Value == 0) return "";
  std::string Iso = DateTimeToISO8601(UnixToUtcDateTime(LocalDateTimeToUnix(Value)));
  return Iso.empty() ? Iso : Iso + "Z";
}

}  // namespace docsift
