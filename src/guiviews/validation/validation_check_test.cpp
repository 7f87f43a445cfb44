// The control check over fakes of every step: the road of a healthy check to the stamp, each
// way it ends early, the guided first start instead, and its place in the service-lifecycle
// queue behind another task of that key.
#include "guiviews/validation/validation_check.h"

#include <gtest/gtest.h>

#include "support/fake_control_check_steps.h"

namespace vk {
namespace validation_check_test {

using Lines = std::vector<std::string>;

// Serves both as the step fakes and as a complete set of dependencies, so the ping and the
// refreshes land in the same steps list as everything else and their order can be compared.
struct CheckBench : testing::FakeControlCheckSteps {
  CheckBench() {
    // The blanks around the address are deliberate: the ping and the synced configuration must
    // show it without them, which proves the form is normalised before the first step.
    form.Gateway = " 127.0.10.1 ";
    form.DNSProxyEnabled = true;
    report.OK = true;
    report.Summary = "Система работает штатно";
  }

  // The result refers to this bench and its members, so the bench has to outlive each check built
  // from it.
  ControlCheckDeps deps() {
    return {
        .tasks = &tasks,
        .dispatch = &dispatch,
        .gateway = ports,
        .status = ports,
        .steps = *this,
        .log = [this](const std::string& line) { log.push_back(line); },
    };
  }

  // Runs the check on the test's thread: the chains start only when the test runs them.
  void runCheck(const StartupValidationNeed& need = StartupValidationNeed{.Required = true}) {
    ControlCheck check(deps());
    ASSERT_TRUE(check.runStartupValidationFromGUI(need));
    while (!chains.empty()) {
      // The chain is moved out and its entry erased before it runs, because a running body may
      // start another chain and push into the same vector.
      auto body = std::move(chains.front());
      chains.erase(chains.begin());
      body();
    }
  }

  // The ping and the refreshes among the other steps, in their order.
  struct StepPorts final : GatewayCheckPort, ServiceStatusPort {
    // Keeps a reference to its bench, so a copied bench would still record into the old one; the
    // tests build each bench in place.
    explicit StepPorts(CheckBench& b) : bench(b) {}
    bool checkGatewayQuiet(const std::string& gateway) override {
      bench.steps.push_back("ping " + gateway);
      return bench.gatewayAnswers;
    }
    void requestStatusRefresh(bool probe) override { bench.steps.push_back(probe ? "probe" : "refresh"); }
    void showActionProxyStatus(const ServiceDNSProxyStatus&) override {}
    CheckBench& bench;
  } ports{*this};
  // The startThread hook stores the body instead of running it, so a queued task does nothing
  // until a test calls its chain. The hook reads chains only when a task starts, so that member
  // may be declared later.
  GUITasks tasks{
      GUITaskHooks{.log = [this](const std::string& s) { taskLog.push_back(s); },
                   .setTasksLabel = [](const std::string&) {},
                   .setButtonsBusy = [] {},
                   .requestStatusRefresh = [](bool) {},
                   .startThread = [this](std::function<void()> body) { chains.push_back(std::move(body)); }}};
  std::vector<std::function<void()>> chains;
  GUIDispatch dispatch;  // no window: posted work runs at once
  bool gatewayAnswers = true;
  Lines log, taskLog;
};

// The leading colons matter: inside vk a plain testing finds the namespace of the fakes, not
// GoogleTest's.
struct CheckFixture : ::testing::Test, CheckBench {};

TEST_F(CheckFixture, AHealthyCheckRunsEveryStepAndStampsTheComputer) {
  runCheck();
  // The whole list is compared, so an added, dropped or moved step fails here. Consent stands
  // before the sync, and the probe comes last, after the stamp.
  EXPECT_EQ(steps, (Lines{"ping 127.0.10.1", "driver", "consent", "service ready", "sync", "save", "apply to form",
                          "start proxy", "diagnostics", "render answered", "report box", "stamp", "probe"}));
  EXPECT_EQ(statuses,
            (Lines{"Подготовка контрольной проверки…", "Контрольная проверка завершена. Система работает штатно"}));
  EXPECT_EQ(synced.Gateway, "127.0.10.1") << "normalised";
  EXPECT_EQ(synced.RiskyVPNDriverConsent, "fingerprint") << "the consent goes to the service";
  EXPECT_EQ(taskLog.front(), "== Задача начата: Контрольная проверка и восстановление ==");
}

// Both switches must be off to skip the gateway and the driver; either one alone would bring back
// the ping. The proxy switch by itself decides between starting the proxy and settling the backup.
TEST_F(CheckFixture, WithProxyAndRoutingOffNoPingAndTheBackupIsSettled) {
  form.DNSProxyEnabled = false;
  form.AppAutoRouteEnabled = false;
  runCheck();
  EXPECT_EQ(steps, (Lines{"service ready", "sync", "save", "apply to form", "recover backup", "diagnostics",
                          "render answered", "report box", "stamp", "probe"}));
}

// Each case breaks one step and expects that step to be the last one before the probe, which shows
// that nothing after the failure ran.
TEST_F(CheckFixture, EveryEarlyEndSaysWhyAndProbes) {
  struct Case {
    const char* name;
    std::function<void(CheckBench&)> setUp;
    std::string status;
    std::string lastStep;
  };
  const std::vector<Case> cases = {
      {"silent gateway", [](CheckBench& f) { f.gatewayAnswers = false; },
       "Контрольная проверка отложена: VPN-шлюз 127.0.10.1 недоступен. Подключите VPN и повторите проверку.",
       "ping 127.0.10.1"},
      {"driver risk refused", [](CheckBench& f) { f.consent = false; },
       "Контрольная проверка отложена: риск VPN-драйвера не подтверждён.", "consent"},
      {"service not ready", [](CheckBench& f) { f.serviceError = "установка отменена"; },
       "Контрольная проверка не завершена: установка отменена", "service ready"},
      {"configuration refused", [](CheckBench& f) { f.syncAccepted = false; },
       "Контрольная проверка не завершена: служба не приняла настройки — revision 0", "sync"},
      {"proxy does not start", [](CheckBench& f) { f.proxyError = "порт занят"; },
       "Контрольная проверка не завершена: DNS-прокси не запущен — порт занят", "start proxy"},
  };
  for (const Case& c : cases) {
    // A fresh bench for every case, so that neither a failure set up earlier nor its recorded
    // steps reach the next one.
    CheckBench f;
    c.setUp(f);
    f.runCheck();
    // Guards the index below. The silent gateway gives the shortest list, the ping and the probe:
    // size 2, so the index is 0; with fewer entries the unsigned subtraction or the lookup would
    // go wrong.
    ASSERT_GE(f.steps.size(), 2u) << c.name;
    EXPECT_EQ(f.steps[f.steps.size() - 2], c.lastStep) << c.name;
    EXPECT_EQ(f.steps.back(), "probe") << c.name;
    EXPECT_EQ(f.statuses.back(), c.status) << c.name;
    EXPECT_EQ(std::count(f.steps.begin(), f.steps.end(), "stamp"), 0) << c.name;
  }
  // The service failure also writes a log line of its own, in English, beside the status text
  // checked above.
  CheckBench f;
  f.serviceError = "установка отменена";
  f.runCheck();
  EXPECT_EQ(f.log, Lines{"Startup validation service repair error: установка отменена"});
}

// The two halves break one condition each: first an answer that is not OK, then an OK report
// without an answer, where the silence must win.
TEST_F(CheckFixture, AReportThatIsSilentOrUnhealthyWritesNoStamp) {
  report.OK = false;
  runCheck();
  EXPECT_EQ(statuses.back(), "Контрольная проверка завершена с замечаниями. Подробности показаны в блоке «Состояние».");
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "stamp"), 0);

