/*
 * Tests the return-code verdict, the tracker's counters and states, the JSON form and the Russian
 * text. Times are passed in as offsets from a fixed t0, both when recording and when reading, so
 * ageing is tested without sleeping. Small helpers build header-only answers and ladder outcomes,
 * which the table of cases replays into a new tracker before comparing the row read back. One test
 * drives a shared tracker from several threads.
 */
#include "dnsproxy/dns_health.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace vk {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Time = std::chrono::system_clock::time_point;

// This is 2023-11-14T22:13:20Z; the expected CheckedAt text below depends on it.
const Time t0{std::chrono::seconds(1'700'000'000)};

// A header-only answer with the given return code.
Bytes answerWithRCode(int rcode) {
  // Twelve bytes make a whole DNS header. The return code sits in the low four bits of the fourth
  // byte, so code 3 gives 0x83; values above 15 would spill into the flag bits. The header
  // announces one question though none follows, which is enough here because the verdict rests on
  // the header.
  return Bytes{0x12, 0x34, 0x81, static_cast<std::uint8_t>(0x80 | rcode), 0, 1, 0, 0, 0, 0, 0, 0};
}

Status failed(std::string text) { return fail(std::move(text)); }

TEST(DNSResponseError, ByReturnCode) {
  struct Case {
    Bytes answer;
    std::string error;  // empty: no error
  };
  // Eleven bytes are one short of a header. Codes 4 and 15 reach the default branch, 15 being the
  // largest that four bits can hold.
  const Case cases[] = {
      {Bytes(11, 0), "неполный ответ DNS"},
      {answerWithRCode(0), ""},
      {answerWithRCode(3), ""},
      {answerWithRCode(2), "внешний DNS не смог обработать запрос (SERVFAIL)"},
      {answerWithRCode(5), "внешний DNS отказал в запросе (REFUSED)"},
      {answerWithRCode(4), "DNS-сервер вернул код 4"},
      {answerWithRCode(15), "DNS-сервер вернул код 15"},
  };
  for (const Case& c : cases) {
    Status s = dnsResponseError(c.answer);
    EXPECT_EQ(errorText(s), c.error);
  }
}

// One recorded ladder: outcome, attempts and when.
struct RecordedLadder {
  Status outcome;
  Bytes answer;
  int attempts;
  std::string retryReason;
  std::chrono::seconds at;
};

// The defaults describe a first-attempt success; passing attempts above 1 makes it a recovery,
// with `reason` ending up in LastError.
RecordedLadder ok(std::chrono::seconds at, int attempts = 1, std::string reason = {}) {
  return {{}, answerWithRCode(0), attempts, std::move(reason), at};
}
// Carries three attempts and a retry reason on purpose: a failure must leave Recoveries at 0 and
// report its own text, not the reason.
RecordedLadder bad(std::chrono::seconds at, std::string text = "udp 127.0.0.53:53: нет ответа в срок") {
  return {failed(std::move(text)), {}, 3, "first", at};
}

TEST(DNSHealthTracker, StatesAndCounters) {
  struct Case {
    const char* name;
    std::vector<RecordedLadder> ladders;
    std::chrono::seconds readAt;
    std::string state;
    std::uint64_t requests, failures, recoveries;
    int consecutive;
    std::string lastError;
  };
  const std::string retried = "Ответ получен после повторной попытки: усечённый ответ DNS; требуется TCP";
  // The 120 s limits are inclusive: a retried success at 0 s is still "degraded" at 120 s and
  // turns "unknown" at 121 s. In "old problem, fresh success" the failure is 131 s old and outside
  // the window, while the last check is 1 s old, so the state is "ok" although LastError keeps the
  // old text.
  const Case cases[] = {
      {"first-attempt success 10 s ago", {ok(0s)}, 10s, "ok", 1, 0, 0, 0, ""},
      {"one failure 100 s ago", {bad(0s)}, 100s, "degraded", 1, 1, 0, 1, "udp 127.0.0.53:53: нет ответа в срок"},
      {"three failures in a row",
       {bad(0s), bad(1s), bad(2s)},
       3s,
       "unavailable",
       3,
       3,
       0,
       3,
       "udp 127.0.0.53:53: нет ответа в срок"},
      {"two failures then success",
       {bad(0s), bad(1s), ok(2s)},
       3s,
       "degraded",
       3,
       2,
       0,
       0,
       "udp 127.0.0.53:53: нет ответа в срок"},
      {"stale after 121 s whatever the counters",
       {bad(0s), bad(1s), bad(2s)},
       123s,
       "unknown",
       3,
       3,
       0,
       3,
       "udp 127.0.0.53:53: нет ответа в срок"},
      {"retried success degraded for 120 s",
       {ok(0s, 2, "усечённый ответ DNS; требуется TCP")},
       120s,
       "degraded",
       1,
       0,
       1,
       0,
       retried},
      {"retried success stale at 121 s",
       {ok(0s, 2, "усечённый ответ DNS; требуется TCP")},
       121s,
       "unknown",
       1,
       0,
       1,
       0,
       retried},
      {"old problem, fresh success",
       {bad(0s), ok(130s)},
       131s,
       "ok",
       2,
       1,
       0,
       0,
       "udp 127.0.0.53:53: нет ответа в срок"},
      {"NXDOMAIN is an answer", {{{}, answerWithRCode(3), 1, "", 0s}}, 1s, "ok", 1, 0, 0, 0, ""},
      {"SERVFAIL is a failure",
       {{{}, answerWithRCode(2), 1, "", 0s}},
       1s,
       "degraded",
       1,
       1,
       0,
       1,
       "внешний DNS не смог обработать запрос (SERVFAIL)"},
      {"code 4 is a failure",
       {{{}, answerWithRCode(4), 1, "", 0s}},
       1s,
       "degraded",
       1,
       1,
       0,
       1,
       "DNS-сервер вернул код 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tracker for each case keeps counters from leaking into the next.
    dnsHealthTracker tracker;
    for (const RecordedLadder& l : c.ladders) {
      tracker.record("127.0.0.53", l.answer, l.outcome, "UDP → UDP → TCP", l.attempts, 5000, l.retryReason, t0 + l.at);
    }
    auto rows = tracker.snapshot({"127.0.0.53"}, t0 + c.readAt);
    ASSERT_EQ(rows.size(), 1u);
    const DNSUpstreamHealth& row = rows[0];
    EXPECT_EQ(row.Server, "127.0.0.53");
    EXPECT_EQ(row.State, c.state);
    EXPECT_EQ(row.Requests, c.requests);
    EXPECT_EQ(row.Failures, c.failures);
    EXPECT_EQ(row.Recoveries, c.recoveries);
    EXPECT_EQ(row.ConsecutiveFailures, c.consecutive);
    EXPECT_EQ(row.LastError, c.lastError);
    EXPECT_EQ(row.Transport, "UDP → UDP → TCP");
  }
}

TEST(DNSHealthTracker, CheckedAtIsTheLastRecordInUTC) {
  dnsHealthTracker tracker;
  // The half second is dropped, not rounded up: t0 + 1.5 s reads as :21.
  tracker.record("127.0.0.55", answerWithRCode(0), {}, "UDP", 1, 3, "", t0 + 1500ms);
  auto rows = tracker.snapshot({"127.0.0.55"}, t0 + 2s);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].CheckedAt, "2023-11-14T22:13:21Z");
}

TEST(DNSHealthTracker, SnapshotCleansTheListAndShowsUnknownServers) {
  dnsHealthTracker tracker;
  tracker.record("127.0.0.53", answerWithRCode(0), {}, "UDP", 1, 3, "", t0);
  // Five names shrink to two rows: the padded one matches the recorded server after trimming, the
  // empty one is dropped and the repeats are skipped.
  auto rows = tracker.snapshot({" 127.0.0.53 ", "127.0.0.54", "", "127.0.0.53", "127.0.0.54"}, t0 + 1s);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Server, "127.0.0.53");
  EXPECT_EQ(rows[0].State, "ok");
  DNSUpstreamHealth unknown;
  unknown.Server = "127.0.0.54";
  unknown.State = "unknown";
  // Compares whole rows, so the counters must be zero and the other strings empty for a server
  // never recorded.
  EXPECT_EQ(rows[1], unknown);
}

