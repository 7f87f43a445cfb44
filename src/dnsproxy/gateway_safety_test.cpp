/*
 * Exercises the gateway fail-safe against a clock moved by hand and a scripted probe, so ten
 * seconds of outage cost no real waiting and no ping.exe runs. The tests feed results through
 * direct updates, probe calls or the whole background check, then read the returned decision, the
 * hook calls recorded in order, and the last error left in the shared run state. A second fixture
 * holds a ping open so that other callers can be observed while it runs. The closing tests hand
 * fixed text to the output parser and check the message for a blank gateway.
 */
#include "dnsproxy/gateway_safety.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/fake_clock.h"
#include "support/proxy_phase.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

// The recording vectors have no lock, so tests on this fixture call runServiceGatewaySafetyCheck
// on their own thread instead of scheduling it. Tests that start threads here use only the probe
// paths, whose fixture state is atomic.
class GatewaySafetyTest : public ::testing::Test {
 protected:
  GatewaySafetyTest() {
    // Returns a copy of the fixture's config at each call, so a switch changed between two checks
    // is seen by the next one.
    hooks.loadServiceConfig = [this] { return config; };
    hooks.scheduleServiceRecovery = [this](const std::string& reason) { recoveries.push_back(reason); };
    hooks.log = [this](const std::string& line) { logs.push_back(line); };
    hooks.stopServiceAppAutoRoute = [this] { calls.push_back("stop app routes"); };
    // The reason goes into calls beside the app-route stop, so one comparison of the vector checks
    // both the order of the steps and the text passed on.
    hooks.stopServingDNSProxy = [this](const std::string& reason, const std::string& note) {
      calls.push_back("stop proxy: " + reason);
      keptNote = note;
      // As the proxy's stop step does: the socket closes unless the proxy is kept.
      if (!kept) (void)stopTarget->closeDNSProxySocket();
      return DNSProxyStopResult{.dnsRestored = dnsRestored, .bindingsRestored = true, .kept = kept};
    };
    hooks.systemDNSListsProxy = [this] { return dnsListsProxy; };
    hooks.crashGuardActive = [this] { return guardActive; };
    // setHooks takes its argument by value: assigning another function to the fixture's hooks
    // later has no effect until setHooks is called again. The flags such as dnsRestored still work
    // at once, because the lambdas read them through this.
    safety.setHooks(hooks);
    config.Gateway = "127.0.10.1";
    config.DNSProxyEnabled = true;
  }
  // Stands for a routed gateway. The default allowRelease = true plays the background check;
  // passing false plays a caller that may report a success but not lift a block.
  gatewaySafetyDecision update(bool available, bool allowRelease = true, const std::string& gateway = "127.0.10.1") {
    return safety.updateServiceGatewaySafety(gateway, true, available, allowRelease);
  }

  // Declaration order matters: state uses clock, and safety keeps references to state, stopping
  // and clock, so they are built before it and destroyed after it.
  FakeClock clock;
  DNSProxyRunState state{clock};
  // A pointer, so that a test with a run state of its own can make the stop hook close that
  // state's socket instead of this one's.
  DNSProxyRunState* stopTarget = &state;
  std::atomic<int> stopping{0};
  std::atomic<bool> probeResult{true};
  std::atomic<int> pings{0};
  // The probe ignores the address and gives every gateway the same answer, so tests tell gateways
  // apart by what is remembered and by the ping count.
  ServiceGatewaySafety safety{state, stopping, clock, [this](const std::string&) {
                                ++pings;
                                return probeResult.load();
                              }};
  GatewayFailSafeHooks hooks;
  VeskConfig config = defaultConfig();
  bool dnsRestored = true;
  bool kept = false;
  std::string keptNote;
  bool dnsListsProxy = false;
  bool guardActive = false;
  std::vector<std::string> recoveries, logs, calls;
};

