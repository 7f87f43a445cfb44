/*
 * Drives the worker with hand-fed ticks, a fake system and a captured log, and checks the steady
 * ticker separately. The fixture's hooks replace the configuration, gateway probe, route command
 * and log; each worker test builds its own table and worker on top of them. Since passes run on
 * another thread, the tests wait for a log line or poll the status before they check results. The
 * worker is a local of the test, so its destructor joins the threads before the fixture's members
 * go away.
 */
#include "approuting/app_auto_route.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <thread>

#include "support/fake_clock.h"
#include "support/fake_tracked_apps.h"
#include "support/fake_vpn_driver_guard.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using testing::tcpAddr;
using testing::tcpRow;

// Ticks only when the test says so.
class ManualTicks {
 public:
  // Ticks are counted, so one given while a pass is running is kept. Unlike the steady ticker, two
  // calls here lead to two passes.
  void tick() {
    std::lock_guard lock(mu_);
    ++pending_;
  }
  AppRouteTickerFactory factory() {
    // The ticker refers back to this object, which therefore has to outlive the worker's threads.
    return [this](std::chrono::nanoseconds interval) {
      interval_ = interval;
      return std::make_unique<Ticker>(*this);
    };
  }
  std::chrono::nanoseconds interval() const { return interval_; }

 private:
  struct Ticker final : AppRouteTicker {
    explicit Ticker(ManualTicks& t) : ticks(t) {}
    bool waitTick(AppRouteStopSignal& stop) override {
      for (;;) {
        if (stop.raised()) return false;
        {
          std::lock_guard lock(ticks.mu_);
          if (ticks.pending_ > 0) {
            --ticks.pending_;
            return true;
          }
        }
        // tick() does not wake the waiter, so the count is looked at again every 2 ms; a raised
        // signal ends the wait sooner.
        stop.waitUntil(std::chrono::steady_clock::now() + 2ms);
      }
    }
    ManualTicks& ticks;
  };
  std::mutex mu_;
  int pending_ = 0;
  // Written on the worker thread when it makes its ticker and read by the test, hence atomic.
  std::atomic<std::chrono::nanoseconds> interval_{};
};

// The mutex mu_ covers the log lines and the configuration handed to the hooks, as both are
// reached from the worker thread too.
class AppAutoRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = defaultConfig();
    config_.Gateway = "127.0.10.1";
    config_.TrackedApps = {"app.exe"};
    hooks_.loadServiceConfig = [this] {
      std::lock_guard lock(mu_);
      return config_;
    };
    hooks_.gatewayAvailable = [this](const std::string&, std::chrono::nanoseconds maxAge) {
      // A start probes with a maximum age of zero and returns here, so passHook_ can block a pass
      // without ever blocking a start.
      if (maxAge == 0ns) return gatewayUp_.load();
      if (passHook_) passHook_();
      return gatewayUp_.load();
    };
    hooks_.gatewayUnavailableMessage = [](const VeskConfig& c) { return "VPN-шлюз " + c.Gateway + " недоступен"; };
    // Answers every route command with the same output, so no real routing table is touched.
    hooks_.routeExe = [](const std::vector<std::string>&) { return CommandRun{" OK!", {}}; };
    hooks_.journalPath = [this] { return temp_.file("app_routes.json"); };
    hooks_.log = [this](const std::string& l) {
      std::lock_guard lock(mu_);
      logs_.push_back(l);
      logged_.notify_all();
    };
    fake_.setProcesses({{4100, "app.exe", R"(C:\Apps\app.exe)"}});
    hooks_.system = fake_.system();
    hooks_.processID = 77;
  }
  std::vector<std::string> logs() {
    std::lock_guard lock(mu_);
    return logs_;
  }
  int logCount(const std::string& line) {
    const auto l = logs();
    return static_cast<int>(std::count(l.begin(), l.end(), line));
  }
  // Waits (in real time, bounded) until the line has been logged n times.
  bool waitForLog(const std::string& line, int n = 1) {
    std::unique_lock lock(mu_);
    // Counts over the whole log, including lines written before the call; n is therefore a total,
    // not the number of new lines.
    return logged_.wait_for(lock, 10s, [&] { return std::count(logs_.begin(), logs_.end(), line) >= n; });
  }

  vk::testing::TempDir temp_;
  vk::testing::FakeClock clock_;
  vk::testing::FakeTrackedSystem fake_;
  std::mutex mu_;
  std::condition_variable logged_;
  VeskConfig config_;
  std::atomic<bool> gatewayUp_{true};
  std::function<void()> passHook_;
  std::atomic<int> stopping_{0};
  std::vector<std::string> logs_;
  AppRoutingHooks hooks_;
  vk::testing::FakeVPNDriverGuard vpnDriver_;
  ManualTicks ticks_;
};