TEST(DNSHealthTracker, ThirtyThirdServerEvictsTheOldest) {
  dnsHealthTracker tracker;
  // Server 5 has the oldest last record; server 0 was recorded first but refreshed later.
  for (int i = 0; i < 32; ++i) {
    // Server 5 gets t0 and the others t0 + 10 s to t0 + 41 s, so insertion order and age differ.
    tracker.record("10.0.0." + std::to_string(i), answerWithRCode(0), {}, "UDP", 1, 1, "",
                   t0 + std::chrono::seconds(i == 5 ? 0 : 10 + i));
  }
  // The map is full by now, but a known server needs no room, so this evicts nothing and moves
  // server 0 from 10 s to 60 s.
  tracker.record("10.0.0.0", answerWithRCode(0), {}, "UDP", 1, 1, "", t0 + 60s);
  tracker.record("10.0.0.99", answerWithRCode(0), {}, "UDP", 1, 1, "", t0 + 61s);
  std::vector<std::string> all;
  for (int i = 0; i < 32; ++i) all.push_back("10.0.0." + std::to_string(i));
  all.push_back("10.0.0.99");
  auto rows = tracker.snapshot(all, t0 + 62s);
  int known = 0;
  for (const auto& row : rows) {
    if (row.Requests > 0) ++known;
    if (row.Server == "10.0.0.5") {
      // An evicted server reads like one never recorded.
      EXPECT_EQ(row.Requests, 0u);
    }
  }
  // 33 names are asked for and 32 still have counters.
  EXPECT_EQ(known, 32);
  // Rows follow the requested order, so the last is the newcomer and the first is server 0 with
  // both its records.
  EXPECT_EQ(rows.back().Requests, 1u);
  EXPECT_EQ(rows.front().Requests, 2u);
}