TEST_F(GatewaySafetyTest, TenSecondsOfFailuresBlockCountedFromTheFirstFailure) {
  // The advance is applied before the update. The failures start at 0 s and a success at 9.9 s
  // wipes them, so the failure at 10.0 s counts as 0 ms. From there 9999 ms is still allowed and 1
  // ms more blocks: the limit is inclusive. The next failure keeps counting to 12000 ms but is no
  // longer newly blocked, and the last success releases.
  struct Step {
    std::chrono::milliseconds advance;
    bool available;
    bool blocked;
    bool newlyBlocked;
    bool released;
    std::chrono::milliseconds unavailableFor;
  } steps[] = {
      {0ms, false, false, false, false, 0ms},       {2000ms, false, false, false, false, 2000ms},
      {7900ms, true, false, false, false, 0ms},  // 9.9 s: a success resets
      {100ms, false, false, false, false, 0ms},  // a new run of failures
      {9999ms, false, false, false, false, 9999ms}, {1ms, false, true, true, false, 10000ms},  // exactly 10 s
      {2000ms, false, true, false, false, 12000ms}, {2000ms, true, false, false, true, 0ms},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const Step& s = steps[i];
    clock.advance(s.advance);
    const gatewaySafetyDecision d = update(s.available);
    EXPECT_EQ(d.Available, s.available);
    EXPECT_EQ(d.Blocked, s.blocked);
    EXPECT_EQ(d.Allowed, !s.blocked);
    EXPECT_EQ(d.NewlyBlocked, s.newlyBlocked);
    EXPECT_EQ(d.Released, s.released);
    EXPECT_EQ(d.UnavailableFor, s.unavailableFor);
  }
}

TEST_F(GatewaySafetyTest, WallClockStepsNeitherDelayNorHastenTheBlock) {
  // The background check every 2 s against a dead gateway, the wall clock stepping after the
  // first failure: the block falls at 10 s of outage whatever the step.
  for (std::chrono::seconds step : {std::chrono::seconds(-1h), std::chrono::seconds(1h), -30s}) {
    SCOPED_TRACE(step.count());
    // A blank gateway with routing off clears the block left by the previous round; without it the
    // next round would start already blocked.
    safety.updateServiceGatewaySafety("", false, true, true);
    // Each round ends with the stop hook closing the socket, so the proxy has to serve again for
    // the next enforcement to have something to stop.
    testing::serveForTest(state);
    probeResult = false;
    calls.clear();
    logs.clear();
    safety.runServiceGatewaySafetyCheck();
    // The step comes after the outage began, so a start kept in wall time would be wrong. With +1
    // h, the check at 2 s would see 3602 s and block at once; with -1 h, the check at 10 s would
    // see -3590 s and not block.
    clock.stepWall(step);
    for (int check = 1; check <= 4; ++check) {
      clock.advance(2s);
      safety.runServiceGatewaySafetyCheck();
      ASSERT_TRUE(calls.empty()) << "blocked after " << 2 * check << " s";
      // This extra update reads the measured outage without disturbing it: a failure neither
      // restarts the run nor releases anything, and at 2, 4, 6 and 8 s it is still too early to
      // block.
      EXPECT_EQ(update(false, false).UnavailableFor, std::chrono::seconds(2 * check));
    }
    clock.advance(2s);
    safety.runServiceGatewaySafetyCheck();
    // The two calls are the app-route stop and the proxy stop, both made by the check at exactly
    // 10 s.
    EXPECT_EQ(calls.size(), 2u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0],
              "VPN gateway fail-safe enforced: gateway=127.0.10.1 unavailable_for=10s dns_restored=true "
              "ipv6_restored=true");
  }
}

TEST_F(GatewaySafetyTest, OnlyTheBackgroundCheckReleasesABlock) {
  update(false);
  clock.advance(10s);
  ASSERT_TRUE(update(false).Blocked);
  const auto since = safety.serviceGatewaySafetySnapshot("127.0.10.1").UnavailableSince;
  // A success from a caller that may not release: Available reports the probe, while Allowed and
  // Blocked still report the block.
  const gatewaySafetyDecision held = update(true, false);
  EXPECT_TRUE(held.Available);
  EXPECT_FALSE(held.Allowed);
  EXPECT_TRUE(held.Blocked);
  EXPECT_FALSE(held.Released);
  // The success must not move the start of the outage either. The spaces show that the gateway is
  // trimmed before it is compared.
  EXPECT_EQ(safety.serviceGatewaySafetySnapshot(" 127.0.10.1 ").UnavailableSince, since);
  EXPECT_FALSE(safety.serviceGatewaySafetyAllows("127.0.10.1"));
  // A block belongs to one address, so a different gateway is allowed while it lasts.
  EXPECT_TRUE(safety.serviceGatewaySafetyAllows("127.0.10.99"));
  EXPECT_TRUE(update(true, true).Released);
  EXPECT_TRUE(safety.serviceGatewaySafetyAllows("127.0.10.1"));
}