  // The second run records into the same bench. Old steps would blur the search for the silent
  // rendering; statuses can stay, as only its last entry is read.
  steps.clear();
  reportAnswered = false;
  report.OK = true;
  runCheck();
  EXPECT_EQ(statuses.back(), "Контрольная проверка не завершена: API диагностики не ответил.");
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "stamp"), 0);
  EXPECT_NE(std::find(steps.begin(), steps.end(), "render silent"), steps.end());
}

// The first start runs inside the call itself, before the form is read or a task is queued, so
// there is no chain for runCheck to drain.
TEST_F(CheckFixture, AFirstSetupNeedRunsTheGuidedFirstStartInstead) {
  runCheck(StartupValidationNeed{.Required = true, .FirstSetup = true});
  EXPECT_EQ(steps, Lines{"first start"});
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(taskLog.empty());
}

// The check is requested from inside the body of a running task with the same key, the one moment
// at which it has to wait.
TEST_F(CheckFixture, ACheckRequestedWhileAnotherLifecycleTaskRunsWaitsBehindIt) {
  ControlCheck check(deps());
  Lines order;
  // This call only stores a chain; the body below runs when chain() is called, so its expectations
  // describe the queue in the middle of a task.
  ASSERT_TRUE(tasks.runTaskKey("service-lifecycle", "Пошаговый запуск", [&] {
    order.push_back("guided start begins");
    ASSERT_TRUE(check.runStartupValidationFromGUI(StartupValidationNeed{.Required = true}));
    EXPECT_TRUE(chains.empty()) << "no chain of its own beside the running one";
    EXPECT_TRUE(steps.empty()) << "nothing of the check ran yet";
    order.push_back("guided start ends");
  }));
  ASSERT_EQ(chains.size(), 1u);
  auto chain = std::move(chains.front());
  // Without this the moved-from entry would remain, and the check inside the body for an empty
  // list would fail.
  chains.clear();
  chain();
  EXPECT_EQ(order, (Lines{"guided start begins", "guided start ends"}));
  ASSERT_FALSE(steps.empty()) << "the queued check ran on the same chain afterwards";
  EXPECT_EQ(steps.front(), "ping 127.0.10.1");
  EXPECT_EQ(steps.back(), "probe");
  // The queue line falls between the start and the end of the first task, and the check logs its
  // own start only after that end.
  EXPECT_EQ(
      taskLog,
      (Lines{"== Задача начата: Пошаговый запуск ==",
             "В очереди: Контрольная проверка и восстановление · сейчас выполняется: Пошаговый запуск",
             "== Задача завершена: Пошаговый запуск ==", "== Задача начата: Контрольная проверка и восстановление ==",
             "== Задача завершена: Контрольная проверка и восстановление =="}));
  EXPECT_EQ(tasks.busyTasks(), 0);
}

}  // namespace validation_check_test
}  // namespace vk
