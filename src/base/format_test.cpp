/*
 * Pins down the text that formatting, quoting, durations and lists produce, mostly through tables
 * of actual and expected strings. The cases cover both well-formed formats and mismatched ones,
 * where the output has to carry a mark in place of the value. Several rows sit on the limits where
 * the output changes form, such as exponent notation, unit changes and the ends of the 64-bit
 * range.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vk {
namespace {

using namespace std::chrono_literals;

// The call is made while the table is built and only its text is kept, so one loop can check calls
// with quite different argument types.
struct FormatCase {
  std::string got;
  std::string want;
};

TEST(Sprintf, FormatsEachVerb) {
  const Error err("очередь DNS занята");
  const std::vector<std::string> list = {"a", "b c"};
  // Width includes the sign: -5 under "%03d" gives "-05". "%X" writes a sign and the magnitude, so
  // -255 is "-FF" and not its two's complement. A duration under "%d" is its nanosecond count,
  // 1500000000 for 1500ms. "%v" of a double changes to exponent form between 123456 and 1234567 at
  // the top, and between 0.0001 and 0.00001 at the bottom.
  const std::vector<FormatCase> cases = {
      {vk::sformat("plain"), "plain"},
      {vk::sformat("%s=%d", "rules", 7), "rules=7"},
      {vk::sformat("%v %v", true, false), "true false"},
      {vk::sformat("%v|%d", -42, std::uint64_t{18446744073709551615u}), "-42|18446744073709551615"},
      {vk::sformat("%s", std::string("текст")), "текст"},
      {vk::sformat("%s / %v / %w", err, err, err), "очередь DNS занята / очередь DNS занята / очередь DNS занята"},
      {vk::sformat("%v", list), "[a b c]"},
      {vk::sformat("%v", std::vector<int>{1, -2, 3}), "[1 -2 3]"},
      {vk::sformat("%v", std::vector<std::string>{}), "[]"},
      {vk::sformat("%q", list), "[\"a\" \"b c\"]"},
      {vk::sformat("%v and %s", 20s, 2min), "20s and 2m0s"},
      {vk::sformat("%d", 1500ms), "1500000000"},
      {vk::sformat("%q", "say \"hi\""), "\"say \\\"hi\\\"\""},
      {vk::sformat("%q", err), "\"очередь DNS занята\""},
      {vk::sformat("100%%"), "100%"},
      {vk::sformat("0x%X 0x%X %X %X", 0x80, std::uint32_t{0xFFFFFFFF}, 0, -255), "0x80 0xFFFFFFFF 0 -FF"},
      {vk::sformat("%d%%", 5), "5%"},
      {vk::sformat("%02d:%02d", 5, 12), "05:12"},
      {vk::sformat("%03d", -5), "-05"},
      {vk::sformat("%04d", 123456), "123456"},
      {vk::sformat("%5d|%-4d|", 42, 7), "   42|7   |"},
      {vk::sformat("%09d", 250000000), "250000000"},
      {vk::sformat("%f", 1.5), "1.500000"},
      {vk::sformat("%.1f", 0.25), "0.2"},  // exact binary value, ties to even
      {vk::sformat("%.1f", 2.45), "2.5"},  // 2.45 is stored slightly above
      {vk::sformat("%.0f", 2.5), "2"},
      {vk::sformat("%.2f", -0.001), "-0.00"},
      {vk::sformat("%.1f", 1e300).size() > 300 ? std::string("long") : std::string("short"), "long"},
      {vk::sformat("%v", 1.5), "1.5"},
      {vk::sformat("%v", 3.0), "3"},
      {vk::sformat("%v", 123456.0), "123456"},
      {vk::sformat("%v", 1234567.0), "1.234567e+06"},
      {vk::sformat("%v", 0.0001), "0.0001"},
      {vk::sformat("%v", 0.00001), "1e-05"},
      {vk::sformat("%v", 0.1 + 0.2), "0.30000000000000004"},
      {vk::sformat("%v %v", std::numeric_limits<double>::infinity(), std::nan("")), "+Inf NaN"},
      {vk::sformat("%q", 65), "'A'"},
      {vk::sformat("%s", "я", 1), "я%!(EXTRA int=1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Sprintf, NeverCrashesOnAWrongFormat) {
  // A mismatch prints the verb, the type and the value, as in "%!d(string=abc)". For a list the
  // verb goes to each item, so the mark appears inside the brackets. An oversized width must be
  // limited: the last row accepts any result under 2000 characters.
  const std::vector<FormatCase> cases = {
      {vk::sformat("%d and %s", 1), "1 and %!s(MISSING)"},
      {vk::sformat("%v"), "%!v(MISSING)"},
      {vk::sformat("x", "a", 2, true), "x%!(EXTRA string=a, int=2, bool=true)"},
      {vk::sformat("end %"), "end %!(NOVERB)"},
      {vk::sformat("%d", "abc"), "%!d(string=abc)"},
      {vk::sformat("%s", 5), "%!s(int=5)"},
      {vk::sformat("%s", true), "%!s(bool=true)"},
      {vk::sformat("%d", 1.5), "%!d(float64=1.5)"},
      {vk::sformat("%w", "text"), "%!w(string=text)"},
      {vk::sformat("%z", 3), "%!z(int=3)"},
      {vk::sformat("%ж", 3), "%!ж(int=3)"},
      {vk::sformat("%d", std::vector<std::string>{"a"}), "[%!d(string=a)]"},
      {vk::sformat("%f", 20s), "%!f(time.Duration=20s)"},
      {vk::sformat("%99999999999d", 1).size() < 2000 ? std::string("capped") : std::string("huge"), "capped"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Sprintf, WidthCountsRunes) {
  // Each of these letters takes two bytes in UTF-8. Two runes need three blanks to reach width 5;
  // counting the four bytes would add only one.
  EXPECT_EQ(vk::sformat("%5s|", "яя"), "   яя|");
  EXPECT_EQ(vk::sformat("%-5s|", "яя"), "яя   |");
  // The zero flag fills text as well as numbers.
  EXPECT_EQ(vk::sformat("%05s|", "ab"), "000ab|");
}

// The named methods must give what "%d", "%s" and "%v" give, including the mismatch mark for text
// read as a decimal.
TEST(FmtArg, NamedFormsMatchTheVerbs) {
  EXPECT_EQ(FmtArg(7).decimalText(), "7");
  EXPECT_EQ(FmtArg("x").decimalText(), "%!d(string=x)");
  EXPECT_EQ(FmtArg(Error("boom")).stringText(), "boom");
  EXPECT_EQ(FmtArg(90s).defaultText(), "1m30s");
  EXPECT_EQ(FmtArg(false).defaultText(), "false");
}

TEST(Quote, EscapesLikeGo) {
  const std::vector<FormatCase> cases = {
      {quote(""), "\"\""},
      {quote("plain text"), "\"plain text\""},
      {quote("a\"b\\c"), "\"a\\\"b\\\\c\""},
      {quote("\a\b\f\n\r\t\v"), "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {quote(std::string("\0\x01\x1f\x7f", 4)), "\"\\x00\\x01\\x1f\\x7f\""},
      {quote("Привет, ёжик"), "\"Привет, ёжик\""},
      {quote("日本 😀 ✓"), "\"日本 😀 ✓\""},
      {quote("\u00a0\u2028\u200b\ufeff"), "\"\\u00a0\\u2028\\u200b\\ufeff\""},
      {quote("\u0085"), "\"\\u0085\""},
      {quote("\U000E0001"), "\"\\U000e0001\""},  // a format character past the BMP
      {quote("\xff"), "\"\\xff\""},
      {quote("\xe2\x82x"), "\"\\xe2\\x82x\""},  // each byte of a broken sequence
      {quote("\xef\xbf\xbd"), "\"\ufffd\""},
      {quote("'"), "\"'\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatDuration, MatchesGoDurationString) {
  // Below a second the unit shrinks with the value, so 1100ns is "1.1µs". From a minute up the
  // smaller units stay even at zero, as in "1h0m0s". The minimum has no positive counterpart in 64
  // signed bits, so a plain negation would overflow; its text ends in 808s where the maximum ends
  // in 807s.
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1100ns, "1.1\u00b5s"},
      {2200us, "2.2ms"},
      {750ms, "750ms"},
      {1500ms, "1.5s"},
      {1s, "1s"},
      {20s, "20s"},
      {59s, "59s"},
      {60s, "1m0s"},
      {2min, "2m0s"},
      {90s, "1m30s"},
      {61500ms, "1m1.5s"},
      {1h, "1h0m0s"},
      {3h + 25min + 45s + 500ms, "3h25m45.5s"},
      {-1500ms, "-1.5s"},
      {-3ns, "-3ns"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()), "2562047h47m16.854775807s"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(formatDuration(d), want) << d.count();
}

TEST(FormatList, SeparatesByBlanksInBrackets) {
  EXPECT_EQ(formatList({}), "[]");
  EXPECT_EQ(formatList({"x"}), "[x]");
  // An empty item still gets its separator, which leaves two blanks in a row.
  EXPECT_EQ(formatList({"a", "", "b"}), "[a  b]");
}

}  // namespace
}  // namespace vk