TEST_F(GatewaySafetyTest, AnotherGatewayOrRoutingOffClearsTheBlockWithoutRelease) {
  // The variants are another gateway, routing switched off, and a blank gateway. None of them
  // means that the blocked gateway came back, so Released stays false; the background check
  // schedules recovery on a release.
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    update(false);
    clock.advance(10s);
    ASSERT_TRUE(update(false).Blocked);
    gatewaySafetyDecision d;
    if (variant == 0) d = update(true, true, "127.0.10.5");
    if (variant == 1) d = safety.updateServiceGatewaySafety("127.0.10.1", false, true, true);
    // The probe result passed here is a failure, yet a blank gateway is not blocked: there is no
    // address whose outage could be counted.
    if (variant == 2) d = safety.updateServiceGatewaySafety("  ", true, false, true);
    EXPECT_FALSE(d.Released);
    EXPECT_TRUE(d.Allowed);
    EXPECT_FALSE(d.Blocked);
    EXPECT_TRUE(safety.serviceGatewaySafetyAllows("127.0.10.1"));
    // Back to the idle state, so that each variant builds its block from a fresh ten seconds.
    safety.updateServiceGatewaySafety("", false, true, true);
  }
}

TEST_F(GatewaySafetyTest, ProbeMemoryIsReusedWithinTheCallersAge) {
  // A blank gateway is unavailable without a ping and leaves nothing in the memory, as the next
  // two lines check.
  EXPECT_FALSE(safety.serviceGatewayAvailable("  ", 10s));
  EXPECT_FALSE(safety.serviceGatewayProbeSnapshot("").known);
  EXPECT_EQ(pings, 0);
  EXPECT_TRUE(safety.serviceGatewayAvailable("127.0.10.1", 10s));
  // From here a new ping would answer false, so a true can only come from the memory.
  probeResult = false;
  clock.advance(10s);
  EXPECT_TRUE(safety.serviceGatewayAvailable("127.0.10.1", 10s));  // exactly 10 s old: reused
  EXPECT_EQ(pings, 1);
  // An age of zero asks for a new ping, which then replaces the remembered result and its time.
  EXPECT_FALSE(safety.serviceGatewayAvailable("127.0.10.1", 0s));
  EXPECT_EQ(pings, 2);
  const ServiceGatewayProbeRecord snap = safety.serviceGatewayProbeSnapshot("127.0.10.1");
  EXPECT_TRUE(snap.known);
  EXPECT_FALSE(snap.available);
  EXPECT_EQ(snap.checkedAt, clock.now());
  EXPECT_FALSE(safety.serviceGatewayProbeSnapshot("127.0.10.2").known);
}

TEST_F(GatewaySafetyTest, RememberedResultWithoutWaitingNeverProbes) {
  // A blank gateway gives a definite false, not an empty result: empty means that a ping would be
  // due, and none is due here.
  EXPECT_EQ(safety.serviceGatewayAvailableWithoutWaiting(" ", 10s), false);
  EXPECT_EQ(safety.serviceGatewayAvailableWithoutWaiting("127.0.10.1", 10s), std::nullopt) << "nothing remembered";
  EXPECT_TRUE(safety.serviceGatewayAvailable("127.0.10.1", 10s));
  probeResult = false;
  EXPECT_EQ(safety.serviceGatewayAvailableWithoutWaiting("127.0.10.1 ", 10s), true);
  EXPECT_EQ(safety.serviceGatewayAvailableWithoutWaiting("127.0.10.2", 10s), std::nullopt) << "another gateway";
  // The clock has not moved since the ping, so the result is 0 s old and would pass a plain "at
  // most 0 s" comparison. Zero must still count as a demand for a fresh probe.
  EXPECT_EQ(safety.serviceGatewayAvailableWithoutWaiting("127.0.10.1", 0s), std::nullopt) << "a fresh probe asked";
  clock.advance(10s);
  EXPECT_EQ(safety.serviceGatewayAvailableWithoutWaiting("127.0.10.1", 10s), true) << "exactly 10 s old";
  clock.advance(1ms);
  EXPECT_EQ(safety.serviceGatewayAvailableWithoutWaiting("127.0.10.1", 10s), std::nullopt) << "too old";
  // The single ping is the one made by serviceGatewayAvailable; none of the calls that must not
  // wait started another.
  EXPECT_EQ(pings, 1);
}

