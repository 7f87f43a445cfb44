/*
 * Checks the calendar arithmetic, the formatters and the parser against fixed texts and second
 * counts, most of them around one sample instant. Tables pair an input with its expected result,
 * and round trips then cover values that no table lists. Times just before the epoch are included
 * because truncating instead of flooring would show there first.
 */
#include "base/time_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vk {
namespace {

using std::chrono::system_clock;
using namespace std::chrono_literals;

// 2025-03-07T09:05:01Z
const system_clock::time_point kSample = system_clock::time_point(1741338301s);

// Each table row is checked in both directions. 1900 has no leap day and 2000 has one, while 1969,
// 1601 and year 0 give negative day counts.
TEST(CivilDays, RoundTripsAndKnowsLeapYears) {
  struct Case {
    CivilDate date;
    long long days;
  };
  const std::vector<Case> cases = {
      {{1970, 1, 1}, 0},       {{1969, 12, 31}, -1},    {{2000, 2, 29}, 11016}, {{2000, 3, 1}, 11017},
      {{1900, 3, 1}, -25508},  {{2024, 12, 31}, 20088}, {{2025, 3, 7}, 20154},  {{1601, 1, 1}, -134774},
      {{2262, 4, 11}, 106751}, {{0, 1, 1}, -719528},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(daysFromCivil(c.date), c.days) << c.date.year << "-" << c.date.month << "-" << c.date.day;
    const CivilDate back = civilFromDays(c.days);
    EXPECT_EQ(back.year, c.date.year);
    EXPECT_EQ(back.month, c.date.month);
    EXPECT_EQ(back.day, c.date.day);
  }
  // The range reaches below year 0, at day -719528, and spans several 400-year cycles. The stride
  // of 997 days makes the samples fall on varying days of the year.
  for (long long d = -800000; d <= 800000; d += 997) {
    EXPECT_EQ(daysFromCivil(civilFromDays(d)), d);
  }
}

TEST(FormatRFC3339, UTCAndOffsets) {
  struct Case {
    std::string got;
    std::string want;
  };
  // The initializers run in order on one thread, so the first rows exercise the cached text:
  // filled, reused within the same second, replaced by the next second, then replaced again. The
  // negative times must floor: -1ms belongs to 23:59:59 of the day before.
  const std::vector<Case> cases = {
      {formatRFC3339UTC(kSample), "2025-03-07T09:05:01Z"},
      {formatRFC3339UTC(kSample + 999ms), "2025-03-07T09:05:01Z"},  // cut, not rounded
      {formatRFC3339UTC(kSample + 1s), "2025-03-07T09:05:02Z"},     // the next second, then back
      {formatRFC3339UTC(kSample), "2025-03-07T09:05:01Z"},
      {formatRFC3339UTC(system_clock::time_point()), "1970-01-01T00:00:00Z"},
      {formatRFC3339UTC(system_clock::time_point(-1ms)), "1969-12-31T23:59:59Z"},
      {formatRFC3339UTC(system_clock::time_point(951782400s)), "2000-02-29T00:00:00Z"},
      {formatRFC3339WithOffset(kSample, 3 * 3600), "2025-03-07T12:05:01+03:00"},
      {formatRFC3339WithOffset(kSample, 0), "2025-03-07T09:05:01Z"},
      {formatRFC3339WithOffset(kSample, -(9 * 3600 + 30 * 60)), "2025-03-06T23:35:01-09:30"},
      {formatRFC3339WithOffset(kSample, 5 * 3600 + 45 * 60), "2025-03-07T14:50:01+05:45"},
      {formatDateTimeAtOffset(kSample + 999ms, 3 * 3600), "2025-03-07 12:05:01"},
      {formatDateTimeAtOffset(kSample, -(9 * 3600 + 30 * 60)), "2025-03-06 23:35:01"},
      {formatDateTimeAtOffset(system_clock::time_point(-1ms), 0), "1969-12-31 23:59:59"},
      {formatRFC3339Nano(kSample), "2025-03-07T09:05:01Z"},
      {formatRFC3339Nano(kSample + 250ms), "2025-03-07T09:05:01.25Z"},
      {formatRFC3339Nano(kSample + 123456789ns), "2025-03-07T09:05:01.123456789Z"},
      {formatRFC3339Nano(kSample + 1us), "2025-03-07T09:05:01.000001Z"},
      {formatRFC3339Nano(kSample + 500ms, 3 * 3600), "2025-03-07T12:05:01.5+03:00"},
      {formatRFC3339Nano(system_clock::time_point(-1ns)), "1969-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The offset rows name the sample instant by another wall clock: 12:05:01 at +03:00 and 23:35:01
// of the day before at -09:30 are both 09:05:01 UTC. A zero offset of either sign equals "Z".
TEST(ParseRFC3339, AcceptsZuluOffsetsAndFractions) {
  struct Case {
    std::string text;
    system_clock::time_point want;
  };
  const std::vector<Case> cases = {
      {"2025-03-07T09:05:01Z", kSample},
      {"2025-03-07T12:05:01+03:00", kSample},
      {"2025-03-06T23:35:01-09:30", kSample},
      {"2025-03-07T09:05:01.5Z", kSample + 500ms},
      {"2025-03-07T09:05:01.123456789Z", kSample + 123456789ns},
      {"2025-03-07T09:05:01.1234567891234Z", kSample + 123456789ns},  // digits past nanoseconds
      {"1970-01-01T00:00:00Z", system_clock::time_point()},
      {"2024-02-29T23:59:59Z", system_clock::time_point(1709251199s)},
      {"2025-03-07T09:05:01+00:00", kSample},
      {"2025-03-07T09:05:01-00:00", kSample},
  };
  for (const auto& c : cases) {
    auto r = parseRFC3339(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << errorText(r);
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

// The rows fail at different stages: missing or non-digit fields, separators, field ranges, the
// day against its month, the fraction, and the offset. The last two are well formed and fall
// outside the clock's range.
TEST(ParseRFC3339, RefusesMalformedOrOutOfRangeTimes) {
  const std::vector<std::string> bad = {
      "",
      "garbage",
      "2025-03-07",
      "2025-03-07 09:05:01Z",
      "2025-03-07t09:05:01Z",
      "2025-03-07T09:05:01z",
      "2025-03-07T09:05:01",
      "2025-03-07T09:05Z",
      "2025-13-07T09:05:01Z",
      "2025-00-07T09:05:01Z",
      "2025-02-29T09:05:01Z",
      "2024-04-31T00:00:00Z",
      "2025-03-07T24:00:00Z",
      "2025-03-07T09:60:01Z",
      "2025-03-07T09:05:60Z",
      "2025-03-07T09:05:01.Z",
      "2025-03-07T09:05:01+3:00",
      "2025-03-07T09:05:01+24:00",
      "2025-03-07T09:05:01+03:60",
      "2025-03-07T09:05:01+0300",
      "2025-03-07T09:05:01Z ",
      " 2025-03-07T09:05:01Z",
      "+025-03-07T09:05:01Z",
      "2025-03-07T09:05:01ZZ",
      "0001-01-01T00:00:00Z",  // before what the clock holds
      "9999-12-31T23:59:59Z",
  };
  for (const auto& text : bad) {
    auto r = parseRFC3339(text);
    EXPECT_FALSE(r.has_value()) << text;
    if (!r) {
      // Only the common start is compared, since the reason after it differs from row to row.
      EXPECT_TRUE(r.error().message().starts_with("invalid RFC 3339 time")) << r.error().message();
    }
  }
}

// The offset of -7 hours moves some of these times into the day before: 4102444800 is
// 2100-01-01T00:00:00Z and is written as 2099-12-31T17:00:00-07:00. Parsing must undo that shift
// and keep the single nanosecond.
TEST(ParseRFC3339, RoundTripsTheFormatters) {
  for (auto tp : {kSample, kSample + 1ns, system_clock::time_point(-86399s), system_clock::time_point(4102444800s)}) {
    auto r = parseRFC3339(formatRFC3339Nano(tp, -7 * 3600));
    ASSERT_TRUE(r.has_value()) << errorText(r);
    EXPECT_EQ(*r, tp);
  }
}

TEST(FormatLogTimes, PadEveryField) {
  // Zeroed first, so the fields not set below hold no garbage.
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 7;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 1;
  EXPECT_EQ(formatLogDateTime(tm), "2025-03-07 09:05:01");
  EXPECT_EQ(formatLogTime(tm), "09:05:01");
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 59;
  EXPECT_EQ(formatLogTime(tm), "23:59:59");
}

}  // namespace
}  // namespace vk
