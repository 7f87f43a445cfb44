// The status refreshes: one pass at a time, requests during a pass folded into exactly one
// more (probing when any asked), also when a request meets the worker at its last step; the
// newest rendering only, on the GUI thread; the background-tasks line; a crashing pass; the
// 8 s poller on a fake delay; and the end of the refresher.
#include "guiviews/status/gui_status_refresh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/time_format.h"
#include "platform/environment.h"
#include "support/eventually.h"
#include "support/manual_ui.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Latch;

// The passes as the refresher runs them: the probe flag of each, the first one held at a gate
// until the test opens it when `holdFirst` is set.
struct RefreshFixture : ::testing::Test {
  GUIStatusRefreshHooks hooks() {
    GUIStatusRefreshHooks h;
    h.collect = [this](bool probe) {
      int n = 0;
      {
        std::lock_guard lock(mu);
        probes.push_back(probe);
        n = static_cast<int>(probes.size());
      }
      if (n == 1 && holdFirst) firstPass->wait();
      if (n == 1 && crashFirst) throw std::runtime_error("boom");
      GUIStatusSnapshot s;
      s.Gateway = "pass " + std::to_string(n);
      s.APIOK = apiAnswers && apiAnswers(n);
      s.CollectedAt = std::chrono::system_clock::time_point{std::chrono::seconds(1'700'000'000 + n * 3661)};
      return s;
    };
    h.render = [this](const GUIStatusSnapshot& s) { rendered.push_back(s.Gateway); };
    h.busyTasks = [this] { return busy.load(); };
    h.setTasksLabel = [this](const std::string& text) {
      std::lock_guard lock(mu);
      labels.push_back(text);
    };
    h.log = [this](const std::string& line) {
      std::lock_guard lock(mu);
      logged.push_back(line);
    };
    return h;
  }
  std::vector<bool> passes() {
    std::lock_guard lock(mu);
    return probes;
  }
  std::size_t passCount() { return passes().size(); }
  std::vector<std::string> labelTexts() {
    std::lock_guard lock(mu);
    return labels;
  }

  std::mutex mu;
  std::vector<bool> probes;
  std::vector<std::string> labels, logged;
  std::vector<std::string> rendered;  // GUI thread only
  std::atomic<int> busy{0};
  bool holdFirst = false, crashFirst = false;
  // Whether the API answers in the nth pass; empty: never.
  std::function<bool(int n)> apiAnswers;
  std::unique_ptr<Latch> firstPass = std::make_unique<Latch>();
  testing::ManualUI ui;
  GUIDispatch dispatch;  // no window: renderings run on the worker
};

TEST_F(RefreshFixture, RequestsDuringAPassGiveExactlyOneMore) {
  struct Case {
    const char* name;
    int probingAt;  // which of the ten requests asks for a probe; -1 none
  };
  for (const Case c : {Case{"none probing", -1}, Case{"one probing", 6}, Case{"the last probing", 9}}) {
    SCOPED_TRACE(c.name);
    probes.clear();
    holdFirst = true;
    firstPass = std::make_unique<Latch>();
    GUIStatusRefresher refresher(dispatch, ui, hooks());
    refresher.requestPassiveStatusRefresh();
    ASSERT_TRUE(eventually([&] { return passCount() == 1; }));
    for (int i = 0; i < 10; ++i) refresher.requestStatusRefreshWithProbe(i == c.probingAt);
    firstPass->open();
    ASSERT_TRUE(eventually([&] { return !refresher.statusRefreshRunning(); }));
    EXPECT_EQ(passes(), (std::vector<bool>{false, c.probingAt >= 0}));
  }
}

TEST_F(RefreshFixture, ARequestMeetingTheWorkersLastStepIsNotLost) {
  holdFirst = true;
  std::atomic<bool> workerAtEnd{false};
  std::atomic<bool> met{false};
  GUIStatusRefreshHooks h = hooks();
  // The request has seen the pass running and not yet marked itself pending; the worker has
  // finished the pass and is about to decide whether another follows.
  h.requestFoundPassRunning = [&] {
    if (met.exchange(true)) return;
    firstPass->open();
    EXPECT_TRUE(eventually([&] { return workerAtEnd.load(); }));
  };
  h.workerBeforeFinish = [&] { workerAtEnd = true; };
  GUIStatusRefresher refresher(dispatch, ui, std::move(h));
  refresher.requestPassiveStatusRefresh();
  ASSERT_TRUE(eventually([&] { return passCount() == 1; }));
  std::thread late([&] { refresher.requestStatusRefreshWithProbe(true); });
  late.join();
  ASSERT_TRUE(eventually([&] { return !refresher.statusRefreshRunning(); }));
  EXPECT_TRUE(met.load());
  EXPECT_EQ(passes(), (std::vector<bool>{false, true}));
}

TEST_F(RefreshFixture, ACrashingPassIsLoggedAndThePendingPassFollows) {
  holdFirst = true;
  crashFirst = true;
  GUIStatusRefresher refresher(dispatch, ui, hooks());
  refresher.requestPassiveStatusRefresh();
  ASSERT_TRUE(eventually([&] { return passCount() == 1; }));
  refresher.requestPassiveStatusRefresh();
  firstPass->open();
  ASSERT_TRUE(eventually([&] { return !refresher.statusRefreshRunning(); }));
  EXPECT_EQ(passes().size(), 2u);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(logged, std::vector<std::string>{"PANIC при обновлении статусов: boom"});
  }
  EXPECT_EQ(rendered, std::vector<std::string>{"pass 2"});
  // And later requests still run.
  refresher.requestPassiveStatusRefresh();
  ASSERT_TRUE(eventually([&] { return passCount() == 3 && !refresher.statusRefreshRunning(); }));
}

TEST_F(RefreshFixture, OnlyTheNewestRenderingRunsOnTheGUIThread) {
  dispatch.attachMainWindow(ui);
  dispatch.setGUIThread(std::this_thread::get_id());
  struct Case {
    const char* name;
    int busyTasks;
    bool timeShown;
  };
  for (const Case c : {Case{"idle", 0, true}, Case{"a task runs", 1, false}}) {
    SCOPED_TRACE(c.name);
    probes.clear();
    rendered.clear();
    labels.clear();
    busy = c.busyTasks;
    GUIStatusRefresher refresher(dispatch, ui, hooks());
    for (int i = 0; i < 2; ++i) {
      refresher.requestPassiveStatusRefresh();
      ASSERT_TRUE(eventually([&] { return passCount() == static_cast<std::size_t>(i + 1); }));
      ASSERT_TRUE(eventually([&] { return !refresher.statusRefreshRunning(); }));
    }
    EXPECT_TRUE(rendered.empty());  // nothing touches the window off the GUI thread
    EXPECT_EQ(ui.runPosted(), 1);
    EXPECT_EQ(rendered, std::vector<std::string>{"pass 2"});
    const std::string shown =
        "Статусы обновлены: " + formatLogTime(platform::localCalendar(
                                    std::chrono::system_clock::time_point{std::chrono::seconds(1'700'007'322)}));
    EXPECT_EQ(labelTexts(), c.timeShown ? std::vector<std::string>{shown} : std::vector<std::string>{});
  }
}

TEST_F(RefreshFixture, ASnapshotFromElsewhereSharesTheKeyOfThePasses) {
  dispatch.attachMainWindow(ui);
  dispatch.setGUIThread(std::this_thread::get_id());
  GUIStatusRefresher refresher(dispatch, ui, hooks());
  refresher.requestPassiveStatusRefresh();
  ASSERT_TRUE(eventually([&] { return passCount() == 1 && !refresher.statusRefreshRunning(); }));
  GUIStatusSnapshot own;
  own.Gateway = "the check's pass";
  own.CollectedAt = std::chrono::system_clock::time_point{std::chrono::seconds(1'700'000'000)};
  refresher.renderGUIStatus(own);
  EXPECT_EQ(ui.runPosted(), 1);  // the newer one replaced the pending rendering of the pass
  EXPECT_EQ(rendered, std::vector<std::string>{"the check's pass"});
  EXPECT_EQ(labelTexts(),
            std::vector<std::string>{"Статусы обновлены: " + formatLogTime(platform::localCalendar(own.CollectedAt))});
  EXPECT_EQ(passCount(), 1u);  // rendering collects nothing
}

// A stop's reply says the proxy is off: a pass that read the proxy before that reply is shown
// with the reply's status (and without the Windows DNS it read before the stop changed it), and
// the reply re-shows the last snapshot at once; a pass begun after the reply is shown as read.
TEST_F(RefreshFixture, AnActionsReplyOverridesWhatAPassReadBeforeIt) {
  dispatch.attachMainWindow(ui);
  dispatch.setGUIThread(std::this_thread::get_id());
  holdFirst = true;
  struct Shown {
    bool proxyOK, running, dnsOK;
  };
  std::vector<Shown> shown;
  GUIStatusRefreshHooks h = hooks();
  h.collect = [this, inner = h.collect](bool probe) {
    GUIStatusSnapshot s = inner(probe);
    s.APIOK = true;
    s.ProxyOK = true;
    s.ProxyStatus.Running = true;
    s.DNSOK = true;
    s.DNSStatus.SystemDNSLocalhost = true;
    return s;
  };
  h.render = [&](const GUIStatusSnapshot& s) { shown.push_back({s.ProxyOK, s.ProxyStatus.Running, s.DNSOK}); };
  GUIStatusRefresher refresher(dispatch, ui, std::move(h));
  refresher.requestPassiveStatusRefresh();
  ASSERT_TRUE(eventually([&] { return passCount() == 1; }));
  ServiceDNSProxyStatus stopped;
  stopped.Running = false;
  // From the action's task thread, as the stop calls it.
  testing::fromBackground([&] { refresher.showActionProxyStatus(stopped); });
  EXPECT_EQ(ui.runPosted(), 0);  // nothing shown yet to show again
  firstPass->open();
  ASSERT_TRUE(eventually([&] { return !refresher.statusRefreshRunning(); }));
  EXPECT_EQ(ui.runPosted(), 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].proxyOK);
  EXPECT_FALSE(shown[0].running);
  EXPECT_FALSE(shown[0].dnsOK);

  ServiceDNSProxyStatus running;
  running.Running = true;
  testing::fromBackground([&] { refresher.showActionProxyStatus(running); });
  EXPECT_EQ(ui.runPosted(), 1);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[1].running);

  refresher.requestPassiveStatusRefresh();
  ASSERT_TRUE(eventually([&] { return passCount() == 2 && !refresher.statusRefreshRunning(); }));
  EXPECT_EQ(ui.runPosted(), 1);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_TRUE(shown[2].running);
  EXPECT_TRUE(shown[2].dnsOK);
}

TEST_F(RefreshFixture, NothingIsRenderedOnceTheGUIExits) {
  dispatch.attachMainWindow(ui);
  dispatch.setGUIThread(std::this_thread::get_id());
  GUIStatusRefresher refresher(dispatch, ui, hooks());
  refresher.requestPassiveStatusRefresh();
  ASSERT_TRUE(eventually([&] { return passCount() == 1 && !refresher.statusRefreshRunning(); }));
  dispatch.guiExiting = true;
  refresher.requestPassiveStatusRefresh();  // still served
  ASSERT_TRUE(eventually([&] { return passCount() == 2 && !refresher.statusRefreshRunning(); }));
  ui.runPosted();
  EXPECT_TRUE(rendered.empty());
  EXPECT_TRUE(labelTexts().empty());
}

TEST_F(RefreshFixture, ThePollerProbesOnceThenAsksPassivelyEveryEightSeconds) {
  GUIStatusRefreshHooks h = hooks();
  h.startThread = [](std::function<void()> body) { body(); };  // each pass ends within its request
  GUIStatusRefresher refresher(dispatch, ui, std::move(h));
  refresher.startStatusPolling();
  refresher.startStatusPolling();  // once only
  EXPECT_TRUE(refresher.statusPollingActive());
  EXPECT_EQ(passes(), std::vector<bool>{true});
  ui.advance(7999ms);
  EXPECT_EQ(passes().size(), 1u);
  ui.advance(1ms);
  ui.advance(8s);
  EXPECT_EQ(passes(), (std::vector<bool>{true, false, false}));

  // Stopped: the tick that comes ends the poller; started again before that tick, a single
  // poller goes on.
  refresher.stopStatusPolling();
  refresher.startStatusPolling();
  ui.advance(8s);
  EXPECT_EQ(passes(), (std::vector<bool>{true, false, false, true, false}));
  refresher.stopStatusPolling();
  ui.advance(8s);
  ui.advance(8s);
  EXPECT_EQ(passes().size(), 5u);
  EXPECT_EQ(ui.pendingTimers(), 0u);
}

TEST_F(RefreshFixture, APassThatFindsTheAPIGoneProbesAtOnceAndShowsOnlyTheProbe) {
  struct Case {
    const char* name;
    std::vector<bool> answers;  // the API in each pass the service gives
    std::vector<bool> wantProbes;
    std::vector<std::string> wantRendered;
  };
  const Case cases[] = {
      // Probed with the API up, then two passive passes after the API went: the first turns into a
      // probe whose snapshot alone is shown; the second reuses that probe's result.
      {"the API stops answering",
       {true, false, false, false},
       {true, false, true, false},
       {"pass 1", "pass 3", "pass 4"}},
      // An API that never answered gives no extra probe: the passive passes stay loopback-only.
      {"the API never answered", {false, false, false}, {true, false, false}, {"pass 1", "pass 2", "pass 3"}},
      // While it answers, passive passes stay passive.
      {"the API keeps answering", {true, true, true}, {true, false, false}, {"pass 1", "pass 2", "pass 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    probes.clear();
    rendered.clear();
    // The nth collection of the case; its probe adds a collection.
    apiAnswers = [&](int n) {
      const auto i = static_cast<std::size_t>(n - 1);
      return i < c.answers.size() && c.answers[i];
    };
    GUIStatusRefreshHooks h = hooks();
    h.startThread = [](std::function<void()> body) { body(); };
    GUIStatusRefresher refresher(dispatch, ui, std::move(h));
    refresher.updateServiceStatus();
    while (passCount() < c.wantProbes.size()) refresher.requestPassiveStatusRefresh();
    EXPECT_EQ(passes(), c.wantProbes);
    EXPECT_EQ(rendered, c.wantRendered);
  }
}

TEST_F(RefreshFixture, TheButtonsAskForProbingRefreshes) {
  GUIStatusRefreshHooks h = hooks();
  h.startThread = [](std::function<void()> body) { body(); };
  GUIStatusRefresher refresher(dispatch, ui, std::move(h));
  refresher.refreshAll();
  ASSERT_FALSE(labelTexts().empty());
  EXPECT_EQ(labelTexts().front(), "Обновление статусов…");
  refresher.updateServiceStatus();
  refresher.requestPassiveStatusRefresh();
  EXPECT_EQ(passes(), (std::vector<bool>{true, true, false}));
}

TEST_F(RefreshFixture, TheEndWaitsForARunningPass) {
  holdFirst = true;
  std::atomic<bool> passOver{false};
  GUIStatusRefreshHooks h = hooks();
  h.workerBeforeFinish = [&] { passOver = true; };
  auto refresher = std::make_unique<GUIStatusRefresher>(dispatch, ui, std::move(h));
  refresher->requestPassiveStatusRefresh();
  ASSERT_TRUE(eventually([&] { return passCount() == 1; }));
  refresher->requestPassiveStatusRefresh();  // dropped by the end
  std::atomic<bool> overWhenEnded{false};
  std::thread ending([&] {
    refresher.reset();
    overWhenEnded = passOver.load();
  });
  firstPass->open();
  ending.join();
  EXPECT_TRUE(overWhenEnded.load());
  EXPECT_LE(passCount(), 2u);
}

}  // namespace
}  // namespace vk