// A probe whose pings wait while it is held, so a test can look at the state during a ping.
class GatewayProbeFlightTest : public ::testing::Test {
 protected:
  void hold(bool held) {
    {
      // The flag changes under the mutex the probe waits with, so a probe cannot test it, miss the
      // change and then sleep through the notification.
      std::lock_guard lock(mu_);
      held_ = held;
    }
    cv_.notify_all();
  }
  // Returns once the probe has been entered, which is before it waits. That is enough while held_
  // is set, because the probe cannot get past its wait.
  void waitForPings(int count) const {
    while (pings.load() < count) std::this_thread::yield();
  }

  FakeClock clock;
  DNSProxyRunState state{clock};
  std::atomic<int> stopping{0}, pings{0};
  std::atomic<bool> answer{true};  // what the next ping finds
  // The count rises before the wait and the answer is read after it, so a test can see that a ping
  // has begun and still choose its result until hold(false).
  ServiceGatewaySafety safety{state, stopping, clock, [this](const std::string&) {
                                ++pings;
                                std::unique_lock lock(mu_);
                                cv_.wait(lock, [this] { return !held_; });
                                return answer.load();
                              }};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

TEST_F(GatewayProbeFlightTest, TwoCallersDuringOnePingShareIt) {
  hold(true);
  std::thread first([&] { EXPECT_TRUE(safety.serviceGatewayAvailable("127.0.10.1", 10s)); });
  waitForPings(1);
  // Nothing is remembered yet: a caller that must not wait is told to.
  EXPECT_EQ(safety.serviceGatewayAvailableWithoutWaiting("127.0.10.1", 10s), std::nullopt);
  // Nothing ensures that this caller is already waiting when the ping is let go. Either way it
  // must not ping: it takes the running ping's result or finds it remembered, so the count of 1
  // holds for both orders.
  std::thread second([&] { EXPECT_TRUE(safety.serviceGatewayAvailable("127.0.10.1", 10s)); });
  hold(false);
  first.join();
  second.join();
  EXPECT_EQ(pings.load(), 1);
  // Shows that sharing ends with the ping: a caller that accepts no age gets a second one.
  EXPECT_TRUE(safety.serviceGatewayAvailable("127.0.10.1", 0s));
  EXPECT_EQ(pings.load(), 2);
}

// The service's check pings every 2 s for a second or more. A caller whose remembered result is
// young enough takes it at once while that ping runs, instead of waiting for it; a caller whose
// result is too old waits for the running ping and takes its result. Still one ping at a time.
TEST_F(GatewayProbeFlightTest, AYoungRememberedResultDoesNotWaitForARunningPing) {
  ASSERT_TRUE(safety.serviceGatewayAvailable("127.0.10.1", 10s));
  // The remembered result is true and the running ping will say false, so each caller's answer
  // shows where it came from.
  answer = false;
  hold(true);
  std::thread check([&] { EXPECT_FALSE(safety.serviceGatewayAvailable("127.0.10.1", 0s)); });
  // Two, because the ping that filled the memory was the first.
  waitForPings(2);
  EXPECT_EQ(safety.serviceGatewayAvailableWithoutWaiting("127.0.10.1", 10s), true);
  // Run on another thread, since a call that wrongly waited for the held ping would hang the test.
  // The 30 s limit below is real time, not the fake clock's.
  auto young = std::async(std::launch::async, [&] { return safety.serviceGatewayAvailable("127.0.10.1", 10s); });
  const bool atOnce = young.wait_for(30s) == std::future_status::ready;
  EXPECT_TRUE(atOnce) << "waited for the running ping";
  if (!atOnce) hold(false);  // so that the test ends
  EXPECT_TRUE(young.get()) << "the remembered result";

  // Makes the remembered true 11 s old, too old for a caller that accepts 10 s, while the second
  // ping is still held.
  clock.advance(11s);
  EXPECT_EQ(safety.serviceGatewayAvailableWithoutWaiting("127.0.10.1", 10s), std::nullopt);
  std::thread old([&] { EXPECT_FALSE(safety.serviceGatewayAvailable("127.0.10.1", 10s)) << "the running ping's"; });
  hold(false);
  check.join();
  old.join();
  EXPECT_EQ(pings.load(), 2);
  // The ping began before the 11 s step, yet its result passes for 10 s: a result's age counts
  // from the end of its ping, not from the start.
  EXPECT_EQ(safety.serviceGatewayAvailableWithoutWaiting("127.0.10.1", 10s), false);
}

// A ping that throws ends all the same: later checks are not held back by it.
TEST(GatewayProbeThrowTest, APingThatThrowsEndsItsFlight) {
  FakeClock clock;
  DNSProxyRunState state{clock};
  std::atomic<int> stopping{0};
  bool throwing = false;
  ServiceGatewaySafety safety{state, stopping, clock, [&](const std::string&) {
                                if (throwing) throw std::runtime_error("ping.exe could not start");
                                return true;
                              }};
  ASSERT_TRUE(safety.serviceGatewayAvailable("127.0.10.1", 10s));
  throwing = true;
  // The exception reaches the caller. The line after it shows that the earlier true is still
  // remembered: a ping that threw is not stored as a failed probe.
  EXPECT_THROW(safety.serviceGatewayAvailable("127.0.10.1", 0s), std::runtime_error);
  EXPECT_EQ(safety.serviceGatewayAvailableWithoutWaiting("127.0.10.1", 10s), true);
}

// Callers that read the memory at the same time all get the remembered result, every time.
TEST_F(GatewaySafetyTest, RememberedResultWithoutWaitingBesideOtherReadersOfTheMemory) {
  ASSERT_TRUE(safety.serviceGatewayAvailable("127.0.10.1", 10s));
  std::atomic<bool> done{false};
  // Keeps a blocking reader on the memory for as long as the quick readers run; done is set only
  // after they have joined.
  std::thread reader([&] {
    while (!done.load()) EXPECT_TRUE(safety.serviceGatewayAvailable("127.0.10.1", 10s));
  });
  std::vector<std::thread> quick;
  std::atomic<int> unanswered{0};
  for (int t = 0; t < 3; ++t) {
    quick.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        // Counts an empty answer as well as a false one. An empty one would mean that a busy lock
        // was mistaken for a missing result, which the 60000 reads here (3 threads of 20000) give
        // a chance to show.
        if (safety.serviceGatewayAvailableWithoutWaiting("127.0.10.1", 10s) != true) ++unanswered;
      }
    });
  }
  for (std::thread& t : quick) t.join();
  done.store(true);
  reader.join();
  EXPECT_EQ(unanswered.load(), 0);
  // The fake clock stands still, so the result never ages and the first ping serves all the
  // readers.
  EXPECT_EQ(pings.load(), 1);
}