constexpr const char* kStarted = "App Auto-route background worker started interval=2s";
constexpr const char* kStopped = "App Auto-route background worker stopped";

// The refusing cases keep the later obstacles in place, so the error returned shows which check
// came first. The first case, for instance, has all four and must report only the stop, without a
// log line.
TEST_F(AppAutoRouteTest, RefusalsInOrder) {
  struct Case {
    const char* title;
    bool stopping, gatewayDown;
    std::string blockReason;
    bool consent;
    std::string protectionError;
    std::string wantError;  // empty: started
    std::vector<std::string> wantLogs;
  };
  const Case cases[] = {
      {"stopping first", true, true, "blocked", true, "boom", "служба останавливается", {}},
      {"gateway next",
       false,
       true,
       "blocked",
       true,
       "boom",
       "VPN-шлюз 127.0.10.1 недоступен",
       {"App Auto-route blocked: VPN-шлюз 127.0.10.1 недоступен"}},
      {"driver block next",
       false,
       false,
       "запуск заблокирован: x",
       true,
       "boom",
       "запуск заблокирован: x",
       {"App Auto-route запуск заблокирован: x"}},
      {"protection failing",
       false,
       false,
       "",
       true,
       "boom",
       "защита старого драйвера SoftEther не включена: boom",
       {"App Auto-route blocked: SoftEther protection failed: boom"}},
      {"protection in place", false, false, "", true, "", "", {"protected", kStarted}},
      {"no consent, no protection asked", false, false, "", false, "boom", "", {kStarted}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The previous case's worker was destroyed at the end of its iteration, which joined its
    // thread, so nothing else is writing to the log now.
    logs_.clear();
    stopping_ = c.stopping ? 1 : 0;
    gatewayUp_ = !c.gatewayDown;
    vpnDriver_.block = c.blockReason;
    vpnDriver_.consent = c.consent;
    vpnDriver_.protectionError = c.protectionError;
    vpnDriver_.protectionMessage = "protected";
    AppRouteTable table(clock_, hooks_);
    AppAutoRouteWorker worker(table, hooks_, vpnDriver_, stopping_, ticks_.factory());
    const Status started = worker.startServiceAppAutoRouteDetailed();
    EXPECT_EQ(started ? std::string() : started.error().message(), c.wantError);
    EXPECT_EQ(worker.running(), c.wantError.empty());
    if (c.wantError.empty()) {
      // The started line comes from the worker thread and may appear after the start has returned.
      ASSERT_TRUE(waitForLog(kStarted));
    }
    // Compares the complete log. No connection rows are set here, so the first pass has nothing to
    // add and writes no line of its own.
    EXPECT_EQ(logs(), c.wantLogs);
  }
}

TEST_F(AppAutoRouteTest, OneWorkerAndItsPasses) {
  fake_.setRows({tcpRow(5, tcpAddr(203, 0, 113, 10), 443, 4100)});
  AppRouteTable table(clock_, hooks_);
  AppAutoRouteWorker worker(table, hooks_, vpnDriver_, stopping_, ticks_.factory());

  // Taken before any pass, so the message and gateway come from the fallback branch and the
  // configuration.
  const ServiceAppRoutesResponse before = worker.currentAppAutoRouteStatus();
  EXPECT_TRUE(before.OK);
  EXPECT_EQ(before.Message, "app auto-route status");
  EXPECT_EQ(before.Gateway, "127.0.10.1");
  EXPECT_EQ(before.PID, 77);
  EXPECT_TRUE(before.Routes.empty());

  ASSERT_TRUE(worker.startServiceAppAutoRouteDetailed());
  // The second start succeeds without a second thread; the single started line counted below
  // proves it.
  ASSERT_TRUE(worker.startServiceAppAutoRouteDetailed());
  const std::string firstPass =
      "App Auto-route initial: connections=1 candidates=1 added=1 changed=0 already=0 skipped=0 failed=0 managed=1";
  ASSERT_TRUE(waitForLog(firstPass));
  EXPECT_EQ(ticks_.interval(), 2s);

  // A refused start leaves the running worker alone.
  gatewayUp_ = false;
  EXPECT_FALSE(worker.startServiceAppAutoRouteDetailed());
  EXPECT_TRUE(worker.running());
  gatewayUp_ = true;

  // Every address already routed: the tick writes nothing.
  ticks_.tick();
  // A pass that finds its route in place logs nothing, so the status is polled instead, for 5000
  // rounds of 2 ms, about 10 s at least, before giving up.
  for (int i = 0; i < 5000 && worker.currentAppAutoRouteStatus().Already == 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(worker.currentAppAutoRouteStatus().Already, 1);

  // The route expires and the address is gone: the clean-up line.
  fake_.setRows({});
  clock_.advance(61min);
  // The tick is given last, since the worker may begin its pass at once and must then find the
  // rows gone and the clock moved on.
  ticks_.tick();
  ASSERT_TRUE(waitForLog("App Auto-route TTL cleanup tick: expired=1 cleared=1 failed=0 managed=0"));

  EXPECT_TRUE(worker.stopServiceAppAutoRoute());
  // The flag drops within the stop call itself, while the stopped line is written later by the
  // thread.
  EXPECT_FALSE(worker.running());
  ASSERT_TRUE(waitForLog(kStopped));
  EXPECT_EQ(logCount(kStarted), 1);
  EXPECT_EQ(logCount(firstPass), 1);
  // Characters 15 to 21 are the word "initial", so this looks for a tick that reports adding the
  // route a second time.
  EXPECT_EQ(logCount(std::string(firstPass).replace(15, 7, "tick")), 0);
  EXPECT_TRUE(worker.stopServiceAppAutoRoute()) << "a stop without a worker";

  // The last pass outlives its worker; the count is the current one.
  const ServiceAppRoutesResponse after = worker.currentAppAutoRouteStatus();
  EXPECT_EQ(after.Message, "app routes apply completed");
  EXPECT_EQ(after.Connections, 0);
  EXPECT_EQ(after.ManagedRoutes, 0);
}

// Holds the first worker inside its pass while it is stopped and a second one is started, so that
// two threads exist at once.
TEST_F(AppAutoRouteTest, OldWorkersEndLeavesTheNewOneRunning) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> passes{0};
  passHook_ = [&] {
    // fetch_add returns the value before the increment, so only the first caller sees 0 and waits.
    if (passes.fetch_add(1) == 0) released.wait();  // the first worker's first pass hangs on
  };
  AppRouteTable table(clock_, hooks_);
  AppAutoRouteWorker worker(table, hooks_, vpnDriver_, stopping_, ticks_.factory());
  ASSERT_TRUE(worker.startServiceAppAutoRouteDetailed());
  while (passes.load() == 0) std::this_thread::sleep_for(1ms);
  worker.stopServiceAppAutoRoute();
  ASSERT_TRUE(worker.startServiceAppAutoRouteDetailed());
  // Each worker logs its start before its first pass, so two such lines show that the new thread
  // is running while the old one is still held.
  ASSERT_TRUE(waitForLog(kStarted, 2));
  release.set_value();
  // Only the old worker's signal has been raised so far, so this line must be its own.
  ASSERT_TRUE(waitForLog(kStopped));
  EXPECT_TRUE(worker.running()) << "the old worker's end belongs to the old worker";
  worker.stopServiceAppAutoRoute();
  ASSERT_TRUE(waitForLog(kStopped, 2));
  EXPECT_FALSE(worker.running());
}

TEST(AppRouteTickerTest, LateTicksCollapseIntoOne) {
  using steady = std::chrono::steady_clock;
  const steady::time_point t0{};
  const std::tuple<steady::duration, steady::duration> cases[] = {
      {0s, 2s},       // on time: the next one
      {1s, 2s},       // early: still that one
      {3s, 4s},       // one missed
      {9500ms, 10s},  // four missed: only the next counts
      {10s, 12s},
  };
  for (const auto& [now, want] : cases) {
    // The first tick is due at 2 s and the interval is 2 s. At 9.5 s three whole intervals have
    // passed since then, giving 2 + 4 * 2 = 10 s; at exactly 10 s the answer is 12 s, since the
    // result lies strictly after now.
    EXPECT_EQ(nextAppRouteTickAfter(t0 + 2s, 2s, t0 + now), t0 + want) << now.count();
  }
  // With an hour to the first tick, only the raised signal can end the wait within the 30 s
  // allowed.
  auto ticker = makeSteadyAppRouteTicker(1h);
  AppRouteStopSignal stop;
  std::thread raiser([&] {
    std::this_thread::sleep_for(20ms);
    stop.raise();
  });
  const auto start = steady::now();
  EXPECT_FALSE(ticker->waitTick(stop));
  EXPECT_LT(steady::now() - start, 30s);
  raiser.join();

  auto fast = makeSteadyAppRouteTicker(1ms);
  AppRouteStopSignal never;
  std::this_thread::sleep_for(10ms);  // several ticks due: one is taken, the rest dropped
  EXPECT_TRUE(fast->waitTick(never));
}

}  // namespace
}  // namespace vk
