#include "dnsproxy/dns_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>

#include "support/fake_clock.h"

namespace vk {
namespace {

DNSProxyEvent event(std::string domain) {
  DNSProxyEvent e;
  e.Domain = std::move(domain);
  return e;
}

TEST(DNSProxyEventLog, IdsDefaultsAndClearing) {
  testing::FakeClock clock;
  DNSProxyEventLog log(clock);
  log.appendDNSProxyEvent(event("a.example"));
  auto all = log.dnsProxyEventsAfter(0, 10);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].ID, 1u);
  EXPECT_EQ(all[0].Source, "query");
  EXPECT_EQ(all[0].At, "2023-11-14T22:13:20Z");
  EXPECT_TRUE(all[0].AnswerIPs.empty());

  log.clearDNSProxyEvents();
  EXPECT_EQ(log.lastDNSProxyEventID(), 1u);
  DNSProxyEvent test = event("b.example");
  test.Source = "test";
  log.appendDNSProxyEvent(test);
  all = log.dnsProxyEventsAfter(0, 10);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].ID, 2u);
  EXPECT_EQ(all[0].Source, "test");
}

TEST(DNSProxyEventLog, KeepsTheNewest400AndLimits) {
  DNSProxyEventLog log;
  for (int i = 0; i < 401; ++i) log.appendDNSProxyEvent(event("x.example"));
  const auto first = log.dnsProxyEventsAfter(0, 400);
  ASSERT_EQ(first.size(), 400u);
  EXPECT_EQ(first.front().ID, 2u);
  EXPECT_EQ(first.back().ID, 401u);
  const std::pair<int, std::size_t> limits[] = {{0, 200}, {1000, 200}, {-1, 200}, {1, 1}, {400, 400}};
  for (auto [limit, count] : limits) EXPECT_EQ(log.dnsProxyEventsAfter(0, limit).size(), count) << limit;
  EXPECT_TRUE(log.dnsProxyEventsAfter(401, 10).empty());
  EXPECT_EQ(log.dnsProxyEventsAfter(399, 10).size(), 2u);
}

// However often the log has turned over, it holds the newest events in order, and a clear
// starts it afresh with the ids going on.
TEST(DNSProxyEventLog, StaysInOrderAcrossManyTurns) {
  DNSProxyEventLog log;
  std::uint64_t appended = 0;
  for (std::uint64_t total : {1u, 399u, 400u, 401u, 799u, 1000u, 1201u}) {
    SCOPED_TRACE(total);
    for (; appended < total; ++appended) log.appendDNSProxyEvent(event("n" + std::to_string(appended + 1)));
    const auto all = log.dnsProxyEventsAfter(0, 400);
    const std::uint64_t kept = std::min<std::uint64_t>(total, 400);
    ASSERT_EQ(all.size(), kept);
    for (std::size_t i = 0; i < all.size(); ++i) {
      const std::uint64_t id = total - kept + 1 + i;
      EXPECT_EQ(all[i].ID, id);
      EXPECT_EQ(all[i].Domain, "n" + std::to_string(id));
    }
    const auto tail = log.dnsProxyEventsAfter(total >= 3 ? total - 3 : 0, 400);
    ASSERT_EQ(tail.size(), std::min<std::uint64_t>(3, total));
    EXPECT_EQ(tail.back().ID, total);
  }
  log.clearDNSProxyEvents();
  EXPECT_TRUE(log.dnsProxyEventsAfter(0, 400).empty());
  for (int i = 0; i < 3; ++i) log.appendDNSProxyEvent(event("after.clear"));
  const auto fresh = log.dnsProxyEventsAfter(0, 400);
  ASSERT_EQ(fresh.size(), 3u);
  EXPECT_EQ(fresh.front().ID, appended + 1);
  EXPECT_EQ(fresh.back().ID, appended + 3);
}

// A poller that asks for events after the last id it saw must never miss one, however the
// producers interleave.
TEST(DNSProxyEventLog, PollingAfterTheLastSeenIdMissesNothing) {
  DNSProxyEventLog log;
  constexpr int kProducers = 4, kEach = 100;  // within the cap: nothing ages out
  std::atomic<bool> done{false};
  std::set<std::uint64_t> seen;
  std::thread poller([&] {
    std::uint64_t after = 0;
    while (true) {
      const bool finished = done.load();
      for (const auto& e : log.dnsProxyEventsAfter(after, 400)) {
        seen.insert(e.ID);
        after = e.ID;
      }
      if (finished) break;
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) log.appendDNSProxyEvent(event("p.example"));
    });
  }
  for (auto& t : producers) t.join();
  done = true;
  poller.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kProducers * kEach));
  std::uint64_t expected = 1;
  for (std::uint64_t id : seen) EXPECT_EQ(id, expected++);
}

// Threads write to shards of their own, more threads than there are shards too: the log still
// holds the newest events of all of them, in id order, and counts every query.
TEST(DNSProxyEventLog, ManyWritersKeepTheNewestInOrderAndEveryCount) {
  DNSProxyEventLog log;
  constexpr int kWriters = 7, kEach = 300;  // well past the cap together
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&log, w] {
      for (int i = 0; i < kEach; ++i) {
        log.appendDNSProxyEvent(event("w" + std::to_string(w)));
        log.countDNSProxyQuery(i % 3 == 0);
      }
    });
  }
  for (auto& t : writers) t.join();
  constexpr std::uint64_t kTotal = kWriters * kEach;
  EXPECT_EQ(log.dnsProxyQueryCount(), kTotal);
  EXPECT_EQ(log.dnsProxyMatchCount(), kWriters * (kEach / 3));

  const auto all = log.dnsProxyEventsAfter(0, 400);
  ASSERT_EQ(all.size(), kMaxDNSProxyEvents);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].ID, kTotal - kMaxDNSProxyEvents + 1 + i);
  // Older than the newest 400: not given, even when asked for.
  EXPECT_EQ(log.dnsProxyEventsAfter(kTotal - kMaxDNSProxyEvents - 50, 400).front().ID, kTotal - kMaxDNSProxyEvents + 1);
  const auto some = log.dnsProxyEventsAfter(kTotal - 10, 3);
  ASSERT_EQ(some.size(), 3u);
  EXPECT_EQ(some.front().ID, kTotal - 9);

  log.clearDNSProxyEvents();
  EXPECT_TRUE(log.dnsProxyEventsAfter(0, 400).empty());
  EXPECT_EQ(log.dnsProxyQueryCount(), kTotal);  // a clear keeps the counters
}

TEST(AppendUniqueMessages, TrimsAndKeepsFirstExactCopy) {
  EXPECT_EQ(appendUniqueMessages({"a"}, {" a ", "", "b", "B"}), (std::vector<std::string>{"a", "b", "B"}));
}

}  // namespace
}  // namespace vk