TEST_F(GatewaySafetyTest, BackgroundCheckEnforcesWhileBlockedAndReleasesOnce) {
  testing::serveForTest(state);
  probeResult = false;
  // The first failure only starts the outage, so nothing is stopped yet.
  safety.runServiceGatewaySafetyCheck();
  EXPECT_TRUE(calls.empty());
  // One jump past the limit: the next failed check finds 12 s of outage and blocks and enforces in
  // the same pass.
  clock.advance(12s);
  // The stop hook will report that the system DNS was not put back, which must appear in both the
  // log line and the last error.
  dnsRestored = false;
  safety.runServiceGatewaySafetyCheck();
  EXPECT_EQ(calls, (std::vector<std::string>{"stop app routes", "stop proxy: VPN-шлюз недоступен не менее 10 секунд"}));
  // The stop is over: the flag does not outlive it.
  EXPECT_EQ(state.stopRequested(), false);
  EXPECT_EQ(dnsProxyListenModeText(state.snapshot()), "gateway-unavailable");
  EXPECT_EQ(state.snapshot().lastError,
            "VPN-шлюз 127.0.10.1 недоступен; DNS-прокси и автоматическая маршрутизация приостановлены; ВНИМАНИЕ: "
            "возврат системного DNS не подтверждён");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0],
            "VPN gateway fail-safe enforced: gateway=127.0.10.1 unavailable_for=12s dns_restored=false "
            "ipv6_restored=true");

  // Blocked with nothing active: only the failure is recorded again.
  testing::stopForTest(state);
  calls.clear();
  clock.advance(2s);
  safety.runServiceGatewaySafetyCheck();
  EXPECT_TRUE(calls.empty());
  // A check that finds nothing left to stop writes no second log line, so a long outage does not
  // fill the log every 2 s.
  EXPECT_EQ(logs.size(), 1u);
  // dnsRestored is still false, but no restore was attempted this time, so the warning about the
  // system DNS is gone from the message.
  EXPECT_EQ(state.snapshot().lastError,
            "VPN-шлюз 127.0.10.1 недоступен; DNS-прокси и автоматическая маршрутизация приостановлены");

  // Two successful checks follow: the first releases the block and schedules recovery, the second
  // finds nothing blocked, so recoveries holds one entry.
  probeResult = true;
  safety.runServiceGatewaySafetyCheck();
  safety.runServiceGatewaySafetyCheck();
  EXPECT_EQ(recoveries, std::vector<std::string>{"gateway_restored"});
  EXPECT_EQ(logs.back(), "VPN gateway fail-safe released: gateway=127.0.10.1 is available again");

  // Both switches off: no probe at all, and the state is idle.
  config.DNSProxyEnabled = false;
  const int before = pings.load();
  safety.runServiceGatewaySafetyCheck();
  EXPECT_EQ(pings.load(), before);
  // The proxy is switched on again below, so only the stop flag can explain why no ping follows.
  stopping = 1;
  config.DNSProxyEnabled = true;
  safety.runServiceGatewaySafetyCheck();
  EXPECT_EQ(pings.load(), before);
}

