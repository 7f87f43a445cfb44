/*
 * Drives the DNS cache validator through its public calls and checks what it leaves behind: log
 * lines, events, cache entries and route commands. The base fixture puts the real cache, routes
 * and reconciler over a scripted route table and a fake clock; the derived one adds a real
 * forwarder that asks a scripted DNS server on loopback. Warm-ups and the periodic validator run
 * on other threads, so the tests hold them at a gate or poll for their progress. They join those
 * tasks before leaving the scope that the callbacks refer to.
 */
#include "dnsproxy/dns_cache_validator.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <condition_variable>
#include <thread>

#include "base/format.h"
#include "dnsproxy/dns_exchange.h"
#include "dnsproxy/dns_health.h"
#include "dnsproxy/dns_queue.h"
#include "support/fake_clock.h"
#include "support/fake_upstream.h"
#include "support/proxy_phase.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// A gate that holds callers until it opens.
class Gate {
 public:
  // Opening is for good, as open_ is not set back: a caller that arrives later passes without
  // blocking.
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mu_);
    // The arrival is counted before the wait, and the wait releases mu_, so a test can learn that
    // a caller is held here and then open the gate.
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  // waiting_ counts arrivals and never falls, so this returns at once when n callers have already
  // come, even if they have left again.
  void awaitWaiting(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mu_;
  // Shared by callers waiting for the gate and tests waiting for arrivals, which is why both sides
  // use notify_all: notify_one could wake a waiter whose condition has not changed.
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

// The proxy's cache, routes and validator over scripted route steps; no outside program runs.
class CacheValidatorTest : public ::testing::Test {
 protected:
  CacheValidatorTest() {
    config.Gateway = "127.0.10.1";
    config.MatchDNS = "127.0.0.2";
    // Two rules, so a complete warm-up makes two validations; the totals of 4 and 200 expected
    // below follow from this.
    config.DomainSuffixes = {"example.com", "example.org"};
    // Silenced before the configuration is applied, so that this object adds nothing to the lines
    // the tests count.
    live.setEffects({.log = [](const std::string&) {}});
    live.applyServiceDNSProxyConfig("test", config);
    // The run state must count as serving, since the validator ignores warm-up requests while the
    // proxy is not running.
    testing::serveForTest(state);
  }
  // This body runs before the base fixture's members are destroyed, and tasks still running use
  // the cache, the routes and the log. The pointer is null when the derived fixture has already
  // reset it.
  ~CacheValidatorTest() override {
    if (validator) validator->joinTasks();
  }
  // A test that passes its own log takes the lines away from note, so countLogs then sees nothing
  // from the validator. A second call replaces the first validator; the test that does so joins
  // the old one's tasks first.
  void makeValidator(DNSCacheValidatorOptions options, DNSForwarder* forwarder = nullptr) {
    if (!options.log) options.log = [this](const std::string& l) { note(l); };
    validator = std::make_unique<DNSCacheValidator>(state, cache, reconciler, live, upstreams, forwarder, events, clock,
                                                    std::move(options));
  }
  void note(const std::string& line) {
    std::lock_guard lock(mu);
    logs.push_back(line);
  }
  // Only the start of a line is compared, so a shorter prefix counts more: "DNS rule warm-up
  // started" takes in every reason, while adding "reason=dns_proxy_start" narrows it to one.
  std::size_t countLogs(const std::string& prefix) {
    std::lock_guard lock(mu);
    return static_cast<std::size_t>(
        std::count_if(logs.begin(), logs.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

  testing::TempDir dir;
  testing::ScopedEnv programData{"ProgramData", dir.path()};
  testing::FakeClock clock;
  VeskConfig config = defaultConfig();
  DNSProxyRunState state{clock};
  DNSDomainCache cache{state, clock};
  ActiveDNSProxyConfig live{clock};
  SystemDNSUpstreams upstreams;
  DNSProxyEventLog events{clock};
  // Guards logs, routeRuns, failingDeletes and hostRoutes, which the callbacks may change from the
  // validator's threads while a test is waiting.
  std::mutex mu;
  Strings logs;
  Strings routeRuns;
  int failingDeletes = 0;            // under mu
  std::set<std::string> hostRoutes;  // the routing table's /32 routes through the gateway
  DNSProxyRoutes routes{state, cache, live, clock,
                        DNSProxyRoutesHooks{.lookup = [this](const std::string& a) -> Result<DNSRouteChoice> {
                                              // The gateway itself is reached directly through
                                              // interface 9. Other addresses go through interface
                                              // 6 until an ADD has put them in hostRoutes, and
                                              // from then on through the gateway, so the lookup
                                              // reflects the commands run so far.
                                              if (a == "127.0.10.1")
                                                return DNSRouteChoice{9, "0.0.0.0", "127.0.10.2", 24};
                                              std::lock_guard lock(mu);
                                              if (hostRoutes.contains(a))
                                                return DNSRouteChoice{9, "127.0.10.1", "127.0.10.2", 32};
                                              return DNSRouteChoice{6, "127.0.20.1", "127.0.20.2", 0};
                                            },
                                            .routeExe =
                                                [this](const std::vector<std::string>& args) {
                                                  std::lock_guard lock(mu);
                                                  routeRuns.push_back(args[0] + " " + args[1]);
                                                  // A refused DELETE is still recorded in routeRuns
                                                  // but returns before hostRoutes changes, so the
                                                  // route stays in the scripted table as it would
                                                  // after a real failure.
                                                  if (args[0] == "DELETE" && failingDeletes > 0) {
                                                    --failingDeletes;
                                                    return CommandRun{.output = "denied",
                                                                      .status = fail("exit status 1")};
                                                  }
                                                  if (args[0] == "ADD") hostRoutes.insert(args[1]);
                                                  if (args[0] == "DELETE") hostRoutes.erase(args[1]);
                                                  return CommandRun{};
                                                },
                                            .log = [this](const std::string& l) { note(l); }}};
  DNSDomainReconciler reconciler{cache, routes};
  // Declared last and so destroyed first, because it is built over the members above.
  std::unique_ptr<DNSCacheValidator> validator;
};

// The first validation is held at the gate, so all three later requests arrive during one warm-up.
// They must merge into a single follow-up run, whose reason gets the prefix "pending_".
TEST_F(CacheValidatorTest, RequestsDuringAWarmupCauseExactlyOneMore) {
  Gate gate;
  std::atomic<int> validations{0};
  makeValidator({.validate = [&](const std::string&) {
    if (validations.fetch_add(1) == 0) gate.pass();
  }});
  validator->prewarmDNSDomainRules("dns_proxy_start");
  gate.awaitWaiting(1);
  for (int i = 0; i < 3; ++i) validator->prewarmDNSDomainRules("config_update");
  gate.open();
  // Both conditions are needed: two completions show that the follow-up ran, and warmupRunning
  // shows that nothing is still active. The bound turns a lost follow-up into failed expectations
  // instead of a hang.
  for (int i = 0; i < 2000 && (validator->warmupRunning() || countLogs("DNS rule warm-up completed") < 2); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  validator->joinTasks();
  EXPECT_EQ(countLogs("DNS rule warm-up started: reason=dns_proxy_start rules=2"), 1u);
  EXPECT_EQ(countLogs("DNS rule warm-up started: reason=pending_config_update rules=2"), 1u);
  EXPECT_EQ(countLogs("DNS rule warm-up completed: reason="), 2u);
  // Two runs of two rules each.
  EXPECT_EQ(validations.load(), 4);
}

// A follow-up is already pending when the proxy stops. Once the gate opens, the held warm-up may
// finish, but the pending one must not start.
TEST_F(CacheValidatorTest, NoFurtherWarmupOnceTheProxyStopped) {
  Gate gate;
  makeValidator({.validate = [&](const std::string&) { gate.pass(); }});
  validator->prewarmDNSDomainRules("dns_proxy_start");
  gate.awaitWaiting(1);
  validator->prewarmDNSDomainRules("config_update");
  testing::stopForTest(state);
  validator->prewarmDNSDomainRules("config_update");  // ignored: not running
  gate.open();
  validator->joinTasks();
  EXPECT_EQ(countLogs("DNS rule warm-up started"), 1u);
  EXPECT_FALSE(validator->warmupRunning());
}

// Runs the same 600 rules once in normal and once in risky driver mode, each of which has its own
// limit.
TEST_F(CacheValidatorTest, WarmupResolvesAtMostItsLimitOfRules) {
  for (int risky = 0; risky < 2; ++risky) {
    SCOPED_TRACE(risky);
    VeskConfig many = config;
    many.DomainSuffixes.clear();
    // Names run from r1000 to r1599. The fixed width makes text order equal to number order, which
    // the checks on the first and last name rely on.
    for (int i = 0; i < 600; ++i) many.DomainSuffixes.push_back("r" + std::to_string(1000 + i) + ".example");
    live.applyServiceDNSProxyConfig("test", many);
    state.riskyDriverMode = risky;
    std::mutex seenMu;
    Strings seen;
    makeValidator({.validate = [&](const std::string& d) {
      std::lock_guard lock(seenMu);
      seen.push_back(d);
    }});
    validator->prewarmDNSDomainRules("explicit_cache_flush");
    // logs is kept across both passes, so the second pass waits for a second completion line.
    while (countLogs("DNS rule warm-up completed") < static_cast<std::size_t>(risky + 1))
      std::this_thread::sleep_for(1ms);
    validator->joinTasks();
    const std::size_t limit = risky ? kDNSWarmupRiskyRuleLimit : kDNSWarmupRuleLimit;
    EXPECT_EQ(countLogs(sformat("DNS rule warm-up limited: total=600 limit=%d", limit)), 1u);
    // Sorted because the test does not depend on the order of validation, only on which rules were
    // taken. They must be the first ones configured: a limit of 3 would give r1000 to r1002.
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), limit);
    EXPECT_EQ(seen.front(), "r1000.example");
    EXPECT_EQ(seen.back(), "r" + std::to_string(1000 + limit - 1) + ".example");
  }
}

// The old validator is held inside its own "stopped" log call while a new one starts. When it
// finally leaves, it must not mark the new one as not running.
TEST_F(CacheValidatorTest, AnOldValidatorNeverClearsANewOne) {
  Gate gate;
  std::atomic<int> stopped{0};
  // A tick of one hour keeps periodic work out of the test, leaving only starts and stops.
  makeValidator({.tick = 1h, .log = [&](const std::string& l) {
                   if (l == "DNS domain cache validator stopped" && stopped.fetch_add(1) == 0) gate.pass();
                 }});
  validator->startDNSDomainCacheValidator();
  validator->startDNSDomainCacheValidator();  // one runs already
  validator->stopDNSDomainCacheValidator();
  gate.awaitWaiting(1);  // the old one is on its way out
  validator->startDNSDomainCacheValidator();
  gate.open();
  while (stopped.load() == 0) std::this_thread::sleep_for(1ms);
  // stopped rises before the old validator blocks at the gate, so this pause is what gives it time
  // to finish leaving.
  std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(validator->validatorRunning());
  validator->stopDNSDomainCacheValidator();
  validator->joinTasks();
  EXPECT_FALSE(validator->validatorRunning());
  // One line from each validator; a third would mean that the repeated start had launched another.
  EXPECT_EQ(stopped.load(), 2);
}

// example.net is under neither configured suffix, so validating the entry withdraws its route and
// erases it without asking a DNS server. The withdrawal is reported as an unmatched event.
TEST_F(CacheValidatorTest, DomainNoLongerMatchedLosesItsRoutesAndEntry) {
  makeValidator({});
  auto first = reconciler.reconcileDNSDomainCache("gone.example.net", {"203.0.113.10"}, 300, config);
  ASSERT_EQ(first.routeResults, Strings{"203.0.113.10=added"});
  validator->validateDNSDomainCacheEntry("gone.example.net");
  EXPECT_FALSE(cache.entry("gone.example.net"));
  auto all = events.dnsProxyEventsAfter(0, 10);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Source, "cache");
  EXPECT_FALSE(all[0].Matched);
  EXPECT_EQ(all[0].RouteResults, Strings{"203.0.113.10=removed"});
  EXPECT_EQ(routeRuns, (Strings{"ADD 203.0.113.10", "DELETE 203.0.113.10"}));
}

// The entry goes even though its route could not be deleted. The route is remembered as stale, and
// the validator's ticks must try it again.
TEST_F(CacheValidatorTest, ValidatorTicksRetryARemovalThatFailed) {
  makeValidator({.tick = 2ms});
  ASSERT_EQ(reconciler.reconcileDNSDomainCache("gone.example.net", {"203.0.113.10"}, 300, config).routeResults,
            Strings{"203.0.113.10=added"});
  {
    std::lock_guard lock(mu);
    failingDeletes = 1;
  }
  validator->validateDNSDomainCacheEntry("gone.example.net");  // no rule matches it any more
  EXPECT_FALSE(cache.entry("gone.example.net"));
  EXPECT_EQ(routes.staleRoutes(), std::set<std::string>{"203.0.113.10/32"});
  // The fake clock moves only when told to, so the time before the retry has to be passed by hand;
  // the 2 ms ticks alone would not do it.
  clock.advance(10s);
  validator->startDNSDomainCacheValidator();
  for (int i = 0; i < 5000 && !routes.staleRoutes().empty(); ++i) std::this_thread::sleep_for(1ms);
  validator->stopDNSDomainCacheValidator();
  validator->joinTasks();
  // The routes' lock is taken before the test's own, as the route runner takes them.
  EXPECT_TRUE(routes.ownedRoutes().empty());
  std::lock_guard lock(mu);
  // The first DELETE is the refused one, the second the retry from a tick.
  EXPECT_EQ(routeRuns, (Strings{"ADD 203.0.113.10", "DELETE 203.0.113.10", "DELETE 203.0.113.10"}));
  EXPECT_TRUE(hostRoutes.empty());
}

// Finished task threads must be collected as new runs start, not only at joinTasks; otherwise a
// long-lived proxy would gain threads with each configuration change.
TEST_F(CacheValidatorTest, FinishedRunsLeaveNoThreadsBehind) {
  std::atomic<int> validations{0};
  makeValidator({.validate = [&](const std::string&) { ++validations; }});
  for (int run = 1; run <= 100; ++run) {
    validator->prewarmDNSDomainRules("config_update");
    while (countLogs("DNS rule warm-up completed") < static_cast<std::size_t>(run) || validator->warmupRunning()) {
      std::this_thread::sleep_for(100us);
    }
    // Only the last runs, whose threads may still be on their way out, wait to be joined.
    ASSERT_LE(validator->taskThreads(), 3u) << run;
  }
  validator->startDNSDomainCacheValidator();
  validator->stopDNSDomainCacheValidator();
  EXPECT_LE(validator->taskThreads(), 3u);
  validator->joinTasks();
  EXPECT_EQ(validator->taskThreads(), 0u);
  EXPECT_EQ(validations.load(), 200);
}

// Validations of matched domains through a real forwarder and a scripted match DNS server.
class CacheValidationRoadTest : public CacheValidatorTest {
 protected:
  void SetUp() override {
    // The address equals MatchDNS in the base configuration, so queries for matched domains reach
    // this server. Its port is handed to the forwarder below.
    auto server = testing::FakeUpstream::start({.address = "127.0.0.2"});
    ASSERT_TRUE(server) << server.error().message();
    match = std::move(*server);
    forwarder = std::make_unique<DNSForwarder>(io.get_executor(), queue, health, state.riskyDriverMode, clock,
                                               DNSForwardSettings{.upstreamPort = match->port()});
    thread = std::thread([this] { io.run(); });
    makeValidator({}, forwarder.get());
  }
  void TearDown() override {
    // The validator goes first because it holds a plain pointer to the forwarder. The I/O thread
    // must be joined before its std::thread member is destroyed, since destroying a joinable
    // thread ends the program.
    validator.reset();
    work.reset();
    io.stop();
    thread.join();
  }

  boost::asio::io_context io;
  // Keeps io.run() from returning while no query is pending, as is the case between SetUp and the
  // first validation.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
      boost::asio::make_work_guard(io)};
  std::thread thread;
  std::unique_ptr<testing::FakeUpstream> match;
  dnsPriorityQueue queue{clock};
  dnsHealthTracker health;
  std::unique_ptr<DNSForwarder> forwarder;
};

TEST_F(CacheValidationRoadTest, ChangedAnswerIsReconciledAndLogged) {
  ASSERT_TRUE(reconciler.reconcileDNSDomainCache("www.example.com", {"203.0.113.10"}, 300, config).changed);
  clock.advance(300s);  // the first answer's TTL has run out
  match->push(testing::FakeDNSAction::answer({{"203.0.113.11", 30}}));
  validator->validateDNSDomainCacheEntry("www.example.com");
  auto entry = cache.entry("www.example.com");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->IPs, std::set<std::string>{"203.0.113.11"});
  // The answer's TTL of 30 s is raised to the 60 s minimum.
  EXPECT_EQ(entry->NextCheckAt, clock.steadyNow() + 60s);
  auto all = events.dnsProxyEventsAfter(0, 10);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Source, "cache");
  EXPECT_EQ(all[0].Upstream, "127.0.0.2");
  EXPECT_EQ(all[0].AnswerIPs, Strings{"203.0.113.11"});
  // The old address leaves only because its 300 s hold ended exactly at the advanced time; a
  // moment earlier it would have stayed beside the new one.
  EXPECT_EQ(all[0].RouteResults, (Strings{"203.0.113.11=added", "203.0.113.10=removed"}));
  EXPECT_EQ(countLogs("DNS domain cache changed: domain=www.example.com added=[203.0.113.11] removed=[203.0.113.10] "
                      "dns=127.0.0.2"),
            1u);
  // The same answer again: no event.
  match->push(testing::FakeDNSAction::answer({{"203.0.113.11", 30}}));
  validator->validateDNSDomainCacheEntry("www.example.com");
  EXPECT_EQ(events.dnsProxyEventsAfter(0, 10).size(), 1u);
}

// A failed query says nothing about the addresses, so the set stays. The due time moves from the
// 300 s of the first answer to 60 s from now.
TEST_F(CacheValidationRoadTest, ServerFailureKeepsTheSetAndRetriesInAMinute) {
  ASSERT_TRUE(reconciler.reconcileDNSDomainCache("www.example.com", {"203.0.113.10"}, 300, config).changed);
  match->push(testing::FakeDNSAction::servFail());
  validator->validateDNSDomainCacheEntry("www.example.com");
  auto entry = cache.entry("www.example.com");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->IPs, std::set<std::string>{"203.0.113.10"});
  EXPECT_EQ(entry->NextCheckAt, clock.steadyNow() + 60s);
  auto all = events.dnsProxyEventsAfter(0, 10);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Error, "DNS-сервер вернул временную ошибку, кэш сохранён");
  EXPECT_EQ(countLogs("DNS domain cache validation failed: domain=www.example.com dns=127.0.0.2: DNS-сервер вернул "
                      "временную ошибку, кэш сохранён"),
            1u);
}

}  // namespace
}  // namespace vk
