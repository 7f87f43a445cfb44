/*
 * Checks how the domain cache normalizes addresses, times its re-checks and holds addresses that a
 * later answer leaves out, and how the route maintainer remembers failed attempts. The cache tests
 * share a fixture and move its fake clock by hand, so due times and hold ends are compared
 * exactly. The route tests pass lambdas as route lookup and command runner, so no host route is
 * touched, and their clock is not advanced.
 */
#include "dnsproxy/dns_domain_cache.h"

#include <gtest/gtest.h>

#include "dnsproxy/dns_route_maintainer.h"
#include "support/fake_clock.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

TEST(DNSCacheIPsTest, NormalizedAndDiffed) {
  // The IPv4-mapped form folds into the plain one, while other IPv6 and non-addresses drop out.
  // The order is textual: .10 comes before .9 because '1' sorts before '9'.
  EXPECT_EQ(normalizeDNSCacheIPs({" 203.0.113.9 ", "203.0.113.10", "::ffff:203.0.113.9", "2001:db8::1", "x", ""}),
            (Strings{"203.0.113.10", "203.0.113.9"}));
  // Old set first, new set second; .3 is given twice but reported as added once.
  auto [added, removed] = diffDNSIPSets({"203.0.113.1", "203.0.113.2"}, {"203.0.113.3", "203.0.113.2", "203.0.113.3"});
  EXPECT_EQ(added, Strings{"203.0.113.3"});
  EXPECT_EQ(removed, Strings{"203.0.113.1"});
  auto same = diffDNSIPSets({"203.0.113.1", "203.0.113.2"}, {"203.0.113.2", "::ffff:203.0.113.1", "2001:db8::1"});
  EXPECT_TRUE(same.first.empty());
  EXPECT_TRUE(same.second.empty());
}

TEST(DNSCacheIPsTest, RecheckDelayFollowsTheTTLWithinBounds) {
  // The TTL is clamped to 60..900 seconds: 59 is raised to 60, 301 passes unchanged, 3600 is cut
  // to 900.
  const std::pair<std::uint32_t, std::chrono::seconds> cases[] = {{0, 60s},    {30, 60s},   {59, 60s},   {60, 60s},
                                                                  {301, 301s}, {900, 900s}, {3600, 900s}};
  for (auto [ttl, delay] : cases) EXPECT_EQ(dnsDomainRecheckDelay(ttl), delay) << ttl;
  EXPECT_EQ(normalizeDNSCacheDomain("  WWW.Example.COM. "), "www.example.com");
  EXPECT_EQ(normalizeDNSCacheDomain(" . "), "");
}

class DNSDomainCacheTest : public ::testing::Test {
 protected:
  // Members are built in this order, and the cache takes the other two, so it must stay last.
  testing::FakeClock clock;
  DNSProxyRunState state{clock};
  DNSDomainCache cache{state, clock};
};

TEST_F(DNSDomainCacheTest, DueEntriesAreClaimedForSixtySeconds) {
  for (int i = 0; i < 30; ++i) cache.scheduleDNSDomainCacheRetry("d" + std::to_string(100 + i) + ".example", 0s);
  const auto now = clock.steadyNow();
  // A limit of 0 means 20 here. Handing an entry out moves its next check to 60 s after the time
  // passed in, so the next call finds only the other 10.
  auto first = cache.dueDNSDomainCacheEntries(now, 0);
  EXPECT_EQ(first.size(), 20u);
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
  EXPECT_EQ(cache.dueDNSDomainCacheEntries(now, 50).size(), 10u);
  EXPECT_TRUE(cache.dueDNSDomainCacheEntries(now + 59s, 50).empty());
  EXPECT_EQ(cache.dueDNSDomainCacheEntries(now + 60s, 50).size(), 30u);
  EXPECT_EQ(cache.entry(first[0])->NextCheckAt, now + 120s);
  clock.advance(61s);
  // All 30 are claimed until now + 120s at this point; the five below come back at 61 s only
  // because recheckAll makes them due.
  cache.recheckAll();
  EXPECT_EQ(cache.dueDNSDomainCacheEntries(now + 61s, 5).size(), 5u);
}

TEST_F(DNSDomainCacheTest, RetryMakesAPlaceholderOnlyBelowTheLimit) {
  for (std::size_t i = 0; i < kDNSDomainCacheRetryLimit; ++i) {
    cache.scheduleDNSDomainCacheRetry("d" + std::to_string(i) + ".example", 15s);
  }
  // The cache is at its limit, so an unknown name gets no entry and the count stays put.
  cache.scheduleDNSDomainCacheRetry("late.example", 15s);
  EXPECT_FALSE(cache.entry("late.example"));
  EXPECT_EQ(cache.currentDNSDomainCacheStatus(), std::make_pair(kDNSDomainCacheRetryLimit, clock.now()));
  auto placeholder = cache.entry("d7.example");
  ASSERT_TRUE(placeholder);
  EXPECT_TRUE(placeholder->IPs.empty());
  EXPECT_EQ(placeholder->NextCheckAt, clock.steadyNow() + 15s);
}