TEST_F(GatewaySafetyTest, EachLeftoverCallsForTheStopAndRestore) {
  // Each row sets exactly one leftover, so each has to trigger the stop and restore by itself.
  struct Case {
    const char* what;
    bool running, claimed, listsProxy, guard;
  };
  const Case cases[] = {
      {"proxy running", true, false, false, false},
      {"start under way", false, true, false, false},
      {"Windows DNS lists the proxy", false, false, true, false},
      {"crash guard active", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new run state for each row: a proxy or a start claim left from the row before would hide a
    // condition that is not checked.
    DNSProxyRunState arranged;
    if (c.claimed) {
      // Claims the start without going on to serve, which leaves the state as it is while a start
      // is still under way.
      ASSERT_TRUE(arranged.claimDNSProxyStart());
    }
    if (c.running) testing::serveForTest(arranged);
    stopTarget = &arranged;
    // The object is bound to one run state by reference, so each row needs its own. It gets a copy
    // of the fixture's hooks, whose stop step follows stopTarget.
    ServiceGatewaySafety local{arranged, stopping, clock, [](const std::string&) { return false; }, hooks};
    dnsListsProxy = c.listsProxy;
    guardActive = c.guard;
    calls.clear();
    logs.clear();
    // A decision built by hand lets the enforcement be tested without first running an outage
    // through the update.
    gatewaySafetyDecision blocked{.Available = false, .Allowed = false, .Blocked = true, .UnavailableFor = 14s};
    EXPECT_EQ(local.enforceServiceGatewayDNSFailSafe(blocked, config), std::make_pair(true, true));
    EXPECT_EQ(calls,
              (std::vector<std::string>{"stop app routes", "stop proxy: VPN-шлюз недоступен не менее 10 секунд"}));
    ASSERT_EQ(logs.size(), 1u);
  }
  // The rows' run states are gone by now, so the pointer must not be left on the last of them.
  stopTarget = &state;
}

TEST_F(GatewaySafetyTest, ARestoreThatCannotRunIsNeverReportedAsDone) {
  GatewayFailSafeHooks partial = hooks;
  // With these two hooks empty, the check for leftovers has to assume one, and the restore cannot
  // take place.
  partial.stopServingDNSProxy = nullptr;
  partial.systemDNSListsProxy = nullptr;
  safety.setHooks(partial);
  // Without a way to look, the Windows DNS may still list the proxy: the enforcement acts.
  gatewaySafetyDecision blocked{.Available = false, .Allowed = false, .Blocked = true, .UnavailableFor = 20s};
  // Both halves are false because no stop step ran to confirm either; the app routes are still
  // stopped, since that hook is set.
  EXPECT_EQ(safety.enforceServiceGatewayDNSFailSafe(blocked, config), std::make_pair(false, false));
  EXPECT_EQ(calls, (std::vector<std::string>{"stop app routes"}));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0],
            "VPN gateway fail-safe enforced: gateway=127.0.10.1 unavailable_for=20s dns_restored=false "
            "ipv6_restored=false");
  // Each failed half adds its own warning, the DNS one first and then the TCP/IPv6 one.
  EXPECT_EQ(state.snapshot().lastError,
            "VPN-шлюз 127.0.10.1 недоступен; DNS-прокси и автоматическая маршрутизация приостановлены; ВНИМАНИЕ: "
            "возврат системного DNS не подтверждён; исходное состояние TCP/IPv6 не восстановлено");
}