TEST(DNSHealthTracker, JSONLeavesOutAnEmptyLastError) {
  DNSUpstreamHealth row{"127.0.0.53", "ok", 4, 1, 2, 0, "2023-11-14T22:13:20Z", "UDP", ""};
  // Compares the dumped text, so the order of the keys is checked along with their names and the
  // missing "last_error".
  EXPECT_EQ(dnsUpstreamHealthJSON(row).dump(),
            R"({"server":"127.0.0.53","state":"ok","requests":4,"failures":1,"recoveries":2,)"
            R"("consecutive_failures":0,"checked_at":"2023-11-14T22:13:20Z","transport":"UDP"})");
  row.LastError = "x";
  EXPECT_EQ(dnsUpstreamHealthJSON(row)["last_error"], "x");
}

TEST(DNSHealthTracker, RecordsAndReadsFromManyThreads) {
  dnsHealthTracker tracker;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while threads run; the tracker is
    // captured by reference and outlives them thanks to the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Spreads 2000 records over 40 names, 50 each, so threads meet on the same servers and
        // evictions keep happening. Both 500 and 40 are even, so even-numbered servers only
        // succeed and odd ones only fail.
        const std::string server = "10.0.0." + std::to_string((t * 500 + i) % 40);
        if (i % 2 == 0) {
          tracker.record(server, answerWithRCode(0), {}, "UDP", 1, 1, "", t0 + std::chrono::seconds(i));
        } else {
          tracker.record(server, {}, failed("x"), "UDP", 1, 1, "", t0 + std::chrono::seconds(i));
        }
        (void)tracker.snapshot({server, "10.0.0.1"}, t0 + std::chrono::seconds(i));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::string> all;
  for (int i = 0; i < 40; ++i) all.push_back("10.0.0." + std::to_string(i));
  int known = 0;
  for (const auto& row : tracker.snapshot(all, t0 + 500s)) known += row.Requests > 0 ? 1 : 0;
  // Holds for any thread order: once 32 entries exist, each insertion follows exactly one
  // eviction. Requests is counted instead of State, since State also depends on age.
  EXPECT_EQ(known, 32);
}

}  // namespace
}  // namespace vk

namespace vk {
namespace {

TEST(DNSUpstreamHealthText, SummaryAndDetails) {
  // Rows are built by hand, so the text is tested apart from the tracker. This one has a failure
  // but no LastError.
  DNSUpstreamHealth ok{.Server = "127.0.0.53",
                       .State = "ok",
                       .Requests = 5,
                       .Failures = 1,
                       .Recoveries = 2,
                       .ConsecutiveFailures = 0,
                       .CheckedAt = "2026-01-02T03:04:05Z",
                       .Transport = "udp",
                       .LastError = ""};
  DNSUpstreamHealth unknown{.Server = "127.0.0.54", .State = "unknown"};
  DNSUpstreamHealth degraded{.Server = "127.0.0.55",
                             .State = "degraded",
                             .Requests = 3,
                             .CheckedAt = "2026-01-02T03:04:06Z",
                             .Transport = "udp->tcp",
                             .LastError = "внешний DNS отказал в запросе (REFUSED)"};
  DNSUpstreamHealth unavailable{.Server = "9.9.9.9", .State = "unavailable"};
  // A state outside the known set must read the same as "unknown".
  DNSUpstreamHealth odd{.Server = "4.4.4.4", .State = "strange"};

  EXPECT_EQ(dnsUpstreamHealthText({}), "Внешний DNS: нет свежих проверок");
  EXPECT_EQ(dnsUpstreamHealthText({ok, unknown}),
            "Внешний DNS: 127.0.0.53 — отвечает; 127.0.0.54 — нет свежих проверок");
  EXPECT_EQ(dnsUpstreamHealthText({degraded, unavailable, odd}),
            "Внешний DNS: 127.0.0.55 — нестабильные ответы; 9.9.9.9 — несколько ошибок подряд; 4.4.4.4 — нет свежих "
            "проверок");

  EXPECT_EQ(dnsUpstreamHealthDetails({}), "Внешний DNS: нет свежих проверок");
  // The last-problem line depends on LastError alone: the first row has one failure and no such
  // line, the second has zero failures and gets one. CR LF stands between lines, with none at the
  // end.
  EXPECT_EQ(
      dnsUpstreamHealthDetails({ok, degraded}),
      "Внешний DNS: 127.0.0.53 — отвечает; 127.0.0.55 — нестабильные ответы\r\n"
      "127.0.0.53: запросов 5, ошибок 1, успешных повторов 2; транспорт: udp; проверено: 2026-01-02T03:04:05Z\r\n"
      "127.0.0.55: запросов 3, ошибок 0, успешных повторов 0; транспорт: udp->tcp; проверено: 2026-01-02T03:04:06Z\r\n"
      "Последняя проблема: внешний DNS отказал в запросе (REFUSED)");
}

}  // namespace
}  // namespace vk