TEST_F(DNSDomainCacheTest, AddressLeftOutOfAnAnswerIsHeldForItsBoundedTTL) {
  struct Case {
    std::uint32_t ttl;
    std::chrono::seconds held;
  } cases[] = {{0, 60s}, {30, 60s}, {300, 300s}, {3600, 900s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ttl);
    const std::string domain = "d" + std::to_string(c.ttl) + ".example";
    cache.storeAnswer(domain, {"203.0.113.1", "203.0.113.2"}, c.ttl, DNSCacheHold::untilTTL);
    clock.advance(c.held - 1s);
    // With a TTL of 300, .1 is still held at 299 s although this answer omits it. The entry is
    // then due in 1 s, when that hold ends, not after the 900 s that the new TTL of 3600 would
    // give. At exactly 300 s the hold is over and .1 is removed.
    auto kept = cache.storeAnswer(domain, {"203.0.113.2"}, 3600, DNSCacheHold::untilTTL);
    EXPECT_TRUE(kept.removed.empty());
    EXPECT_EQ(kept.addresses, (Strings{"203.0.113.1", "203.0.113.2"}));
    EXPECT_EQ(cache.entry(domain)->NextCheckAt, clock.steadyNow() + 1s);
    clock.advance(1s);
    auto gone = cache.storeAnswer(domain, {"203.0.113.2"}, 3600, DNSCacheHold::untilTTL);
    EXPECT_EQ(gone.removed, Strings{"203.0.113.1"});
    EXPECT_EQ(gone.addresses, Strings{"203.0.113.2"});
  }
  // Without a hold the answer is the set.
  cache.storeAnswer("x.example", {"203.0.113.1"}, 3600, DNSCacheHold::untilTTL);
  // The hold just given would run for 900 s, but none overrides it.
  EXPECT_EQ(cache.storeAnswer("x.example", {}, 0, DNSCacheHold::none).removed, Strings{"203.0.113.1"});
}

// A name answered again with the same addresses: every address is held anew, and a hold still
// running from the earlier answer keeps the entry due at its end, with and without holding.
TEST_F(DNSDomainCacheTest, TheSameAnswerAgainRenewsItsHoldsAndKeepsTheEarlierDueTime) {
  struct Case {
    const char* name;
    DNSCacheHold hold;
    bool unlessItRemoves;
    std::chrono::seconds dueAfterFirst;  // from the second answer's time
  } cases[] = {
      {"held", DNSCacheHold::untilTTL, false, 200s},
      {"held, unless it removes", DNSCacheHold::untilTTL, true, 200s},
      {"not held", DNSCacheHold::none, false, 600s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cache lives through all cases, so each needs a name of its own.
    const std::string domain = std::string("same-") + (c.unlessItRemoves ? "u" : "s") +
                               (c.hold == DNSCacheHold::none ? "n" : "h") + ".example";
    const Strings both{"203.0.113.1", "203.0.113.2"};
    cache.storeAnswer(domain, both, 300, DNSCacheHold::untilTTL);
    clock.advance(100s);
    const auto at = clock.steadyNow();
    // value() throws on an empty optional, so this also checks that repeating the same answer
    // counts as removing nothing.
    const DNSDomainCache::StoredAnswer again = c.unlessItRemoves
                                                   ? cache.storeAnswerUnlessItRemoves(domain, both, 600).value()
                                                   : cache.storeAnswer(domain, both, 600, c.hold);
    EXPECT_TRUE(again.added.empty());
    EXPECT_TRUE(again.removed.empty());
    EXPECT_EQ(again.addresses, both);
    const auto stored = cache.entry(domain);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Domain, domain);
    EXPECT_EQ(stored->IPs, (std::set<std::string>(both.begin(), both.end())));
    EXPECT_EQ(stored->MinTTL, 600u);
    EXPECT_EQ(stored->LastCheckedAt, clock.now());
    // The first holds end 300 s after the first answer, 200 s from now. The holding cases stay due
    // then; with none the new TTL's 600 s applies.
    EXPECT_EQ(stored->NextCheckAt, at + c.dueAfterFirst);
    for (const std::string& address : both) EXPECT_EQ(stored->HeldUntil.at(address), at + 600s) << address;
    EXPECT_EQ(cache.currentDNSDomainCacheStatus().second, clock.now());
  }
}