TEST(GatewayCheckScheduleTest, ATickDuringARunningCheckIsDropped) {
  FakeClock clock;
  DNSProxyRunState state{clock};
  std::atomic<int> stopping{0}, pings{0};
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  VeskConfig config = defaultConfig();
  config.Gateway = "127.0.10.1";
  config.DNSProxyEnabled = true;
  {
    // On the heap: a mutex of the stack keeps its identity for the thread sanitizer after its frame
    // ends, so a later test's mutex at the same address would be taken for this one's.
    const auto owner = std::make_unique<ServiceGatewaySafety>(
        state, stopping, clock,
        [&](const std::string&) {
          // The first check stays in here until release is set, which holds the in-flight state
          // open for the ticks below.
          ++pings;
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return release; });
          return true;
        },
        GatewayFailSafeHooks{.loadServiceConfig = [&] { return config; }, .log = [](const std::string&) {}});
    ServiceGatewaySafety& safety = *owner;
    safety.scheduleServiceGatewaySafetyCheck();
    while (pings.load() == 0) std::this_thread::yield();
    // Both ticks arrive while the first check is inside its ping, so they are dropped, not queued
    // for later.
    safety.scheduleServiceGatewaySafetyCheck();
    safety.scheduleServiceGatewaySafetyCheck();
    {
      // Must happen before the scope ends: the destructor waits for the check, and the check waits
      // for release, so the test would otherwise never finish.
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
  }  // waits for the check
  // The destructor has already waited for the task, so the count can no longer change.
  EXPECT_EQ(pings.load(), 1);
}

// What ping.exe prints in each language, for the gateway 127.0.10.1: an echo reply from it, the
// "Destination host unreachable" answer of this machine (127.0.10.2) and of the gateway itself,
// and an echo reply from another address.
struct PingLanguage {
  const char* language;
  std::string reply, unreachable, unreachableFromGateway, otherReply;
};

// The other address ends in 12 where the gateway ends in 1, so a plain substring search would
// accept it. The languages also move the address about: it opens the line in Japanese, Korean and
// Turkish, and in Korean a letter follows it with no space, so only digits and dotted digits may
// count as its continuation.
const PingLanguage kPingLanguages[] = {
    {"English", "Reply from 127.0.10.1: bytes=32 time<1ms TTL=128",
     "Reply from 127.0.10.2: Destination host unreachable.", "Reply from 127.0.10.1: Destination host unreachable.",
     "Reply from 127.0.10.12: bytes=32 time<1ms TTL=128"},
    {"German", "Antwort von 127.0.10.1: Bytes=32 Zeit<1ms TTL=128",
     "Antwort von 127.0.10.2: Zielhost nicht erreichbar.", "Antwort von 127.0.10.1: Zielhost nicht erreichbar.",
     "Antwort von 127.0.10.12: Bytes=32 Zeit<1ms TTL=128"},
    {"Russian", "Ответ от 127.0.10.1: число байт=32 время<1мс TTL=128",
     "Ответ от 127.0.10.2: Заданный узел недоступен.", "Ответ от 127.0.10.1: Заданный узел недоступен.",
     "Ответ от 127.0.10.12: число байт=32 время<1мс TTL=128"},
    {"French", "Réponse de 127.0.10.1 : octets=32 temps<1ms TTL=64",
     "Réponse de 127.0.10.2 : Impossible de joindre l'hôte de destination.",
     "Réponse de 127.0.10.1 : Impossible de joindre l'hôte de destination.",
     "Réponse de 127.0.10.12 : octets=32 temps<1ms TTL=64"},
    {"Chinese", "来自 127.0.10.1 的回复: 字节=32 时间<1ms TTL=64", "来自 127.0.10.2 的回复: 无法访问目标主机。",
     "来自 127.0.10.1 的回复: 无法访问目标主机。", "来自 127.0.10.12 的回复: 字节=32 时间<1ms TTL=64"},
    {"Japanese", "127.0.10.1 からの応答: バイト数 =32 時間 <1ms TTL=64",
     "127.0.10.2 からの応答: 宛先ホストに到達できません。", "127.0.10.1 からの応答: 宛先ホストに到達できません。",
     "127.0.10.12 からの応答: バイト数 =32 時間 <1ms TTL=64"},
    {"Korean", "127.0.10.1의 응답: 바이트=32 시간<1ms TTL=64", "127.0.10.2의 응답: 대상 호스트에 연결할 수 없습니다.",
     "127.0.10.1의 응답: 대상 호스트에 연결할 수 없습니다.", "127.0.10.12의 응답: 바이트=32 시간<1ms TTL=64"},
    {"Turkish", "127.0.10.1 cevabı: bayt=32 süre<1ms TTL=64", "127.0.10.2 cevabı: Hedef ana bilgisayara ulaşılamıyor.",
     "127.0.10.1 cevabı: Hedef ana bilgisayara ulaşılamıyor.", "127.0.10.12 cevabı: bayt=32 süre<1ms TTL=64"},
};

