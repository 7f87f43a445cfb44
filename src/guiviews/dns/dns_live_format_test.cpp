// The texts of the DNS live view: the local time of an event under two zones, the match
// sources, the filter, the match rate's rounding, the cell fitting and wrapping counted in
// code points, the header and rows of the table, and the label texts.
#include "guiviews/dns/dns_live_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "base/time_format.h"
#include "platform/environment.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

// Repeats a whole piece, which may be several bytes long; std::string(n, c) could not do that for
// "─" or a Cyrillic letter.
std::string times(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// ---- formatRFC3339Time ----

// The zone as a POSIX rule (no zone database needed), set for the guard's lifetime; the zone
// of the environment comes back afterwards.
class ScopedTZ {
 public:
  // env_ is initialised before the body runs, so tzset reads the new TZ value; without the call
  // the C library could go on using the zone it had loaded before.
  explicit ScopedTZ(const char* tz) : env_("TZ", std::string(tz)) { ::tzset(); }

 private:
  struct Reset {
    ~Reset() { ::tzset(); }
  } reset_;  // destroyed after env_ has put the variable back
  testing::ScopedEnv env_;
};

// Each text is formatted under UTC and under UTC+3. The date is not shown, so 23:30:05+02:00 is
// 21:30:05 in UTC and simply 00:30:05 of the next day three hours further east.
TEST(FormatRFC3339Time, LocalTimeUnderTwoZones) {
  struct Case {
    const char* text;
    const char* utc;
    const char* plusThree;
  };
  const Case cases[] = {
      {"2025-03-07T10:00:00Z", "10:00:00", "13:00:00"},
      {"2025-03-07T10:00:00.999999999Z", "10:00:00", "13:00:00"},  // the fraction is cut, not rounded
      {"2025-03-07T10:00:00.5+00:00", "10:00:00", "13:00:00"},
      {"2025-03-07T23:30:05+02:00", "21:30:05", "00:30:05"},
      {"2025-12-31T22:59:59Z", "22:59:59", "01:59:59"},
      {"2025-03-07T01:02:03-05:30", "06:32:03", "09:32:03"},
      {"  2025-03-07T10:00:00Z \r\n", "10:00:00", "13:00:00"},  // trimmed before parsing
  };
  // 1741341600 is 2025-03-07T10:00:00Z, the instant of the first row; it is used to ask which
  // offset is really in force.
  const auto probe = std::chrono::system_clock::time_point{std::chrono::seconds(1'741'341'600)};
  // POSIX rules count hours west of Greenwich as positive, so "<+03>-3" is the zone three hours
  // ahead of UTC, an offset of 10800 seconds.
  for (const auto& [tz, offset, utc] : {std::tuple{"UTC0", 0L, true}, std::tuple{"<+03>-3", 3L * 3600, false}}) {
    SCOPED_TRACE(tz);
    ScopedTZ zone(tz);
    // Checks that the guard has taken effect before anything is compared; otherwise the rows would
    // fail because of the machine's zone and not because of the formatter.
    if (platform::localUTCOffsetSeconds(probe) != offset) {
      // The Windows build reads the machine's zone, which TZ does not move.
      GTEST_SKIP() << "the local zone does not follow TZ here";
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      EXPECT_EQ(formatRFC3339Time(c.text), utc ? c.utc : c.plusThree);
    }
  }
}

// Covers the two ways out without a time: the fixed phrase for blank input, and the input itself
// when it does not parse. 30 February, a blank in place of "T", a missing zone and a time without
// a date all count as unparsable.
TEST(FormatRFC3339Time, BlankAndUnparsableTexts) {
  struct Case {
    const char* text;
    const char* want;
  };
  for (const Case& c : {
           Case{"", "время неизвестно"},
           Case{"   \t", "время неизвестно"},
           Case{" not a time ", " not a time "},  // as it came, untrimmed
           Case{"2025-02-30T10:00:00Z", "2025-02-30T10:00:00Z"},
           Case{"2025-03-07 10:00:00Z", "2025-03-07 10:00:00Z"},
           Case{"2025-03-07T10:00:00", "2025-03-07T10:00:00"},
           Case{"10:00:00", "10:00:00"},
       }) {
    EXPECT_EQ(formatRFC3339Time(c.text), c.want) << '"' << c.text << '"';
  }
}

// Needs no particular zone: the expected text is computed from localCalendar for the same instant,
// so the test also runs where TZ has no effect.
TEST(FormatRFC3339Time, AgreesWithTheLocalCalendarInAnyZone) {
  const auto t = std::chrono::system_clock::time_point{std::chrono::seconds(1'741'341'600)};
  const std::tm tm = platform::localCalendar(t);
  // "HH:MM:SS" and its terminator take 9 bytes, so 16 leaves room.
  char want[16];
  std::snprintf(want, sizeof want, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  // The extra 250 ms make the text carry a fraction, which must not change the seconds shown.
  EXPECT_EQ(formatRFC3339Time(formatRFC3339Nano(t + std::chrono::milliseconds(250))), want);
}

// ---- match sources ----

TEST(LocalizeDNSMatchSource, Table) {
  struct Case {
    const char* source;
    const char* want;
  };
  // The key is compared trimmed and lower-cased, so " NONE " is recognised, while an unknown value
  // comes back with its blanks, as " odd " shows.
  for (const Case& c : {
           Case{"", "совпадения нет"}, Case{"  ", "совпадения нет"}, Case{"none", "совпадения нет"},
           Case{" NONE ", "совпадения нет"}, Case{"common", "общий список"}, Case{"Personal", "личный список"},
           Case{"effective", "итоговый список"}, Case{" common_personal\t", "общий и личный списки"},
           Case{"manual", "manual"}, Case{" odd ", " odd "},  // unchanged, untrimmed
       }) {
    EXPECT_EQ(localizeDNSMatchSource(c.source), c.want) << '"' << c.source << '"';
  }
}

// ---- the filter ----

DNSProxyEvent event(std::uint64_t id, std::string domain, bool matched) {
  // A plain query event of type A with one fixed upstream. MatchSource and Error stay empty, so
  // unless a test sets a source, the event is also found under "совпадения нет".
  DNSProxyEvent e;
  e.ID = id;
  e.At = "2025-03-07T10:00:00Z";
  e.Source = "query";
  e.Domain = std::move(domain);
  e.QueryType = "A";
  e.Matched = matched;
  e.Upstream = "127.0.0.53";
  return e;
}

// Six events that each differ in one respect, so a row of expected ids shows which field made the
// filter accept or refuse.
TEST(DNSLiveFilter, WhichEventsPass) {
  DNSProxyEvent matched = event(1, "www.Example.com", true);
  matched.MatchedRule = "example.com";
  matched.MatchSource = "personal";
  // Two answers, so that a needle spanning both can prove that they are joined by a single blank.
  matched.AnswerIPs = {"203.0.113.1", "203.0.113.2"};
  matched.RouteResults = {"203.0.113.1=added"};
  DNSProxyEvent unmatched = event(2, "яндекс.рф", false);
  unmatched.MatchSource = "none";
  DNSProxyEvent failed = event(3, "broken.org", false);
  failed.Error = "upstream timeout";
  DNSProxyEvent blankError = event(4, "blank.org", true);
  // An error of nothing but white space counts as no error, so "only errors" must leave this event
  // out.
  blankError.Error = " \t ";
  DNSProxyEvent test = event(5, "probe.net", false);
  test.Source = "test";
  // Matched, but sent to the ordinary DNS while the proxy was kept.
  DNSProxyEvent kept = event(6, "kept.org", false);
  // Matched stays false on purpose: RoutingStopped alone has to make the event count as a match,
  // both for the switch and for the word "совпало".
  kept.RoutingStopped = true;
  kept.MatchedRule = "kept.org";
  kept.MatchSource = "common";
  const std::vector<DNSProxyEvent> all = {matched, unmatched, failed, blankError, test, kept};

  struct Case {
    const char* name;
    DNSLiveFilter filter;
    std::vector<std::uint64_t> ids;
  };
  // The filters are given in member order: text, only matches, only errors. "Both" finds nothing
  // because event 3 failed without a match and event 4 matched with a blank error. Event 4 also
  // appears under "совпадения нет" although it matched, since that phrase comes from its empty
  // source.
  const Case cases[] = {
      {"no filter", {}, {1, 2, 3, 4, 5, 6}},
      {"only matches, routed or not", {"", true, false}, {1, 4, 6}},
      {"only errors: a blank error is none", {"", false, true}, {3}},
      {"both", {"", true, true}, {}},
      {"\"совпало\" is inside \"не совпало\" too", {"совпало"}, {1, 2, 3, 4, 5, 6}},
      {"\"не совпало\"", {"не совпало"}, {2, 3, 5}},
      {"the Russian name of the match source, any case", {"ЛИЧНЫЙ"}, {1}},
      {"\"совпадения нет\" of an empty or \"none\" source", {"совпадения нет"}, {2, 3, 4, 5}},
      {"an answer", {"203.0.113.2"}, {1}},
      {"a route result", {"=added"}, {1}},
      {"answers are joined by blanks", {"203.0.113.1 203.0.113.2"}, {1}},
      {"the domain, trimmed and without regard to case", {"  EXAMPLE.COM "}, {1}},
      {"a Cyrillic domain in upper case", {"ЯНДЕКС"}, {2}},
      {"the error", {"Timeout"}, {3}},
      {"the source", {"test"}, {5}},
      {"the query type after the domain", {"probe.net a"}, {5}},
      {"the upstream", {"127.0.0.53"}, {1, 2, 3, 4, 5, 6}},
      {"text and only matches", {"org", true, false}, {4, 6}},
      {"nothing", {"nowhere"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint64_t> got;
    // Comparing the id lists checks the order of the result as well as its content.
    for (const DNSProxyEvent& e : filterDNSLiveEvents(all, c.filter)) got.push_back(e.ID);
    EXPECT_EQ(got, c.ids);
    // The single-event test must agree with the list for every event, so the two functions cannot
    // drift apart.
    for (const DNSProxyEvent& e : all) {
      const bool listed = std::find(c.ids.begin(), c.ids.end(), e.ID) != c.ids.end();
      EXPECT_EQ(dnsLiveEventMatchesFilter(e, c.filter), listed) << e.ID;
    }
  }
}

// ---- the match rate ----

TEST(FormatDNSLiveMatchRate, RoundsToOneDecimalPlace) {
  struct Case {
    std::uint64_t queries, matches;
    const char* want;
  };
  // Zero queries give the fixed text even with 4 matches. The last row holds the largest 64-bit
  // count, which has to be printed unsigned, with a share that rounds to 0.0.
  for (const Case& c : {
           Case{0, 0, "0 из 0 (0%)"},
           Case{0, 4, "0 из 0 (0%)"},
           Case{7, 3, "3 из 7 (42.9%)"},
           Case{7, 0, "0 из 7 (0.0%)"},
           Case{8, 1, "1 из 8 (12.5%)"},
           Case{16, 1, "1 из 16 (6.2%)"},  // 6.25 exactly: half to even, as printf
           Case{3, 1, "1 из 3 (33.3%)"},
           Case{3, 2, "2 из 3 (66.7%)"},
           Case{3, 3, "3 из 3 (100.0%)"},
           Case{1000, 999, "999 из 1000 (99.9%)"},
           Case{10000, 9999, "9999 из 10000 (100.0%)"},
           Case{18446744073709551615u, 1, "1 из 18446744073709551615 (0.0%)"},
       }) {
    EXPECT_EQ(formatDNSLiveMatchRate(c.queries, c.matches), c.want) << c.queries << " " << c.matches;
  }
}

// ---- cells and wrapping ----

TEST(FitDNSLiveColumn, Table) {
  struct Case {
    std::string text;
    int width;
    std::string want;
  };
  // The limit counts code points: "Проверка" is 8 letters in 16 bytes and stays whole at width 8,
  // and one letter more gives 7 letters and the ellipsis. White space is collapsed before
  // measuring, so the padded "a b" fits easily in 5.
  const Case cases[] = {
      {"abcde", 5, "abcde"},  // exactly the width stays whole
      {"abcdef", 5, "abcd…"},
      {"abcdef", 1, "…"},
      {"a", 1, "a"},
      {"abcdef", 0, "abcdef"},
      {"abcdef", -3, "abcdef"},
      {"", 5, ""},
      {"  a \t\r\n b  ", 5, "a b"},
      {"a\u00a0\u00a0b", 3, "a b"},  // Unicode white space too
      {"Проверка", 8, "Проверка"},
      {"Проверкаа", 8, "Проверк…"},
      {"время неизвестно", 8, "время н…"},
      {times("─", 8), 8, times("─", 8)},
      {times("─", 9), 8, times("─", 7) + "…"},
      {"……", 2, "……"},
      {"ж\xff", 2, "ж\xff"},  // a stray byte counts as one and is kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitDNSLiveColumn(c.text, c.width), c.want) << '"' << c.text << "\" " << c.width;
  }
}

TEST(WrapDNSLiveValue, Table) {
  using Lines = std::vector<std::string>;
  // 100 letters at width 45 make 45 + 45 + 10, the plain case of cutting without a blank.
  const std::string a100(100, 'a');
  struct Case {
    const char* name;
    std::string text;
    int width;
    Lines want;
  };
  // At width 45 a blank is accepted as a cut from position 22 to 44. With one at 22 the first line
  // is the 22 letters before it; with one at 21 the line is filled to 45, which is 21 letters, the
  // blank and 23 more, and 27 remain. A blank exactly at 45 falls on the full-width cut and is
  // trimmed from the next line.
  const Case cases[] = {
      {"100 characters without blanks", a100, 45, {std::string(45, 'a'), std::string(45, 'a'), std::string(10, 'a')}},
      {"a blank at position 30",
       std::string(30, 'a') + " " + std::string(69, 'b'),
       45,
       {std::string(30, 'a'), std::string(45, 'b'), std::string(24, 'b')}},
      {"100 Cyrillic letters", times("ж", 100), 45, {times("ж", 45), times("ж", 45), times("ж", 10)}},
      {"rules", times("─", 50), 45, {times("─", 45), times("─", 5)}},
      {"ellipses", times("…", 46), 45, {times("…", 45), "…"}},
      {"exactly the width", std::string(45, 'a'), 45, {std::string(45, 'a')}},
      {"a blank at the half",
       std::string(22, 'a') + " " + std::string(50, 'b'),
       45,
       {std::string(22, 'a'), std::string(45, 'b'), std::string(5, 'b')}},
      {"a blank before the half is not a cut",
       std::string(21, 'a') + " " + std::string(50, 'b'),
       45,
       {std::string(21, 'a') + " " + std::string(23, 'b'), std::string(27, 'b')}},
      {"a blank at the width",
       std::string(45, 'a') + " " + std::string(5, 'b'),
       45,
       {std::string(45, 'a'), std::string(5, 'b')}},
      {"a blank just inside",
       std::string(44, 'a') + " " + std::string(10, 'b'),
       45,
       {std::string(44, 'a'), std::string(10, 'b')}},
      {"the highest blank wins", "aaaa bbbb cccc dddd", 12, {"aaaa bbbb", "cccc dddd"}},
      {"line breaks and runs of white space", "a\r\nb\n\n  c\td", 45, {"a b c d"}},
      {"empty", "", 45, {}},
      {"only white space", " \r\n\t ", 45, {}},
      {"width 0 gives the whole text", "  x  y " + a100, 0, {"x y " + a100}},
      {"width 1", "abc", 1, {"a", "b", "c"}},
      {"width 2", "ab cd", 2, {"ab", "cd"}},
      {"a Cyrillic sentence",
       "Служба DNS-Прокси перезапущена; счётчик событий сброшен",
       45,
       {"Служба DNS-Прокси перезапущена; счётчик", "событий сброшен"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Vectors are compared whole, so a missing, extra or empty line fails as well as a wrong one.
    EXPECT_EQ(wrapDNSLiveValue(c.text, c.width), c.want);
  }
}

// ---- the table ----

const std::string kHeader =
    "Время     Источник   Результат   Тип    Домен и подробности\r\n"
    "────────  ─────────  ──────────  ─────  ─────────────────────────────────────────────";

// Without rows the table is the header alone, with no line break after it. A row's own line breaks
// and indents pass through untouched, because formatDNSProxyEvent has already laid them out.
TEST(DNSLiveTable, HeaderAndText) {
  EXPECT_EQ(dnsLiveTableHeader(), kHeader);
  EXPECT_EQ(dnsLiveTableText({}), kHeader);
  EXPECT_EQ(dnsLiveTableText({"one", "two\r\n  more"}), kHeader + "\r\none\r\ntwo\r\n  more");
}

// The 40 is written out instead of taken from kDNSLiveDetailIndent, so a change of that constant
// or of a column width makes these tests fail.
std::string indent(const std::string& line) { return std::string(40, ' ') + line; }

// Puts CR LF between the parts and none after the last, as the formatter does.
std::string lines(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? "\r\n" : "") + parts[i];
  return out;
}

// Fills every field that has a detail line, to fix both the order of the lines and the layout of
// the cells.
TEST(FormatDNSProxyEvent, EveryDetailLine) {
  DNSProxyEvent e;
  e.ID = 9;
  e.At = "2025-03-07T10:00:00.25Z";
  e.Source = "query";
  // The blanks around the domain must be gone in the row, and the lower-case type below must
  // appear as "A".
  e.Domain = " пример.рф ";
  e.QueryType = "a";
  e.Matched = true;
  e.MatchedRule = "рф";
  // With this source the rule line is exactly 45 code points long, so it has to stay on one line.
  e.MatchSource = "common_personal";
  e.Upstream = "127.0.0.53";
  e.ConfigRev = 12;
  e.Transport = "UDP → TCP";
  e.Attempts = 3;
  e.DurationMS = 1234;
  e.RetryReason = "truncated";
  e.AnswerIPs = {"203.0.113.1", "203.0.113.2"};
  // Joined by "; " the route line is 46 code points, one too many, so it breaks at the blank after
  // the first result.
  e.RouteResults = {"203.0.113.1=added", "203.0.113.2=exists"};
  e.Error = "upstream timeout";
  // The time cell depends on the machine's zone, so it is taken from the formatter, which has its
  // own tests. The check below makes sure that it fills the 8-wide cell, since the expected text
  // adds no padding.
  const std::string time = formatRFC3339Time(e.At);
  ASSERT_EQ(time.size(), 8u);
  // An error wins over the match in the result column and hides the retry reason.
  EXPECT_EQ(formatDNSProxyEvent(e), lines({
                                        time + "  Запрос     Ошибка      A      пример.рф",
                                        indent("Правило: рф · источник: общий и личный списки"),
                                        indent("DNS-сервер: 127.0.0.53 · ревизия: 12"),
                                        indent("Обмен: UDP → TCP · попыток 3 · 1234 мс"),
                                        indent("Ответы: 203.0.113.1, 203.0.113.2"),
                                        indent("Маршрут: 203.0.113.1=added;"),
                                        indent("203.0.113.2=exists"),
                                        indent("Ошибка: upstream timeout"),
                                    }));

  // Without the error: the retry reason, wrapped, and no error line.
  e.Error.clear();
  // With the error cleared above, the reason becomes visible. Its line is cut at the blank in
  // position 42, the last one inside the width, so "over" opens the next line.
  e.RetryReason = "truncated answer, retried over TCP after the first attempt";
  // Empty lists must drop their lines altogether, not leave bare captions.
  e.AnswerIPs.clear();
  e.RouteResults.clear();
  EXPECT_EQ(formatDNSProxyEvent(e), lines({
                                        time + "  Запрос     Совпало     A      пример.рф",
                                        indent("Правило: рф · источник: общий и личный списки"),
                                        indent("DNS-сервер: 127.0.0.53 · ревизия: 12"),
                                        indent("Обмен: UDP → TCP · попыток 3 · 1234 мс"),
                                        indent("Причина повтора: truncated answer, retried"),
                                        indent("over TCP after the first attempt"),
                                    }));
}

// Covers the cell texts that the test above does not reach: cache, test and unknown sources, a
// missing type and a match without routing.
TEST(FormatDNSProxyEvent, CellsOfEachKind) {
  struct Case {
    const char* name;
    DNSProxyEvent event;
    std::string want;  // after the time cell
  };
  DNSProxyEvent cache = event(1, "  ", false);
  // The source is compared trimmed and lower-cased, so this still becomes "Кэш".
  cache.Source = " CACHE ";
  cache.QueryType = "  ";
  DNSProxyEvent test = event(2, "a.org", true);
  test.Source = "Test";
  test.QueryType = "aaaa";
  test.MatchSource = "effective";
  DNSProxyEvent other = event(3, "b.org", false);
  other.Source = "something";
  // Six characters in a 5-wide cell, so it shows as "TYPE…".
  other.QueryType = "TYPE65";
  // Transport alone switches the exchange line on; attempts and duration were not set and appear
  // as zeros.
  other.Transport = "UDP";
  // 53 code points without a blank: the first 45 go beside the cells, and the last 5 letters with
  // ".рф" go on an indented line before the server line.
  DNSProxyEvent longName = event(4, times("д", 50) + ".рф", false);
  DNSProxyEvent kept = event(5, "www.example.com", false);
  // The result cell says "Совпало" although Matched is false, and the note about ordinary DNS
  // stands between the rule and the server. The rule line is 46 code points here, so its last word
  // wraps.
  kept.RoutingStopped = true;
  kept.MatchedRule = "example.com";
  kept.MatchSource = "personal";
  const Case cases[] = {
      {"a blank domain and type from the cache", cache,
       "  Кэш        Не совпало  —      <неизвестный запрос>\r\n" + indent("DNS-сервер: 127.0.0.53 · ревизия: 0")},
      {"a test that matched without a rule", test,
       "  Проверка   Совпало     AAAA   a.org\r\n" + indent("Правило: не задан · источник: итоговый список") + "\r\n" +
           indent("DNS-сервер: 127.0.0.53 · ревизия: 0")},
      {"any other source is a query; a long type is cut", other,
       "  Запрос     Не совпало  TYPE…  b.org\r\n" + indent("DNS-сервер: 127.0.0.53 · ревизия: 0") + "\r\n" +
           indent("Обмен: UDP · попыток 0 · 0 мс")},
      {"a long name wraps", longName,
       "  Запрос     Не совпало  A      " + times("д", 45) + "\r\n" + indent(times("д", 5) + ".рф") + "\r\n" +
           indent("DNS-сервер: 127.0.0.53 · ревизия: 0")},
      {"a match sent to the ordinary DNS while the proxy was kept", kept,
       "  Запрос     Совпало     A      www.example.com\r\n" + indent("Правило: example.com · источник: личный") +
           "\r\n" + indent("список") + "\r\n" + indent("DNS-Прокси удержан или останавливается: имя") + "\r\n" +
           indent("отправлено в обычный DNS, маршрут не менялся") + "\r\n" +
           indent("DNS-сервер: 127.0.0.53 · ревизия: 0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The time text is put in front as it is; the rows start with the separator that follows the
    // cell.
    EXPECT_EQ(formatDNSProxyEvent(c.event), formatRFC3339Time(c.event.At) + c.want);
  }
}

// Checks the fields of the restart event first, then the row it gives.
TEST(FormatDNSProxyEvent, TheSystemRestartRow) {
  DNSProxyEvent e = dnsLiveRestartEvent("2025-03-07T10:00:00.123Z");
  EXPECT_EQ(e.ID, 0u);
  EXPECT_EQ(e.Source, "system");
  EXPECT_EQ(e.MatchSource, "none");
  EXPECT_FALSE(e.Matched);
  // Upstream and revision would make detail lines for any other source.
  e.Upstream = "127.0.0.53";
  // Shows that the system kind is recognised in any case and with blanks around it; otherwise the
  // upstream just set would produce a server line.
  e.Source = " System ";
  // The message has 55 code points and its last blank inside the width is at position 39, so it
  // breaks after "счётчик".
  EXPECT_EQ(formatDNSProxyEvent(e), formatRFC3339Time(e.At) + "  Система    Событие     —      Служба DNS-Прокси " +
                                        "перезапущена; счётчик\r\n" + indent("событий сброшен"));
}

// An empty stamp gives the phrase for an unknown time, cut to 7 characters and an ellipsis.
// "later" is shown as it is and gets 3 blanks of padding before the 2 of the separator.
TEST(FormatDNSProxyEvent, TimeCellOfBadStamps) {
  DNSProxyEvent e = event(1, "a.org", false);
  e.At = "";
  EXPECT_TRUE(formatDNSProxyEvent(e).starts_with("время н…  Запрос")) << formatDNSProxyEvent(e);
  e.At = "later";
  EXPECT_TRUE(formatDNSProxyEvent(e).starts_with("later     Запрос")) << formatDNSProxyEvent(e);
}

// The combined function must give the same text as formatting the passing events one by one; if
// none pass, the header remains.
TEST(DNSLiveTable, TextOfTheEventsThatPass) {
  const std::vector<DNSProxyEvent> events = {event(1, "a.org", true), event(2, "b.org", false)};
  EXPECT_EQ(dnsLiveTableTextOf(events, {}),
            dnsLiveTableText({formatDNSProxyEvent(events[0]), formatDNSProxyEvent(events[1])}));
  EXPECT_EQ(dnsLiveTableTextOf(events, {"", true, false}), dnsLiveTableText({formatDNSProxyEvent(events[0])}));
  EXPECT_EQ(dnsLiveTableTextOf(events, {"nothing"}), kHeader);
}

// ---- the labels ----

TEST(DNSLiveLabels, FilterDescriptionAndCount) {
  struct Case {
    DNSLiveFilter filter;
    const char* want;
  };
  // The filter text is trimmed before it is described, so one of only blanks counts as no filter.
  // The parts keep a fixed order: text, matches, errors.
  for (const Case& c : {
           Case{{}, "без фильтра"},
           Case{{"   "}, "без фильтра"},
           Case{{" ya.ru "}, "текст «ya.ru»"},
           Case{{"", true, false}, "только совпадения"},
           Case{{"", false, true}, "только ошибки"},
           Case{{"x", true, true}, "текст «x» · только совпадения · только ошибки"},
       }) {
    EXPECT_EQ(dnsLiveFilterDescription(c.filter), c.want);
  }
  // Both numbers are printed as given, and the description is the same one that stands alone
  // above.
  EXPECT_EQ(dnsLiveCountText(3, 300, {"ya", false, true}), "Показано событий: 3 из 300 · текст «ya» · только ошибки");
  EXPECT_EQ(dnsLiveCountText(0, 0, {}), "Показано событий: 0 из 0 · без фильтра");
}

// One reply is changed step by step and its fields are not reset, so the order of the blocks
// matters: later texts rely on flags set earlier.
TEST(DNSLiveLabels, ConnectionTexts) {
  ServiceDNSProxyEventsResponse r;
  r.OK = true;
  r.Running = true;
  r.ConfigRevision = 4;
  // 120 is less than 100 + 25, which shows that the total is printed as the service reports it and
  // not added up from the two lists.
  r.DomainRules = 120;
  r.CommonRules = 100;
  r.PersonalRules = 25;
  r.CachedDomains = 17;
  r.QueryCount = 7;
  r.MatchCount = 3;
  EXPECT_EQ(
      dnsLiveConnectionText(r, true),
      "DNS-Прокси работает · ревизия 4 · правил 120 (общих 100, личных 25) · доменов в кэше 17 · совпадений 3 из 7 "
      "(42.9%)");
  r.Running = false;
  EXPECT_EQ(
      dnsLiveConnectionText(r, true),
      "DNS-Прокси остановлен · ревизия 4 · правил 120 (общих 100, личных 25) · доменов в кэше 17 · совпадений 3 из "
      "7 (42.9%)");
  r.Running = true;
  // Running is true as well at this point, so this proves that the kept state wins over
  // "работает".
  r.KeptServing = true;
  EXPECT_EQ(dnsLiveConnectionText(r, true),
            "DNS-Прокси удержан: все имена идут в обычный DNS без маршрутизации, пока не удастся восстановить "
            "исходные DNS-серверы · ревизия 4 · правил 120 (общих 100, личных 25) · доменов в кэше 17 · совпадений 3 "
            "из 7 (42.9%)");
  // KeptServing is still set, but with the live log off neither state nor revision is mentioned.
  EXPECT_EQ(
      dnsLiveConnectionText(r, false),
      "Журнал запросов отключён · результат проверки добавлен · правил 120 (общих 100, личных 25) · доменов в кэше "
      "17 · совпадений 3 из 7 (42.9%)");
  // From here on the conflict text replaces everything else for both log settings, and the blanks
  // around its detail are trimmed.
  r.PortConflict = true;
  r.PortConflictText = " svchost.exe (PID 1234) занял 127.0.0.1:53 ";
  const std::string conflict =
      "DNS-прокси не может занять UDP-порт 53 · svchost.exe (PID 1234) занял 127.0.0.1:53 · см. подробности на вкладке "
      "«Состояние системы»";
  EXPECT_EQ(dnsLiveConnectionText(r, true), conflict);
  EXPECT_EQ(dnsLiveConnectionText(r, false), conflict);
  // A blank detail gets the placeholder, so the sentence does not end up with an empty middle
  // part.
  r.PortConflictText = " ";
  EXPECT_EQ(dnsLiveConnectionText(r, true),
            "DNS-прокси не может занять UDP-порт 53 · не задан · см. подробности на вкладке «Состояние системы»");

  // The trailing line break of an error text is trimmed, which keeps the label on one line; an
  // empty message gets a general phrase.
  EXPECT_EQ(dnsLiveFetchFailureText(" connection refused\n"), "Журнал DNS-запросов: connection refused");
  EXPECT_EQ(dnsLiveFetchFailureText(""), "Журнал DNS-запросов: служба недоступна");
}

// As in the connection test, one reply is altered in steps, and fields left over from earlier
// steps check that they are ignored where they do not apply.
TEST(DNSLiveLabels, DomainTestTexts) {
  DNSProxyTestResponse r;
  r.OK = true;
  r.Domain = "www.example.com";
  r.Matched = true;
  // The rule name is trimmed before it goes into the sentence.
  r.MatchedRule = " example.com ";
  r.MatchSource = "personal";
  r.Upstream = "10.8.0.1";
  r.ConfigRevision = 5;
  r.AnswerIPs = {"203.0.113.1", "203.0.113.2"};
  EXPECT_EQ(dnsDomainTestResultText(r),
            "www.example.com — совпал по правилу example.com (личный список), используется DNS для совпадений "
            "(10.8.0.1), A: 203.0.113.1, 203.0.113.2, rev 5");
  // A match without a rule name and without answers: both places get a replacement text, and the
  // list name stays.
  r.MatchedRule.clear();
  r.AnswerIPs.clear();
  EXPECT_EQ(dnsDomainTestResultText(r),
            "www.example.com — совпал по правилу не задан (личный список), используется DNS для совпадений "
            "(10.8.0.1), A-записей нет, rev 5");
  // MatchSource still says "personal", but an unmatched domain must not mention any list.
  r.Matched = false;
  r.Upstream = "1.1.1.1";
  EXPECT_EQ(dnsDomainTestResultText(r),
            "www.example.com — не совпал, используется DNS для остальных запросов (1.1.1.1), A-записей нет, rev 5");
  // The domain, upstream and revision are still filled in, yet a failed check shows nothing but
  // the error.
  r.OK = false;
  r.Error = "upstream timeout";
  EXPECT_EQ(dnsDomainTestResultText(r), "Проверка не выполнена: upstream timeout");
}

}  // namespace
}  // namespace vk