TEST(DNSRouteMaintainerTest, MemoIsEmptiedWhenItOutgrowsItsLimit) {
  dnsRouteMaintainer m;
  DNSRouteLookupFn lookup = [](const std::string& address) -> Result<DNSRouteChoice> {
    if (address == "127.0.10.1") return DNSRouteChoice{9, "0.0.0.0", "127.0.10.2", 24};
    return DNSRouteChoice{6, "127.0.20.1", "127.0.20.2", 0};
  };
  int runs = 0;
  DNSRouteExeRunnerFn failing = [&](const std::vector<std::string>&) {
    ++runs;
    return CommandRun{.output = "denied", .status = fail("exit status 1")};
  };
  const testing::FakeClock now;
  // Gives a distinct address for each i used here: 1025 ends in 104.26 (100 + 1025 / 250, 1 + 1025
  // % 250).
  auto address = [](int i) { return "198.51." + std::to_string(100 + i / 250) + "." + std::to_string(1 + i % 250); };
  for (int i = 0; i < 1025; ++i)
    ASSERT_EQ(m.ensure(lookup, failing, address(i), "127.0.10.1", now).result, DNSRouteResult::failed);
  EXPECT_EQ(m.failureMemoSize(), 1025u);
  EXPECT_EQ(m.ensure(lookup, failing, address(0), "127.0.10.1", now).result, DNSRouteResult::retryLater);
  // The memo already holds 1025 failures, so this new key empties it and is then the only one
  // left. Address 0 is forgotten with the rest, which is why it is tried again below instead of
  // answering retryLater.
  EXPECT_EQ(m.ensure(lookup, failing, address(1025), "127.0.10.1", now).result,
            DNSRouteResult::failed);  // the 1026th key
  EXPECT_EQ(m.failureMemoSize(), 1u);
  EXPECT_EQ(m.ensure(lookup, failing, address(0), "127.0.10.1", now).result, DNSRouteResult::failed);
  // 1025 first attempts, the 1026th key and the repeat of address 0; the retryLater answer ran no
  // command.
  EXPECT_EQ(runs, 1027);
}

TEST(DNSRouteMaintainerTest, AnAlreadyForgetsTheFailureOfTheSameAddressGatewayAndInterface) {
  for (bool waiting : {true, false}) {
    SCOPED_TRACE(waiting ? "ensure" : "ensureWithoutWaiting");
    dnsRouteMaintainer m;
    bool routed = false;  // whether the system routes the addresses through the gateway
    // Captures routed by reference, so flipping the flag changes what later lookups report.
    DNSRouteLookupFn lookup = [&](const std::string& address) -> Result<DNSRouteChoice> {
      if (address == "127.0.10.1") return DNSRouteChoice{9, "0.0.0.0", "127.0.10.2", 24};
      if (routed) return DNSRouteChoice{9, "127.0.10.1", "127.0.10.2", 32};
      return DNSRouteChoice{6, "127.0.20.1", "127.0.20.2", 0};
    };
    DNSRouteExeRunnerFn failing = [](const std::vector<std::string>&) {
      return CommandRun{.output = "denied", .status = fail("exit status 1")};
    };
    const testing::FakeClock now;
    ASSERT_EQ(m.ensure(lookup, failing, "198.51.100.1", "127.0.10.1", now).result, DNSRouteResult::failed);
    ASSERT_EQ(m.ensure(lookup, failing, "198.51.100.2", "127.0.10.1", now).result, DNSRouteResult::failed);
    routed = true;  // put in place by someone else meanwhile
    // The variant without waiting takes no command runner, yet it must clear the remembered
    // failure as well.
    const DNSRouteResult result = waiting ? m.ensure(lookup, failing, "198.51.100.1", "127.0.10.1", now).result
                                          : m.ensureWithoutWaiting(lookup, "198.51.100.1", "127.0.10.1")->result;
    EXPECT_EQ(result, DNSRouteResult::already);
    EXPECT_EQ(m.failureMemoSize(), 1u) << "only the failure of 198.51.100.2 is left";
    routed = false;
    EXPECT_EQ(m.ensure(lookup, failing, "198.51.100.1", "127.0.10.1", now).result, DNSRouteResult::failed)
        << "tried again at once";
    // Its failure was never cleared, so it still has to wait.
    EXPECT_EQ(m.ensure(lookup, failing, "198.51.100.2", "127.0.10.1", now).result, DNSRouteResult::retryLater);
  }
}

}  // namespace
}  // namespace vk
