/*
 * Tests the service's start, stop and control loop on a fake clock, with a host whose steps only
 * leave text and times in a shared record. RecordingHost writes to that record, the status
 * reporter and the root's log add to the same list, and the tests compare the list as a whole, so
 * a missing, extra or swapped step shows. Tests of Execute either queue the stop request first or
 * run the service on a second thread and wait for a recorded event before going on. Loop tests
 * skip Execute: they move the clock, call runReady and look at what was recorded.
 */
#include "service/service_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "core/service_api_client.h"
#include "dnsproxy/dns_proxy_graph.h"
#include "platform/http_client.h"
#include "platform/session.h"
#include "service/api_server.h"
#include "service/service_ports.h"
#include "support/fake_clock.h"
#include "support/quiet_service_host.h"
#include "support/temp_dir.h"
#include "systemdns/dns_network_watch.h"
#include "systemdns/system_dns_state.h"
#include "winsim/service_manager.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using platform::ServiceState;
using platform::ServiceStatus;

// Every step the service takes, in the order taken.
class Recorder {
 public:
  void add(std::string event) {
    {
      std::lock_guard lock(mu_);
      events_.push_back(std::move(event));
    }
    // Notifying after the lock is released lets a woken waiter take the mutex at once.
    cv_.notify_all();
  }
  // Gives back a copy taken under the lock, so the caller can walk it while the service thread
  // goes on adding.
  std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Waits (bounded only so a broken service cannot hang the suite) until the event was added.
  bool waitFor(const std::string& event) {
    std::unique_lock lock(mu_);
    // The predicate searches the whole list, so an event added before the call counts too. The
    // text must match in full, and false comes back after the time limit.
    return cv_.wait_for(lock, 60s, [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// One line per report, with the state as its number: running with accepts 5 and no wait hint gives
// "report 4 accepts=5 wait=0". Other fields of the status do not show here.
std::string reportText(const ServiceStatus& s) {
  return "report " + std::to_string(static_cast<std::uint32_t>(s.state)) +
         " accepts=" + std::to_string(s.controlsAccepted) + " wait=" + std::to_string(s.waitHintMs);
}

const std::string kOwnPID = std::to_string(platform::currentProcessId());

// What the steps of a fresh root's run leave behind.
struct HostRecord {
  struct Recovery {
    std::string reason;
    // Steady time since the clock's epoch. The fake clock starts there, so a test can expect plain
    // durations such as 1s.
    std::chrono::nanoseconds at;
    bool operator==(const Recovery&) const = default;
  };

  testing::FakeClock clock;
  Recorder rec;
  // Takes the clock and logs into rec, so both must be declared above it: members are built in
  // declaration order and destroyed in reverse.
  ServiceRoot root{clock, {.log = [this](const std::string& line) { rec.add("log " + line); }}};
  LegacyPolicyRetirement legacy;
  ServiceHeartbeatValues heartbeatValues;
  // Empty until the host is asked to watch the network; calling it before that throws.
  std::function<void()> networkSignal;
  std::vector<Recovery> recoveries;
  std::vector<std::chrono::nanoseconds> gatewayChecks;
  // Has no lock of its own. While Execute runs on another thread, read it only when that thread is
  // known to be waiting or has been joined.
  std::vector<ServiceStatus> reports;
  platform::ServiceControlQueue requests;
};

// Each step noted in the record.
class RecordingHost : public ServiceHostPort {
 public:
  explicit RecordingHost(HostRecord& h) : h_(h) {}
  LegacyPolicyRetirement retireLegacyDNSConflictPolicy() override {
    // The flag goes into the text so that the expected list also checks when it changes: 0 here
    // during the start, 1 once the service is stopping.
    h_.rec.add("retire legacy policy stopping=" + std::to_string(h_.root.serviceStopping.load()));
    return h_.legacy;
  }
  VeskConfig loadServiceConfig() override {
    h_.rec.add("load config");
    VeskConfig c;
    // The gateway comes back in the start-up recovery event and MatchDNS in the live
    // configuration, which shows that the loaded values were passed on.
    c.Gateway = "127.0.10.1";
    c.MatchDNS = "127.0.0.9";
    return c;
  }
  std::function<void()> startServiceAPIServer() override {
    h_.rec.add("api start");
    // The returned function records the shutdown, so its place among the stop steps can be
    // compared as well.
    return [this] { h_.rec.add("api shutdown"); };
  }
  void serviceStartupDNSRecovery(const VeskConfig& c) override { h_.rec.add("startup dns recovery " + c.Gateway); }
  void ensureAppRoutesLoaded() override { h_.rec.add("app routes loaded"); }
  void scheduleServiceRecovery(const std::string& reason) override {
    h_.rec.add("recovery " + reason);
    // The event list keeps only the order; the time goes into this separate list for the tests
    // that check periods.
    h_.recoveries.push_back({reason, h_.clock.steadyNow().time_since_epoch()});
  }
  void scheduleServiceGatewaySafetyCheck() override {
    h_.rec.add("gateway check");
    h_.gatewayChecks.push_back(h_.clock.steadyNow().time_since_epoch());
  }
  std::function<void()> watchDNSNetworkChanges(std::function<void()> signal) override {
    h_.rec.add("network watch");
    // Kept so that a test can play a network change by calling it.
    h_.networkSignal = std::move(signal);
    return [this] { h_.rec.add("network watch stop"); };
  }
  ServiceHeartbeatValues lastServiceRecoveryStatus() override { return h_.heartbeatValues; }
  void clearServiceRecoveryQueued() override {
    h_.rec.add("clear recovery queued stopping=" + std::to_string(h_.root.serviceStopping.load()));
  }
  void stopServiceAppAutoRoute() override { h_.rec.add("stop app auto-route"); }
  void stopServiceDNSProxyWithRestore() override { h_.rec.add("stop dns proxy with restore"); }

 protected:
  HostRecord& h_;
};

// A fresh root with a host that records each step.
struct ServiceHarness : HostRecord {
  platform::ServiceStatusReporter reporter() {
    return [this](const ServiceStatus& s) {
      // The text is added before the struct, so a test on another thread should wait for a later
      // event, not for the report's own text, before it reads reports.
      rec.add(reportText(s));
      reports.push_back(s);
    };
  }

  // The log lines only, in order.
  std::vector<std::string> logLines() const {
    std::vector<std::string> out;
    for (const std::string& e : rec.events()) {
      // Cuts the four characters of "log ", so "log Legacy x" becomes "Legacy x".
      if (startsWith(e, "log ")) out.push_back(e.substr(4));
    }
    return out;
  }

  // The base is complete before this member is built, so the host can take a reference to it.
  RecordingHost host{*this};
};

TEST(ServiceHost, StartAndStopRunInTheirFixedOrder) {
  struct Case {
    std::uint32_t command;
  };
  for (const Case c : {Case{platform::kServiceControlStop}, Case{platform::kServiceControlShutdown}}) {
    SCOPED_TRACE(c.command);
    ServiceHarness fresh;
    fresh.root.serviceStopping.store(1);  // a leftover must not survive the start
    vardelkinService service(fresh.root, fresh.host);
    // Starts with values the test does not expect, so the checks below pass only if Execute's own
    // result was assigned.
    platform::ServiceExit exit{true, 99};
    std::thread run([&] { exit = service.Execute({"VardelkinService"}, fresh.requests, fresh.reporter()); });
    // The loop is up once the network watch exists; the request then wakes it from its wait.
    ASSERT_TRUE(fresh.rec.waitFor("network watch"));
    fresh.requests.push({c.command, {}});
    // Until this join the service thread may still write exit and the record.
    run.join();

    std::vector<std::string> events = fresh.rec.events();
    for (std::string& e : events) {
      // The rest of this line is not compared, so it is replaced by a fixed text. A different
      // revision or reason keeps the full line and fails the comparison.
      if (startsWith(e, "log DNS Proxy config applied: revision=1 reason=service_start ")) e = "config applied";
    }
    // States 2, 4 and 3 are start pending, running and stop pending. No controls are accepted
    // while pending; 5 is stop (1) plus shutdown (4). The stopping flag must be 1 before the
    // recovery queue is cleared, and the watch and the API end after the proxy. Execute sends no
    // stopped report; it returns the exit value instead.
    const std::vector<std::string> want = {
        "report 2 accepts=0 wait=120000",
        "log Vardelkin service starting. PID=" + kOwnPID,
        "retire legacy policy stopping=0",
        "load config",
        "config applied",
        "api start",
        "startup dns recovery 127.0.10.1",
        "app routes loaded",
        "report 4 accepts=5 wait=0",
        "recovery service_start",
        "gateway check",
        "network watch",
        "log Vardelkin service stopping. cmd=" + std::to_string(c.command),
        "report 3 accepts=0 wait=120000",
        "clear recovery queued stopping=1",
        "stop app auto-route",
        "stop dns proxy with restore",
        "network watch stop",
        "api shutdown",
    };
    EXPECT_EQ(events, want);
    EXPECT_FALSE(exit.serviceSpecific);
    EXPECT_EQ(exit.exitCode, 0u);
    // The flag stays set after Execute returns, which is why a later start has to clear it.
    EXPECT_EQ(fresh.root.serviceStopping.load(), 1);
    const LiveConfigSnapshot live = fresh.root.dnsProxy().activeDNSProxyConfig.currentServiceDNSProxyConfig();
    EXPECT_EQ(live.reason, "service_start");
    EXPECT_EQ(live.config->MatchDNS, "127.0.0.9");
  }
}

// The real API server over the context, and a start-up recovery that waits to be released.
class PendingStartHost final : public RecordingHost {
 public:
  PendingStartHost(HostRecord& h, ServiceAPIContext& context) : RecordingHost(h), context_(context) {}
  // Runs on the service thread. The expectation does not end the function on failure, so the
  // server is used only inside the check. The returned function captures this, so the host must
  // outlive Execute.
  std::function<void()> startServiceAPIServer() override {
    auto started = vk::startServiceAPIServer(context_);
    EXPECT_TRUE(started) << started.error().message();
    if (started) {
      server_ = std::move(*started);
      base = "http://127.0.0.1:" + std::to_string(server_->port());
    }
    return [this] { (void)shutdownServiceAPIServer(server_.get()); };
  }
  void serviceStartupDNSRecovery(const VeskConfig&) override;
  void release() {
    {
      std::lock_guard lock(mu_);
      // Set under the mutex so that the waiting thread cannot miss the change between testing the
      // flag and going to sleep.
      released_ = true;
    }
    cv_.notify_all();
  }

  // Written in the API start step, before the recovery event is recorded. A test that has waited
  // for that event can read it without a lock.
  std::string base;

 private:
  ServiceAPIContext& context_;
  std::unique_ptr<ServiceAPIServer> server_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

void PendingStartHost::serviceStartupDNSRecovery(const VeskConfig&) {
  // Recorded before blocking, because the test waits for this event to know that the start is held
  // here. A release that comes first is not lost, since the wait tests the flag before sleeping.
  h_.rec.add("startup dns recovery");
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return released_; });
}

// The API serves from its start step on: a start step after it that takes long (the DNS
// recovery runs outside programs) must not keep GET /status from answering while the service
// still reports start pending.
TEST(ServiceHost, StatusAnswersWhileTheStartIsPending) {
  ServiceHarness fresh;
  DNSProxyGraph& proxy = fresh.root.dnsProxy();
  // Built over the fresh root's own objects, so the API answers from the state the service is
  // changing. Port 0 lets the system pick a free port, which the host reads back into base.
  ServiceAPIContext context{.liveConfig = proxy.activeDNSProxyConfig,
                            .events = proxy.dnsProxyEvents,
                            .runState = proxy.dnsProxyRunState,
                            .health = proxy.dnsUpstreamHealth,
                            .upstreams = fresh.root.systemDNS().systemDNSUpstreams,
                            .proxy = fresh.root.ports().proxy,
                            .gateway = fresh.root.ports().gateway,
                            .systemDNSPort = fresh.root.ports().systemDNS,
                            .service = fresh.root.ports().api,
                            .port = 0};
  PendingStartHost host(fresh, context);
  vardelkinService service(fresh.root, host);
  std::thread run([&] { (void)service.Execute({"VardelkinService"}, fresh.requests, fresh.reporter()); });
  ASSERT_TRUE(fresh.rec.waitFor("startup dns recovery"));

  auto http = platform::makeHTTPClient();
  const auto [answered, status] = queryServiceAPIStatus(*http, host.base);
  EXPECT_TRUE(answered);
  EXPECT_TRUE(status.OK);
  // The last report the service manager has is still start pending.
  ASSERT_FALSE(fresh.reports.empty());
  // The service thread is held in the recovery step, so nothing adds to reports during this read.
  EXPECT_EQ(fresh.reports.back().state, ServiceState::startPending);

  // Must come before the stop request is of use: the loop takes requests only after the start
  // steps, and without the release the join would never return.
  host.release();
  ASSERT_TRUE(fresh.rec.waitFor("network watch"));
  fresh.requests.push({platform::kServiceControlStop, {}});
  run.join();
}

TEST(ServiceHost, StepsThatDoNothingLeaveTheBareStatusReports) {
  ServiceHarness h;
  testing::QuietServiceHost none;
  vardelkinService service(h.root, none);
  // Queued before Execute, so the loop finds it on its first pass and no second thread is needed.
  // The start still runs to the end first, hence the running report between the two pending ones.
  h.requests.push({platform::kServiceControlStop, {}});
  const platform::ServiceExit exit = service.Execute({}, h.requests, h.reporter());
  EXPECT_EQ(exit.exitCode, 0u);
  std::vector<std::string> states;
  for (const ServiceStatus& s : h.reports) states.push_back(reportText(s));
  EXPECT_EQ(states, (std::vector<std::string>{"report 2 accepts=0 wait=120000", "report 4 accepts=5 wait=0",
                                              "report 3 accepts=0 wait=120000"}));
}

TEST(ServiceHost, LegacyPolicyLineOnlyWhenSomethingHappened) {
  struct Case {
    LegacyPolicyRetirement result;
    std::string line;  // empty: none
  };
  // Nothing done and nothing failed gives no line; either list alone is enough for one. Entries
  // are joined by a space, so two actions read as one run of words inside the brackets.
  const Case cases[] = {
      {{}, ""},
      {{{"imported trigger backup", "deleted policy file"}, {}},
       "Legacy SharedAccess policy retirement: actions=[imported trigger backup deleted policy file] errors=[]"},
      {{{}, {"reg.exe failed"}}, "Legacy SharedAccess policy retirement: actions=[] errors=[reg.exe failed]"},
  };
  for (const Case& c : cases) {
    ServiceHarness fresh;
    fresh.legacy = c.result;
    vardelkinService service(fresh.root, fresh.host);
    fresh.requests.push({platform::kServiceControlStop, {}});
    service.Execute({}, fresh.requests, fresh.reporter());
    std::vector<std::string> legacyLines;
    for (const std::string& line : fresh.logLines()) {
      if (startsWith(line, "Legacy")) legacyLines.push_back(line);
    }
    // Comparing the whole list also catches a line that was logged twice.
    EXPECT_EQ(legacyLines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
}

// The loop stepped by hand with the fake clock.
struct LoopHarness : ServiceHarness {
  // Starting the loop also sets up the network watch, so networkSignal is filled before a test
  // body runs. The service_start recovery and the first gateway check belong to Execute and do not
  // appear here.
  LoopHarness() { loop.start(); }
  // Moves the clock in one jump and lets the loop look once, so step(11s) is one late look and not
  // eleven ticks. An empty result means that no stop request was met.
  void step(std::chrono::nanoseconds d) {
    clock.advance(d);
    EXPECT_EQ(loop.runReady(), std::nullopt);
  }
  // Watchdog and network recoveries share one list, so tests pick theirs by reason.
  std::vector<Recovery> recoveriesFor(const std::string& reason) const {
    std::vector<Recovery> out;
    for (const Recovery& r : recoveries) {
      if (r.reason == reason) out.push_back(r);
    }
    return out;
  }

  // Built from the base's members, which therefore exist before it and are destroyed after it.
  ServiceControlLoop loop{root, host, requests, reporter()};
};

class ControlLoopTest : public ::testing::Test, public LoopHarness {};

TEST_F(ControlLoopTest, TickersFireOnTheirPeriods) {
  // One-second steps hit each due time exactly. In 600 s the 2 s gateway check fires 300 times,
  // the 15 s watchdog 40 times and the 600 s heartbeat once.
  for (int s = 0; s < 600; ++s) step(1s);
  ASSERT_EQ(gatewayChecks.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(gatewayChecks[static_cast<std::size_t>(i)], 2s * (i + 1));
  const auto watchdog = recoveriesFor("watchdog");
  ASSERT_EQ(watchdog.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(watchdog[static_cast<std::size_t>(i)].at, 15s * (i + 1));
  std::vector<std::string> heartbeats;
  for (const std::string& line : logLines()) {
    if (line.find("heartbeat") != std::string::npos) heartbeats.push_back(line);
  }
  EXPECT_EQ(heartbeats.size(), 1u);
}

TEST_F(ControlLoopTest, HeartbeatShowsTheLastRecoveryStatus) {
  // The flags alternate, so two neighbours swapped in the log line would show.
  heartbeatValues = {.dnsProxyEnabled = true,
                     .dnsProxyRunning = false,
                     .systemDNSLocalhost = true,
                     .appAutoRouteEnabled = false,
                     .appAutoRouteRunning = true,
                     .managedRoutes = 7};
  // One second short of the heartbeat. The gateway and watchdog ticks that fall due in this jump
  // write no log line.
  step(599s);
  EXPECT_TRUE(logLines().empty());
  step(1s);
  EXPECT_EQ(logLines(), (std::vector<std::string>{"Vardelkin service heartbeat. PID=" + kOwnPID +
                                                  " dnsEnabled=true dnsRunning=false dnsLocal=true autoEnabled=false "
                                                  "autoRunning=true routes=7"}));
}

TEST_F(ControlLoopTest, MissedTicksAreNotQueued) {
  // The ticks due at 2, 4, 6, 8 and 10 s collapse into a single check at 11 s.
  step(11s);
  EXPECT_EQ(gatewayChecks.size(), 1u);
  step(1s);  // the grid stays: the next tick is due at 12 s
  EXPECT_EQ(gatewayChecks, (std::vector<std::chrono::nanoseconds>{11s, 12s}));
  // Goes from 12 s to 52 s, past the watchdog ticks at 15, 30 and 45 s, which give one recovery.
  step(40s);
  EXPECT_EQ(recoveriesFor("watchdog").size(), 1u);
}

TEST_F(ControlLoopTest, NetworkBurstGivesOneRecoveryOneSecondAfterItsFirstSignal) {
  networkSignal();
  // Lets the loop take the signal while the clock stands at 0, so the one-second delay counts from
  // there.
  EXPECT_EQ(loop.runReady(), std::nullopt);
  EXPECT_TRUE(loop.debounceArmed());
  // Signals at 0, 300 and 600 ms must not push the expiry back. The clock reaches 900 ms here,
  // then 999 ms with nothing yet, then 1000 ms with the recovery.
  for (auto d : {300ms, 300ms, 300ms}) {
    networkSignal();
    networkSignal();
    step(d);
  }
  EXPECT_TRUE(recoveriesFor("network_link_change").empty());
  step(99ms);
  EXPECT_TRUE(recoveriesFor("network_link_change").empty());
  step(1ms);
  EXPECT_EQ(recoveriesFor("network_link_change"), (std::vector<Recovery>{{"network_link_change", 1s}}));
  EXPECT_FALSE(loop.debounceArmed());

  // A signal after the expiry arms it again.
  step(500ms);
  networkSignal();
  // The delay starts when the loop takes the signal, not when it is sent. This pass arms it at
  // 1500 ms, so it expires at 2500 ms; without it the delay would start only after the next jump.
  step(0ms);
  step(999ms);
  EXPECT_EQ(recoveriesFor("network_link_change").size(), 1u);
  step(1ms);
  EXPECT_EQ(recoveriesFor("network_link_change"),
            (std::vector<Recovery>{{"network_link_change", 1s}, {"network_link_change", 2500ms}}));
}

TEST_F(ControlLoopTest, ControlRequests) {
  // Sent along with each request; only interrogate is expected to report it back unchanged.
  const ServiceStatus running{.state = ServiceState::running, .controlsAccepted = 5};
  struct Case {
    std::uint32_t command;
    std::vector<std::string> logs;
    std::vector<ServiceStatus> reports;
  };
  const Case cases[] = {
      {platform::kServiceControlInterrogate, {}, {running}},  // the status back, no log line
      {platform::kServiceControlPause, {"Unexpected service control: 2"}, {}},
      {platform::kServiceControlContinue, {"Unexpected service control: 3"}, {}},
      {128, {"Unexpected service control: 128"}, {}},
  };
  // A fresh harness per case keeps the logs and reports of one command out of the next. Unexpected
  // codes are logged and taken off the queue, and the loop goes on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    LoopHarness fresh;
    fresh.requests.push({c.command, running});
    EXPECT_EQ(fresh.loop.runReady(), std::nullopt);
    EXPECT_EQ(fresh.logLines(), c.logs);
    EXPECT_EQ(fresh.reports, c.reports);
    EXPECT_TRUE(fresh.requests.empty());
  }
}

TEST_F(ControlLoopTest, StopIsGivenBackAndLaterRequestsWait) {
  requests.push({platform::kServiceControlInterrogate, {}});
  requests.push({platform::kServiceControlShutdown, {}});
  requests.push({platform::kServiceControlStop, {}});
  // The interrogate ahead of it is answered first, which is the one report. Shutdown then ends the
  // pass and its code is returned, while the stop behind it stays queued.
  EXPECT_EQ(loop.runReady(), platform::kServiceControlShutdown);
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_FALSE(requests.empty());
}

TEST_F(ControlLoopTest, StoppedTimersStayQuiet) {
  networkSignal();
  step(0ms);
  // Drops the armed delay as well as the tickers and ends the network watch. The hour that follows
  // would otherwise hold 1800 gateway checks, 240 watchdog recoveries and 6 heartbeats.
  loop.stopTimers();
  EXPECT_FALSE(loop.debounceArmed());
  step(3600s);
  EXPECT_TRUE(gatewayChecks.empty());
  EXPECT_TRUE(recoveries.empty());
  EXPECT_TRUE(logLines().empty());
  const std::vector<std::string> events = rec.events();
  const auto stops = std::count(events.begin(), events.end(), "network watch stop");
  EXPECT_EQ(stops, 1);
}

TEST_F(ControlLoopTest, WaitEndsWhenARequestArrives) {
  std::thread pusher([this] { requests.push({platform::kServiceControlStop, {}}); });
  // With the fake clock standing still only the request can end the wait.
  while (requests.empty()) loop.waitForWakeup();
  pusher.join();
  EXPECT_EQ(loop.runReady(), platform::kServiceControlStop);
}

TEST(ServiceMode, RefusedWithoutTheServiceManager) {
  vk::testing::TempDir dir;
  // Sends the service log into the temporary directory, where the end of the test reads it.
  vk::testing::ScopedEnv programData("ProgramData", dir.path());
  // With both variables unset the dispatcher has no simulated service manager to connect to.
  vk::testing::ScopedEnv name(winsim::serviceNameEnv, std::nullopt);
  vk::testing::ScopedEnv control(winsim::serviceControlEnv, std::nullopt);

  // Shows that the service body is not entered when the connection fails.
  bool ran = false;
  const Status st = platform::runServiceDispatcher(
      kServiceName,
      [&](const std::vector<std::string>&, platform::ServiceControlQueue&, const platform::ServiceStatusReporter&) {
        ran = true;
        return platform::ServiceExit{};
      });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(platform::errServiceControllerConnect));
  EXPECT_FALSE(ran);

  EXPECT_EQ(runServiceMode(), 1);
  const std::string log = vk::testing::readFile(dir.file("Vardelkin/service.log"));
  // Matches from the closing bracket of the line's prefix on, so what stands inside the brackets
  // does not matter. The line must end in CR LF.
  EXPECT_NE(log.find("] Service run error: The service process could not connect to the service controller.\r\n"),
            std::string::npos)
      << log;
}

// The real watch between Windows' notification threads and the loop.
TEST_F(ControlLoopTest, TwentyNotificationsInABurstGiveOneSignalAndOneCheck) {
  // Nothing is registered with the system, so there is nothing to cancel; the fakes only hand
  // their callbacks to the test.
  class Registration final : public platform::NetworkChangeRegistration {
   public:
    void cancel() override {}
  };
  platform::InterfaceChangeFn interfaceChanged;
  platform::RouteChangeFn routeChanged;
  DNSNetworkNotifications fakes{
      .interfaces =
          [&](platform::InterfaceChangeFn fn) -> Result<std::unique_ptr<platform::NetworkChangeRegistration>> {
        interfaceChanged = std::move(fn);
        return std::make_unique<Registration>();
      },
      .routes = [&](platform::RouteChangeFn fn) -> Result<std::unique_ptr<platform::NetworkChangeRegistration>> {
        routeChanged = std::move(fn);
        return std::make_unique<Registration>();
      }};
  DNSNetworkWatch watch = watchDNSNetworkChanges(networkSignal, fakes);
  ASSERT_TRUE(watch.watching);

  platform::IPForwardRow defaultRoute;
  // A prefix length of 0 makes this the default route.
  defaultRoute.prefixLength = 0;
  std::thread windows([&] {
    for (int i = 0; i < 15; ++i) interfaceChanged();
    for (int i = 0; i < 5; ++i) routeChanged(&defaultRoute);
  });
  // Joined before the loop looks, so all 15 interface and 5 route notifications are in when the
  // delay is armed at 0 ms.
  windows.join();
  step(0ms);
  EXPECT_TRUE(loop.debounceArmed());
  // 300 + 699 ms stops at 999 ms, and the next millisecond brings the recovery. The five further
  // seconds show that no second one was left over from the burst.
  step(300ms);
  step(699ms);
  EXPECT_TRUE(recoveriesFor("network_link_change").empty());
  step(1ms);
  EXPECT_EQ(recoveriesFor("network_link_change"), (std::vector<Recovery>{{"network_link_change", 1s}}));
  for (int i = 0; i < 5; ++i) step(1s);
  EXPECT_EQ(recoveriesFor("network_link_change").size(), 1u);
  watch.stop();
}

}  // namespace
}  // namespace vk
