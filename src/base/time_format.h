// RFC 3339 and log time texts. Pure arithmetic on the proleptic Gregorian calendar: no time
// zone look-ups here, the caller passes the offset or the broken-down time.
#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vk {

// "2025-03-07T09:05:01Z": whole seconds (the fraction is cut, not rounded).
std::string formatRFC3339UTC(std::chrono::system_clock::time_point tp);
// With the fraction of the second, trailing zeros dropped: "2025-03-07T09:05:01.25Z",
// "2025-03-07T09:05:01Z" when it is zero. A non-zero offset is applied as in
// formatRFC3339WithOffset: "2025-03-07T12:05:01.25+03:00".
std::string formatRFC3339Nano(std::chrono::system_clock::time_point tp, long offsetSeconds = 0);
// The local time at the given offset east of UTC: "2025-03-07T12:05:01+03:00"; 0 gives "Z".
// The offset prints as hours and minutes; its seconds, if any, are not shown.
std::string formatRFC3339WithOffset(std::chrono::system_clock::time_point tp, long offsetSeconds);

// "2025-03-07 12:05:01": the wall clock at the given offset east of UTC, whole seconds (the
// fraction is cut), no offset shown.
std::string formatDateTimeAtOffset(std::chrono::system_clock::time_point tp, long offsetSeconds);

// "YYYY-MM-DDTHH:MM:SS", an optional fraction (".5", up to nine digits count), then "Z" or
// "+hh:mm"/"-hh:mm". Field ranges are checked (the day against its month, no leap second);
// a time the clock cannot hold is refused.
Result<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text);

// "2025-03-07 09:05:01" and "09:05:01" from a broken-down time.
std::string formatLogDateTime(const std::tm& tm);
std::string formatLogTime(const std::tm& tm);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
struct CivilDate {
  long long year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
};
long long daysFromCivil(const CivilDate& date);
CivilDate civilFromDays(long long days);

}  // namespace vk
