/*
 * Turns clock times into RFC 3339 and log texts and parses RFC 3339 back with integer arithmetic.
 * Formatting floors a time to whole seconds, adds the caller's offset, splits the sum into a civil
 * date and a time of day, and writes digits into a stack buffer; each put function returns the new
 * end for the next one. Parsing runs the other way, through daysFromCivil, and subtracts the
 * offset. The only state kept between calls is each thread's last date and time text.
 */
#include "base/time_format.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "base/format.h"

namespace vk {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

constexpr long long kSecondsPerDay = 86400;
constexpr long long kNanosPerSecond = 1000000000;

// C++ division truncates toward zero, which would put times before 1970 in the wrong day.
// floorDiv(-1, 86400) is -1, where plain division gives 0. The callers pass a positive divisor.
long long floorDiv(long long a, long long b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

bool isLeapYear(long long y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The month indexes the table unchecked, so it must already be within 1..12.
unsigned daysInMonth(long long year, unsigned month) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Writes v (non-negative) as exactly `width` digits, zero-padded, at `out`; a wider value keeps
// all its digits, as "%0*d" would. Returns the end. The texts are built per event by the DNS
// proxy's live log, so they are put together by hand rather than through the formatter.
char* putDigits(char* out, long long v, int width) {
  // A long long needs at most 19 digits and a sign, so to_chars cannot run out of room.
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  for (auto n = end - digits; n < width; ++n) *out++ = '0';
  return std::copy(static_cast<const char*>(digits), end, out);
}

// "YYYY-MM-DDTHH:MM:SS" of the wall clock at `seconds` since the epoch, at `out`; the end.
char* putDateTimeUncached(char* out, long long seconds) {
  // Flooring keeps inDay within 0..86399 before the epoch too: second -1 is day -1 with 86399
  // left, which prints as 23:59:59.
  const long long days = floorDiv(seconds, kSecondsPerDay);
  const long long inDay = seconds - days * kSecondsPerDay;
  const CivilDate date = civilFromDays(days);
  if (date.year < 0) {
    *out++ = '-';
    // The sign takes one of the four places, as with "%04d": year -5 gives "-005".
    out = putDigits(out, -date.year, 3);
  } else {
    out = putDigits(out, date.year, 4);
  }
  // For 09:05:01 inDay is 32701: 32701 / 3600 = 9, 32701 / 60 % 60 = 545 % 60 = 5, and 32701 % 60
  // = 1.
  const long long fields[] = {date.month, date.day, inDay / 3600, inDay / 60 % 60, inDay % 60};
  const char separators[] = {'-', '-', 'T', ':', ':'};
  for (int i = 0; i < 5; ++i) {
    *out++ = separators[i];
    out = putDigits(out, fields[i], 2);
  }
  return out;
}

// The same, through each thread's last text: the live log stamps many events a second.
char* putDateTime(char* out, long long seconds) {
  struct Last {
    // Tells an empty cache from one that holds second 0, which is a valid key. The key already
    // includes the offset, so times at different offsets can share the cache.
    bool set = false;
    long long seconds = 0;
    char text[64];  // a year of a long long of seconds has at most 12 digits
    std::size_t size = 0;
  };
  thread_local Last last;
  if (!last.set || last.seconds != seconds) {
    last.size = static_cast<std::size_t>(putDateTimeUncached(last.text, seconds) - last.text);
    last.seconds = seconds;
    last.set = true;
  }
  return std::copy_n(last.text, last.size, out);
}

// "Z", or "+HH:MM" / "-HH:MM", at `out`; the end.
char* putOffset(char* out, long offsetSeconds) {
  if (offsetSeconds == 0) {
    *out++ = 'Z';
    return out;
  }
  // Widened before negating, so the lowest value of a 32-bit long does not overflow. Leftover
  // seconds are dropped: -34200 gives 570 minutes, printed as "-09:30".
  const long long minutes = (offsetSeconds < 0 ? -static_cast<long long>(offsetSeconds) : offsetSeconds) / 60;
  *out++ = offsetSeconds < 0 ? '-' : '+';
  out = putDigits(out, minutes / 60, 2);
  *out++ = ':';
  return putDigits(out, minutes % 60, 2);
}

// ".fffffffff" without trailing zeros, nothing for a whole second, at `out`; the end.
char* putFraction(char* out, long long nanos) {
  if (nanos == 0) return out;
  *out++ = '.';
  // The leading zeros carry the place value: 1000 ns becomes "000001000" and is trimmed to
  // "000001". Since nanos is not zero here, the trimming stops at a digit before it reaches the
  // dot.
  char* end = putDigits(out, nanos, 9);
  while (end[-1] == '0') --end;
  return end;
}

// Room for any year a 64-bit second count reaches, the fraction and the offset.
constexpr std::size_t kTimeTextMax = 96;

// Whole seconds since the epoch (floored) and the nanoseconds past them.
struct SplitTime {
  long long seconds;
  long long nanos;
};

// The nanoseconds are never negative: one nanosecond before the epoch is second -1 plus 999999999.
SplitTime splitTime(system_clock::time_point tp) {
  const long long ns = std::chrono::duration_cast<nanoseconds>(tp.time_since_epoch()).count();
  const long long seconds = floorDiv(ns, kNanosPerSecond);
  return {seconds, ns - seconds * kNanosPerSecond};
}

// Reads exactly `width` decimal digits at `pos` into a value within [min, max].
bool readField(std::string_view text, std::size_t pos, std::size_t width, long long min, long long max,
               long long& value) {
  if (pos + width > text.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    // Signs and blanks are refused along with letters, so "+025" is no year.
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return value >= min && value <= max;
}

Error badTime(std::string_view text, std::string_view why) {
  return Error(vk::sformat("invalid RFC 3339 time %q: %s", text, why));
}

}  // namespace

// Counts years from March, so that a leap day is the last day of its year and shifts no later
// month. A 400-year era then has 146097 days, and 719468 is the distance from 0000-03-01 to
// 1970-01-01.
long long daysFromCivil(const CivilDate& date) {
  const long long y = date.month <= 2 ? date.year - 1 : date.year;
  const long long era = floorDiv(y, 400);
  const long long yearOfEra = y - era * 400;
  const long long m = date.month;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April,
  // 306 for January.
  const long long dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
  const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

CivilDate civilFromDays(long long days) {
  days += 719468;
  const long long era = floorDiv(days, 146097);
  const long long dayOfEra = days - era * 146097;
  // Takes out the leap days passed so far, so that dividing by 365 gives the year. The last term
  // matters only on the era's final day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where
  // 146000 would give 400.
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long mp = (5 * dayOfYear + 2) / 153;
  const auto day = static_cast<unsigned>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted with the March-based year before, so they get the one back.
  const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::string formatRFC3339UTC(system_clock::time_point tp) {
  char text[kTimeTextMax];
  return std::string(text, putOffset(putDateTime(text, splitTime(tp).seconds), 0));
}

std::string formatRFC3339Nano(system_clock::time_point tp, long offsetSeconds) {
  const SplitTime t = splitTime(tp);
  char text[kTimeTextMax];
  // Offsets are whole seconds, so the fraction split off above holds for the shifted time too.
  char* end = putDateTime(text, t.seconds + offsetSeconds);
  end = putFraction(end, t.nanos);
  return std::string(text, putOffset(end, offsetSeconds));
}

std::string formatRFC3339WithOffset(system_clock::time_point tp, long offsetSeconds) {
  char text[kTimeTextMax];
  return std::string(text, putOffset(putDateTime(text, splitTime(tp).seconds + offsetSeconds), offsetSeconds));
}

std::string formatDateTimeAtOffset(system_clock::time_point tp, long offsetSeconds) {
  char text[kTimeTextMax];
  std::string out(text, putDateTimeUncached(text, splitTime(tp).seconds + offsetSeconds));
  std::replace(out.begin(), out.end(), 'T', ' ');
  return out;
}

Result<system_clock::time_point> parseRFC3339(std::string_view text) {
  long long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The seconds field ends at index 19, so once all the fields pass, the separator checks and
  // substr(19) below stay within the text.
  const bool fieldsOK = readField(text, 0, 4, 0, 9999, year) && readField(text, 5, 2, 1, 12, month) &&
                        readField(text, 8, 2, 1, 31, day) && readField(text, 11, 2, 0, 23, hour) &&
                        readField(text, 14, 2, 0, 59, minute) && readField(text, 17, 2, 0, 59, second);
  if (!fieldsOK || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return fail(badTime(text, "expected YYYY-MM-DDTHH:MM:SS"));
  }
  if (day > daysInMonth(year, static_cast<unsigned>(month))) return fail(badTime(text, "day out of range"));
  std::string_view rest = text.substr(19);

  long long nanos = 0;
  // A dot without a digit is left in rest, where the offset check refuses it.
  if (rest.size() >= 2 && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9') {
    std::size_t n = 1;
    // ".25" adds 2 * 100000000 and 5 * 10000000, giving 250000000. After nine digits scale is 1,
    // and further digits are consumed without effect.
    long long scale = kNanosPerSecond;
    for (; n < rest.size() && rest[n] >= '0' && rest[n] <= '9'; ++n) {
      if (scale > 1) {
        scale /= 10;
        nanos += (rest[n] - '0') * scale;
      }
    }
    rest.remove_prefix(n);
  }

  long long offset = 0;
  if (rest != "Z") {
    long long offsetHours = 0, offsetMinutes = 0;
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':' ||
        !readField(rest, 1, 2, 0, 23, offsetHours) || !readField(rest, 4, 2, 0, 59, offsetMinutes)) {
      return fail(badTime(text, "expected Z or a +hh:mm offset after the seconds"));
    }
    offset = (offsetHours * 60 + offsetMinutes) * 60 * (rest[0] == '-' ? -1 : 1);
  }

  const CivilDate date{year, static_cast<unsigned>(month), static_cast<unsigned>(day)};
  const long long seconds = daysFromCivil(date) * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset;
  // The clock's own range (about 1678..2262 with nanosecond ticks).
  using Ticks = system_clock::duration;
  // Checked in seconds, before the conversion to ticks could overflow. The second held back leaves
  // room for the fraction added afterwards.
  const long long limit = std::chrono::duration_cast<std::chrono::seconds>(Ticks::max()).count() - 1;
  if (seconds > limit || seconds < -limit) return fail(badTime(text, "out of the supported range"));
  return system_clock::time_point(std::chrono::duration_cast<Ticks>(std::chrono::seconds(seconds)) +
                                  std::chrono::duration_cast<Ticks>(nanoseconds(nanos)));
}

// std::tm counts years from 1900 and months from 0, so 125 and 2 print as "2025-03".
std::string formatLogDateTime(const std::tm& tm) {
  return vk::sformat("%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string formatLogTime(const std::tm& tm) { return vk::sformat("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec); }

}  // namespace vk