TEST(PingOutputTest, OnlyAnEchoReplyFromTheGatewayCountsInEveryLanguage) {
  for (const PingLanguage& l : kPingLanguages) {
    SCOPED_TRACE(l.language);
    EXPECT_TRUE(pingOutputHasReplyFrom(l.reply + "\r\n", "127.0.10.1"));
    // One reply is enough, even after an empty line and a failed first echo. The gateway is
    // trimmed here too.
    EXPECT_TRUE(pingOutputHasReplyFrom("\r\n" + l.unreachable + "\r\n" + l.reply + "\r\n", " 127.0.10.1 "));
    EXPECT_FALSE(pingOutputHasReplyFrom(l.unreachable + "\r\n" + l.unreachable + "\r\n", "127.0.10.1"));
    // The address is the gateway's own, but an unreachable answer carries no "TTL=".
    EXPECT_FALSE(pingOutputHasReplyFrom(l.unreachableFromGateway + "\r\n", "127.0.10.1"));
    EXPECT_FALSE(pingOutputHasReplyFrom(l.otherReply + "\r\n", "127.0.10.1"));
    // The address and "TTL=" must share a line.
    EXPECT_FALSE(pingOutputHasReplyFrom(l.unreachableFromGateway + "\r\n" + l.otherReply + "\r\n", "127.0.10.1"));
  }
}

TEST(PingOutputTest, TheAddressMustStandAlone) {
  // The edges of the token: a digit before the address or a further dotted number on either side
  // makes it another address, while a full stop that ends the sentence does not. "TTL" without the
  // equals sign and lower-case "ttl=" are refused as well.
  struct Case {
    std::string line;
    bool reply;
  } cases[] = {
      {"Reply from 127.0.10.1: bytes=32 time<1ms TTL=128", true},
      {"127.0.10.1 TTL=64", true},
      {"Reply from 127.0.10.1. TTL=64", true},
      {"Reply from 227.0.10.1: bytes=32 time<1ms TTL=128", false},
      {"Reply from 1127.0.10.1: bytes=32 TTL=128", false},
      {"Reply from 127.0.10.1.5: bytes=32 TTL=128", false},
      {"Reply from 5.127.0.10.1: bytes=32 TTL=128", false},
      {"Reply from 127.0.10.1: TTL expired in transit.", false},
      {"Reply from 127.0.10.1: bytes=32 time<1ms ttl=128", false},
      {"Request timed out.", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(pingOutputHasReplyFrom(c.line, "127.0.10.1"), c.reply) << c.line;
  // Only a dotted address is looked for.
  EXPECT_FALSE(pingOutputHasReplyFrom("Reply from vpn: TTL=64", "vpn"));
  // An empty string is found in every text, so an empty gateway has to be refused before the
  // search.
  EXPECT_FALSE(pingOutputHasReplyFrom("Reply from : TTL=64", ""));
}

TEST(GatewayMessageTest, BlankGatewayNamesTheDefault) {
  VeskConfig config = defaultConfig();
  // Only the message fills in the default address; a probe of a blank gateway is simply false.
  config.Gateway = "  ";
  EXPECT_EQ(vpnGatewayUnavailableMessage(config),
            "VPN-шлюз 192.168.101.1 недоступен; DNS-прокси и автоматическая маршрутизация приостановлены");
}

}  // namespace
}  // namespace vk
