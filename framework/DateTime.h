// Date-time values are days since 1899-12-30 with the time of day as the
// fraction (0 = not set). Helpers to build, split and convert them.
#pragma once
#include <cstdint>
#include <string>

namespace docsift {

using TDateTime = double;

// Calendar date and time to a date-time; 0 when a field is out of range.
TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour = 0, int Minute = 0, int Second = 0, int Msec = 0);
struct TDateTimeParts {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Msec = 0;
};
TDateTimeParts DecodeDateTime(TDateTime Value);
// The current local date and time.
TDateTime Now();
// Seconds east of UTC of the local time zone at the given UTC time (Unix seconds).
int64_t LocalOffsetSeconds(int64_t UnixSeconds);
// UTC Unix seconds to local date-time, and back.
TDateTime UnixToLocalDateTime(int64_t UnixSeconds);
TDateTime UnixToUtcDateTime(int64_t UnixSeconds);
// "YYYY-MM-DDTHH:MM:SS" (no zone), or "" for 0.
std::string DateTimeToISO8601(TDateTime Value);
// A local date-time as UTC Unix seconds (the zone's offset at that time).
int64_t LocalDateTimeToUnix(TDateTime Value);
// A local date-time in UTC: "YYYY-MM-DDTHH:MM:SSZ", or "" for 0.
std::string LocalDateTimeToUtcISO8601(TDateTime Value);

}  // namespace docsift
