// The guided start and stop over a service that keeps its configuration file and the Windows
// DNS on disk, a scripted elevated bootstrap, the real request file in a per-user folder of
// the test's own, a fake clock and slot handles without a window. Every way out of the start
// is checked on those files: a failed start leaves the service's switches, the DNS and the
// request folder as it found them. Also the choice of the bootstrap's failure line from the
// service log.
#include "guiviews/simple_mode/guided_start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/time_format.h"
#include "core/app_paths.h"
#include "core/build_info.h"
#include "core/config_sync.h"
#include "core/first_start_request.h"
#include "guiviews/diagnostics/diagnostics_client.h"
#include "guiviews/framework/main_window_description.h"
#include "guiviews/simple_mode/guided_service_ready.h"
#include "guiviews/simple_mode/simple_mode_availability.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "support/dns_proxy_flow_fixture.h"
#include "support/fake_simple_mode_ports.h"
#include "support/guided_service_fake.h"
#include "support/manual_ui.h"

namespace vk::guided_start_test {
namespace {

using namespace std::chrono_literals;
using testing::GuidedServiceFake;

// Must differ from buildLabel, or the cases with another build would pass for a current service.
constexpr const char* kOldBuild = "15.0.0-old";
// Handed to the fake service as its start error and expected back word for word at the end of the
// status.
constexpr const char* kPortBusy = "UDP-порт 53 занят другим процессом";

// Converts to local calendar time because the parser reads the stamps as local. The stamp with its
// brackets takes 21 characters, and the message follows after one space.
std::string logLine(std::chrono::system_clock::time_point t, const std::string& message) {
  return "[" + formatLogDateTime(platform::localCalendar(t)) + "] " + message;
}

// Compares the switches alone, since a rollback may rightly differ from the form elsewhere: a TTL
// of 0 in the form comes back as 60.
bool sameSwitches(const VeskConfig& a, const VeskConfig& b) {
  return a.DNSProxyEnabled == b.DNSProxyEnabled && a.AppMonitorEnabled == b.AppMonitorEnabled &&
         a.AppAutoRouteEnabled == b.AppAutoRouteEnabled;
}

// What the elevated run does.
enum class Bootstrap {
  refused,     // the elevation prompt is declined
  failsToLog,  // the bootstrap runs, logs why and ends with exit code 1
  installs,    // installs and starts this build, removing the request as the bootstrap does
  silent,      // ends well, but the service never answers (and the request is still there)
  oldBuild,    // starts a service file of another build
};

// Public throughout: the tables below arrange and read a fresh one per case.
class GuidedStartTest : public testing::DNSProxyFlowTest, protected testing::FakeServiceBootstrap {
 public:
  using DNSProxyFlowTest::clock;
  using DNSProxyFlowTest::deps;
  using DNSProxyFlowTest::dir;
  using DNSProxyFlowTest::driver;
  using DNSProxyFlowTest::gatewayAnswers;
  using DNSProxyFlowTest::gui;
  using DNSProxyFlowTest::logHas;
  using DNSProxyFlowTest::prompts;
  using DNSProxyFlowTest::refreshes;
  using DNSProxyFlowTest::runTasks;
  using DNSProxyFlowTest::saved;
  using DNSProxyFlowTest::slots;

  using DNSProxyFlowTest::programAdded;
  using DNSProxyFlowTest::snapshots;
  using FakeServiceBootstrap::elevations;

  // DNSProxyFlowTest is the first base, so its clock exists when it is handed to the bootstrap
  // fake. The members initialised in the class, `service` among them, are ready before this body
  // runs.
  GuidedStartTest() : FakeServiceBootstrap(clock) {
    programAdded = true;
    // Two panels, because each status and report is shown twice and the tests check both copies.
    for (int panel = 0; panel < 2; ++panel) {
      slots.add(slotOf("simpleStartButtons", panel), UIKind::button);
      slots.add(slotOf("simpleReportBoxes", panel), UIKind::reportBox);
    }
    slots.add("diagnosticsReportLabel");
    std::filesystem::create_directories(platform::toFsPath(dir.file("ProgramData")));
    deps.http = service;
    deps.baseURL = service->baseURL();
    deps.window.rules = &rulesResync;
    // Counts the attempts, so a test can tell that the resync was really run and not just queued.
    rulesResync.onRefreshOnline = [this] {
      ++rulesAttempts;
      return RulesOperationResult{};
    };
    // The fake begins as the current build; the oldBuild role replaces this later.
    service->build = std::string(buildLabel);
    before = defaultConfig();
    // Recognisable values: the rollback checks look for this gateway and this program list to
    // prove that the form was not lost.
    before.Gateway = "127.0.0.9";
    before.MatchDNS = "127.0.0.8";
    before.TrackedApps = {"C:\\Apps\\telegram.exe"};
    // Normalised like the configurations the start builds, so that comparisons are not upset by
    // normalisation alone.
    before = normalizeConfigValues(before);
  }

  // A service that is installed, running, answering and current, with the form's configuration.
  void serviceReady() {
    // Writes `before` into the service's file, so a case that alters `before` must do so ahead of
    // this call, as the monitoring case does.
    installed = true;
    service->apiUp = true;
    service->writeServiceConfig(before);
  }
  // No service at all.
  void noService() {
    installed = false;
    service->apiUp = false;
  }

  // Copies `deps` and reads requestWriteFails now, so both must be arranged before the call. The
  // service, the slots, the rules answer and the bootstrap's role are reached by pointer or
  // reference and may still change afterwards.
  GuidedStart guided() {
    auto simple = std::make_shared<SimpleModeDeps>(SimpleModePorts{.status = static_cast<ServiceStatusPort&>(*this),
                                                                   .pass = simplePorts,
                                                                   .report = simplePorts,
                                                                   .window = simplePorts});
    simple->tasks = &tasks;
    simple->dispatch = &dispatch;
    simple->uiSlots = &slots;
    // Delayed calls wait in the manual UI until a test advances it, which makes the refresh after
    // 250 ms observable.
    simple->delay = &ui;
    simple->diagnosticsQuery.http = service.get();
    simple->diagnosticsQuery.baseURL = service->baseURL();
    simple->diagnosticsQuery.clock = &clock;
    simple->diagnosticsQuery.dispatch = &dispatch;
    simple->diagnosticsQuery.stageLabels = diagnosticsStageLabels(slots);
    simple->diagnosticsQuery.log = [this](const std::string& line) { logged.push_back(line); };
    simple->http = service;
    simple->log = [this](const std::string& line) { logged.push_back(line); };

    GuidedStartDeps g(deps, *this);
    g.simple = simple;
    g.buildLabel = std::string(buildLabel);
    g.firstStartRequestPath = firstStartRequestPath();
    // The fake gives this text as the reason the request could not be written, and the expected
    // status ends with it.
    if (requestWriteFails) requestWriteError = "диск заполнен";
    g.serviceLogPath = dir.file("service.log");
    return GuidedStart(std::move(g));
  }

  // The options form holds `before`; its snapshot reaches the scripted service too.
  VeskConfig configSnapshotFromUI() override { return before; }
  // Posts the snapshot to the fake service, which is why a stop's first recorded call is "POST
  // /config". It answers true even when the service cannot be reached, as in the stop without a
  // service.
  bool saveConfigSnapshot(const VeskConfig& c) override {
    snapshots.push_back(c);
    (void)syncConfigToServiceDetailed(*service, c, service->baseURL());
    return true;
  }
  // The service as the scripted bootstrap leaves it.
  WindowsServiceInfo queryServiceInfoWithAPI(bool, const ServiceAPIStatus&) override {
    // Ignores the API's answer: the `installed` flag alone decides, so an installed service is
    // also shown as running.
    WindowsServiceInfo info;
    info.Installed = installed;
    info.State = installed ? "running" : "NotInstalled";
    return info;
  }
  // A bootstrap does not clear this flag; it stays as the test set it.
  ServiceFileStatus currentServiceFileStatusWithAPI(bool, std::string_view) override {
    ServiceFileStatus file;
    file.UpdateNeeded = updateNeeded;
    return file;
  }
  Status runElevatedSelfAndWait(const std::vector<std::string>& args) override {
    // Recorded before the role is played, so a declined prompt counts as an elevation too.
    elevations.push_back(args);
    return bootstrap();
  }

  // Plays the elevated process. Each role reads the request first, so every elevation also proves
  // that a readable request was on disk by then.
  Status bootstrap() {
    auto request = readFirstStartRequestAt(firstStartRequestPath(), clock);
    EXPECT_TRUE(request) << request.error().message();
    if (request) requestSeen = request->Config;
    switch (bootstrapDoes) {
      case Bootstrap::refused:
        return fail("Операция отменена пользователем.");
      case Bootstrap::failsToLog:
        // The specific line is written before the bootstrap's own summary, so the expected status
        // shows that the older line wins over the newer summary.
        std::ofstream(platform::toFsPath(dir.file("service.log")), std::ios::app)
            << logLine(clock.now(), "service install: CreateService failed: access denied") << "\r\n"
            << logLine(clock.now(), "guided first start: service installation/update failed") << "\r\n";
        return fail("exit status 1");
      case Bootstrap::silent:
        return {};
      case Bootstrap::installs:
      case Bootstrap::oldBuild:
        // The service takes its configuration from the request, as the hand-over is meant to work,
        // and the request is deleted before the API comes up.
        if (request) service->writeServiceConfig(request->Config);
        std::filesystem::remove(platform::toFsPath(firstStartRequestPath()));
        installed = true;
        service->apiUp = true;
        // The old build does everything else right, so the build comparison alone has to reject
        // it.
        if (bootstrapDoes == Bootstrap::oldBuild) service->build = kOldBuild;
        return {};
    }
    return {};
  }

  // Presses the button and runs the queued task to its end. A failed ASSERT here leaves only this
  // helper, and the calling test goes on.
  void press(GuidedStart& g) {
    ASSERT_TRUE(g.simpleStartFromGUI());
    runTasks();
  }
  std::string status(int panel = 0) const { return slots.slot(slotOf("simpleStatusLabels", panel))->text(); }
  bool requestFileExists() const { return std::filesystem::exists(platform::toFsPath(firstStartRequestPath())); }
  bool boxChecked(const char* name) const { return slots.slot(name)->checked(); }

  // `dir` belongs to the base class and so exists already. The variables must be redirected before
  // the constructor body runs, and they get their old values back when the fixture goes.
  testing::ScopedEnv localAppData{"LOCALAPPDATA", dir.file("LocalAppData")};
  testing::ScopedEnv programData{"ProgramData", dir.file("ProgramData")};
  std::shared_ptr<GuidedServiceFake> service =
      std::make_shared<GuidedServiceFake>(dir.file("service-config.json"), dir.file("windows-dns.json"));
  testing::ManualUI ui;
  VeskConfig before;
  // The simple mode's other ports; its refreshes go to the fixture's status panel.
  testing::FakeSimpleModePorts simplePorts;
  // An alias into the port's answer: setting LastSyncError through it changes what the start
  // reads.
  DomainRulesState& rules = simplePorts.rulesAnswer;
  bool installed = false;
  bool updateNeeded = false;
  bool requestWriteFails = false;
  Bootstrap bootstrapDoes = Bootstrap::installs;
  // Empty until an elevated run has read a valid request.
  std::optional<VeskConfig> requestSeen;
  int rulesAttempts = 0;
  // Another name for the fake's own counter of finished setups.
  int& validationMarks = FakeServiceBootstrap::stamps;
};

// Every way a guided start can fail, each with what it must leave behind.
struct FailedStartCase {
  const char* name;
  // Runs on a fresh bench before guided() is called, so it may change whatever the deps copy.
  std::function<void(GuidedStartTest&)> arrange;
  std::string status;
  // False only where the start ends at the gateway, before it has changed anything.
  bool rolledBack;
  // The expected number of elevated runs, counting declined ones.
  int elevations;
};

// One machine per table row.
class GuidedBench final : public GuidedStartTest {
 public:
  // A test fixture is abstract without a body, so this empty one lets the loops create benches as
  // plain objects. The test framework does not call SetUp or TearDown on them, so construction and
  // destruction must do all the work.
  void TestBody() override {}
};

// The rows follow the start's own order from the gateway to the full configuration, so each also
// shows that the steps before its failure were passed.
TEST(GuidedStartFailures, EachFailedStepLeavesTheMachineAsItWas) {
  // "First" only while this start installs the service; a later start is just a start.
  const std::string failed = "Первый запуск не завершён: ";
  const std::string again = "Запуск не завершён: ";
  const std::vector<FailedStartCase> cases = {
      {"gateway dead",
       [](GuidedStartTest& t) {
         // With a ready service nothing but the gateway can end this start.
         t.serviceReady();
         t.gatewayAnswers = false;
       },
       "Запуск не выполнен: VPN-шлюз 127.0.0.9 недоступен. Подключите VPN и нажмите «Запустить» ещё раз; системный DNS "
       "не изменён.",
       false, 0},
      {"consent refused before any service exists",
       [](GuidedStartTest& t) {
         // With no service to answer, this row shows that the rollback still stores and shows the
         // configuration although its own requests fail.
         t.noService();
         t.driver = testing::riskyDriver();
         t.prompts.answers = {false};
       },
       "Запуск отменён: пользователь не подтвердил работу с обнаруженным драйвером Neo6.", true, 0},
      {"request file not written",
       [](GuidedStartTest& t) {
         // The request is written before the elevation, so a failed write ends the start with no
         // Windows prompt: 0 elevations.
         t.noService();
         t.requestWriteFails = true;
       },
       failed + "не удалось подготовить первый запуск: диск заполнен", true, 0},
      {"elevation refused",
       [](GuidedStartTest& t) {
         // The request is already on disk when the prompt is declined, so this row also proves
         // that it is deleted.
         t.noService();
         t.bootstrapDoes = Bootstrap::refused;
       },
       failed + "установка или запуск службы не выполнены: Операция отменена пользователем.", true, 1},
      {"bootstrap failed, its log tells why",
       [](GuidedStartTest& t) {
         // The run itself only reports "exit status 1"; the expected status has the log's specific
         // line in its place.
         t.noService();
         t.bootstrapDoes = Bootstrap::failsToLog;
       },
       failed + "установка или запуск службы не выполнены: service install: CreateService failed: access denied", true,
       1},
      {"API silent 20 s after the bootstrap",
       [](GuidedStartTest& t) {
         // The waiting happens on the fake clock, so the 20 seconds cost the test no real time.
         t.noService();
         t.bootstrapDoes = Bootstrap::silent;
       },
       failed + "служба установлена, но её API не запустился за 20 секунд", true, 1},
      {"another build answers",
       [](GuidedStartTest& t) {
         t.noService();
         t.bootstrapDoes = Bootstrap::oldBuild;
       },
       failed + "запущен неверный файл службы: 15.0.0-old", true, 1},
      {"safe configuration refused",
       [](GuidedStartTest& t) {
         t.serviceReady();
         // Refuses each configuration with the proxy off. That hits the safe one and then the
         // rollback's as well, so the service keeps the file that serviceReady wrote.
         t.service->refuseConfig = [](const VeskConfig& c) -> std::optional<std::string> {
           if (!c.DNSProxyEnabled) return "конфигурация отклонена";
           return std::nullopt;
         };
       },
       again + "служба не приняла безопасную конфигурацию — конфигурация отклонена", true, 0},
      {"proxy not started, monitoring on before",
       [](GuidedStartTest& t) {
         // Set before serviceReady, so the service's file has monitoring on too. The safe
         // configuration switches it off, and the rollback has to bring back exactly this one
         // switch.
         t.before.AppMonitorEnabled = true;
         t.serviceReady();
         t.service->startError = kPortBusy;
       },
       again + "DNS-прокси не запущен — " + kPortBusy, true, 0},
      {"full configuration refused",
       [](GuidedStartTest& t) {
         t.serviceReady();
         // Lets the safe configuration through and refuses only those with routing on, so the
         // proxy is already running when the target fails. The rollback then has a real proxy to
         // stop and a real DNS change to undo.
         t.service->refuseConfig = [](const VeskConfig& c) -> std::optional<std::string> {
           if (c.AppAutoRouteEnabled) return "маршрутизация недоступна";
           return std::nullopt;
         };
       },
       again + "не применены итоговые настройки — маршрутизация недоступна", true, 0},
  };
  for (const FailedStartCase& c : cases) {
    SCOPED_TRACE(c.name);
    GuidedBench t;
    c.arrange(t);
    // Read after arrange, because serviceReady writes the file there.
    const std::string configBefore = t.service->configText();
    // A report from before the start, which a failed start must not leave standing.
    for (int panel = 0; panel < 2; ++panel) {
      t.slots.slot(slotOf("simpleReportBoxes", panel))->setText("Диагностика Vardelkin\r\nИтог: Система в норме");
    }
    GuidedStart g = t.guided();
    t.press(g);

    EXPECT_EQ(t.status(0), c.status);
    EXPECT_EQ(t.status(1), c.status);
    for (int panel = 0; panel < 2; ++panel) {
      EXPECT_EQ(t.slots.slot(slotOf("simpleReportBoxes", panel))->text(), "") << panel;
    }
    EXPECT_EQ(static_cast<int>(t.elevations.size()), c.elevations);
    // The machine as it was: the service's switches, the Windows DNS, no request file.
    if (auto now = t.service->serviceConfig()) {
      EXPECT_TRUE(sameSwitches(*now, t.before));
    }
    EXPECT_EQ(t.service->dnsState(), GuidedServiceFake::originalDNSState());
    EXPECT_FALSE(t.service->running());
    EXPECT_FALSE(t.requestFileExists());
    EXPECT_EQ(t.validationMarks, 0);
    if (c.rolledBack) {
      // Exactly one stop: the rollback ran, and ran once. The fake counts the request even when
      // its API is down.
      EXPECT_EQ(t.service->count(testing::kStopPath), 1);
      // An ASSERT, because back() on an empty list would be undefined.
      ASSERT_FALSE(t.saved.empty());
      EXPECT_TRUE(sameSwitches(t.saved.back(), t.before));
      // Gateway and programs come from the safe configuration and the switches from the form, so
      // these checks cover both halves of the rollback configuration.
      EXPECT_EQ(t.saved.back().Gateway, "127.0.0.9");
      EXPECT_EQ(t.saved.back().TrackedApps, t.before.TrackedApps);
      // `gui` is what the form shows after the rollback, as opposed to what was stored.
      EXPECT_TRUE(sameSwitches(t.gui, t.before));
      EXPECT_EQ(t.boxChecked("appMonitorCheck"), t.before.AppMonitorEnabled);
      // Fixed at false because no row has the proxy or routing on beforehand; only monitoring
      // varies.
      EXPECT_FALSE(t.boxChecked("dnsProxyEnabledCheck"));
      EXPECT_FALSE(t.boxChecked("appAutoRouteCheck"));
    } else {
      // Nothing was changed, so nothing is undone.
      EXPECT_TRUE(t.service->calls().empty());
      EXPECT_TRUE(t.saved.empty());
      EXPECT_EQ(t.service->configText(), configBefore);
    }
    // Every way out ends with a probing refresh, then the passive one 250 ms later.
    ASSERT_FALSE(t.refreshes.empty());
    EXPECT_TRUE(t.refreshes.back());
    // Advances the manual UI's delayed calls; without it the second refresh would still be
    // waiting.
    t.ui.advance(250ms);
    EXPECT_FALSE(t.refreshes.back());
  }
}

TEST_F(GuidedStartTest, TheBootstrapGetsTheTargetWithItsSwitchesOffAndTheSilentWaitIsTwentySeconds) {
  noService();
  bootstrapDoes = Bootstrap::silent;
  // Taken before the press, so the span measured below covers the whole start and not just the
  // wait.
  const auto t0 = clock.steadyNow();
  GuidedStart g = guided();
  press(g);
  ASSERT_EQ(elevations.size(), 1u);
  // Compares the whole argument list, so an extra argument or another order fails as well.
  EXPECT_EQ(elevations[0],
            (std::vector<std::string>{"--bootstrap-service", "--bootstrap-request=" + firstStartRequestPath()}));
  // These values were read back from the file by the bootstrap, so the checks cover what was
  // written and not only what was meant.
  ASSERT_TRUE(requestSeen);
  // One expression for all three: a single switch left on makes it true and fails the test.
  EXPECT_FALSE(requestSeen->DNSProxyEnabled || requestSeen->AppMonitorEnabled || requestSeen->AppAutoRouteEnabled);
  EXPECT_EQ(requestSeen->Gateway, "127.0.0.9");
  EXPECT_EQ(requestSeen->AppRouteTTLMinutes, kGuidedStartDefaultTTLMinutes);
  // From 20 s up to but not including 21 s: the lower bound proves the full wait, the upper one
  // that it ends soon after.
  EXPECT_GE(clock.steadyNow() - t0, kGuidedServiceAPIWait);
  EXPECT_LT(clock.steadyNow() - t0, kGuidedServiceAPIWait + 1s);
  EXPECT_TRUE(logHas("Guided first start service error: служба установлена, но её API не запустился за 20 секунд"));
}

// The control check uses the service step alone, without the start's rollback: it must not
// leave the request file behind either.
TEST(GuidedServiceReady, EveryFailureRemovesTheRequestFileItself) {
  const struct {
    Bootstrap does;
    std::string error;
  } cases[] = {
      {Bootstrap::refused, "установка или запуск службы не выполнены: Операция отменена пользователем."},
      {Bootstrap::silent, "служба установлена, но её API не запустился за 20 секунд"},
      {Bootstrap::oldBuild, "запущен неверный файл службы: 15.0.0-old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    GuidedBench t;
    t.noService();
    t.bootstrapDoes = c.does;
    GuidedStart g = t.guided();
    // Calls the service step directly on the deps of a start that was never pressed, so no
    // rollback can be what removed the file.
    const Status ready = ensureGuidedServiceReady(*g.deps(), guidedStartConfigs(t.before).target);
    // An ASSERT, since the next line reads the error, which only a failed status has.
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().message(), c.error);
    // Proves that the file did exist during the run; otherwise its absence below would mean
    // nothing.
    EXPECT_TRUE(t.requestSeen);
    EXPECT_FALSE(t.requestFileExists());
    // No stop request, which confirms that the rollback stayed out of it.
    EXPECT_EQ(t.service->count(testing::kStopPath), 0);
  }
}

struct SucceededStartCase {
  const char* name;
  GuidedServiceFake::Report report;
  // Put into LastSyncError as it stands, blanks included.
  std::string rulesError;
  std::string status;
  int validationMarks;
};

TEST(GuidedStartResults, ACompletedStartLeavesTheTargetInForceWhateverTheReportSays) {
  const std::vector<SucceededStartCase> cases = {
      {"report ok", GuidedServiceFake::Report::ok, "", "Запуск завершён. Система в норме", 1},
      {"report ok, rules only local", GuidedServiceFake::Report::ok, " сервер списков недоступен ",
       "Запуск завершён. Основные компоненты исправны; общий список пока используется из локальной копии.", 1},
      {"report with problems", GuidedServiceFake::Report::notOk, "",
       "Запущено, но диагностика нашла замечания. Смотрите блок «Состояние».", 0},
      {"report missing", GuidedServiceFake::Report::missing, "",
       "Компоненты запущены, но итоговая диагностика не ответила.", 0},
  };
  for (const SucceededStartCase& c : cases) {
    SCOPED_TRACE(c.name);
    GuidedBench t;
    // A ready service lets every step pass, so the rows differ only in what the final report and
    // the rules state say.
    t.serviceReady();
    t.service->report = c.report;
    // The second row's text has a blank at each end and still counts as an error after trimming;
    // the empty text of the others counts as none.
    t.rules.LastSyncError = c.rulesError;
    GuidedStart g = t.guided();
    t.press(g);

    EXPECT_EQ(t.status(), c.status);
    // 1 for both OK reports, even with the rules only local; 0 when the report names problems or
    // is missing.
    EXPECT_EQ(t.validationMarks, c.validationMarks);
    EXPECT_TRUE(t.elevations.empty());
    // Not even a missing report may undo a start whose components are up.
    EXPECT_EQ(t.service->count(testing::kStopPath), 0);
    auto now = t.service->serviceConfig();
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->DNSProxyEnabled && now->AppMonitorEnabled && now->AppAutoRouteEnabled);
    // The DNS must have moved away from its original state, or the proxy would be running unused.
    EXPECT_NE(t.service->dnsState(), GuidedServiceFake::originalDNSState());
    ASSERT_FALSE(t.saved.empty());
    EXPECT_TRUE(t.saved.back().DNSProxyEnabled && t.saved.back().AppMonitorEnabled &&
                t.saved.back().AppAutoRouteEnabled);
    EXPECT_TRUE(t.boxChecked("dnsProxyEnabledCheck") && t.boxChecked("appMonitorCheck") &&
                t.boxChecked("appAutoRouteCheck"));
    // One attempt per start in each row, with or without a rules error.
    EXPECT_EQ(t.rulesAttempts, 1);
  }
}

TEST_F(GuidedStartTest, AnOutdatedServiceFileIsBootstrappedThoughTheServiceRuns) {
  serviceReady();
  // The service runs and answers, so the outdated file is the sole reason for an elevation.
  updateNeeded = true;
  GuidedStart g = guided();
  press(g);
  EXPECT_EQ(elevations.size(), 1u);
  // The start succeeds although updateNeeded is still true: after the run the file's state no
  // longer holds it back.
  EXPECT_EQ(status(), "Запуск завершён. Система в норме");
  EXPECT_FALSE(requestFileExists());
  EXPECT_TRUE(logHas("Simple mode: [2/5] Установка и запуск службы… Подтвердите запрос Windows."));
}

TEST_F(GuidedStartTest, AReadyServiceShowsNoElevationStepAndTheButtonsWaitForTheTask) {
  serviceReady();
  GuidedStart g = guided();
  // Not press(), because the state between the click and the task is what is looked at first.
  ASSERT_TRUE(g.simpleStartFromGUI());
  EXPECT_EQ(status(), "[1/5] Проверка VPN-шлюза, системы и драйверов…");
  for (int panel = 0; panel < 2; ++panel) {
    EXPECT_FALSE(slots.slot(slotOf("simpleStartButtons", panel))->enabled());
    EXPECT_EQ(slots.slot(slotOf("simpleStartButtons", panel))->toolTip(), kSimpleStartRunningTip);
  }
  runTasks();
  EXPECT_TRUE(elevations.empty());
  // The counterpart of the test above: a ready service gets no second stage line asking for a
  // Windows confirmation.
  EXPECT_FALSE(logHas("Simple mode: [2/5] Установка и запуск службы… Подтвердите запрос Windows."));
  EXPECT_TRUE(logHas("Simple mode: [4/5] DNS-прокси запущен (IPv4, 127.0.0.1:53). Включение маршрутизации…"));
  // The proxy starts under the safe configuration, then the target follows.
  const std::vector<VeskConfig> accepted = service->accepted();
  // Exactly two, so a good start sends no configuration beyond the safe one and the target.
  ASSERT_EQ(accepted.size(), 2u);
  EXPECT_FALSE(accepted[0].DNSProxyEnabled || accepted[0].AppMonitorEnabled || accepted[0].AppAutoRouteEnabled);
  EXPECT_TRUE(accepted[1].DNSProxyEnabled && accepted[1].AppMonitorEnabled && accepted[1].AppAutoRouteEnabled);
  // The TTL of 60 is part of what the service received.
  EXPECT_EQ(accepted[1].AppRouteTTLMinutes, kGuidedStartDefaultTTLMinutes);
}

TEST_F(GuidedStartTest, AnAgreedDriverConsentTravelsInTheSafeAndTheTargetConfiguration) {
  serviceReady();
  driver = testing::riskyDriver();
  prompts.answers = {true};
  // Made to fail after the consent, so that the test can see what the rollback stores.
  service->startError = kPortBusy;
  GuidedStart g = guided();
  press(g);
  // Only the driver's file name is logged, without its folder.
  EXPECT_TRUE(logHas("Пользователь явно разрешил запуск с VPN-драйвером Neo6_x64_VPN.sys 4.25.0.9658"));
  // The rollback keeps the consent.
  ASSERT_FALSE(saved.empty());
  EXPECT_TRUE(saved.back().AllowRiskyVPNDriver);
  // The stored consent is tied to this very driver by its fingerprint and is not a general
  // permission.
  EXPECT_EQ(saved.back().RiskyVPNDriverConsent, deps.consentStore->fingerprint(driver));
  auto now = service->serviceConfig();
  ASSERT_TRUE(now);
  // Read from the service's own file, so the consent reached the service as well as the GUI's
  // store.
  EXPECT_TRUE(now->AllowRiskyVPNDriver);
}

struct StopCase {
  const char* name;
  // Makes the fake's stop leave one interface on ::1 while the report may still say OK.
  bool leavesIPv6;
  GuidedServiceFake::Report report;
  std::string status;
};

TEST(GuidedStop, ConfirmedOnlyWhenTheReportShowsTheOldDNSBack) {
  const std::vector<StopCase> cases = {
      {"confirmed", false, GuidedServiceFake::Report::ok, "Остановлено. Исходные DNS восстановлены."},
      {"an interface still on ::1", true, GuidedServiceFake::Report::ok,
       "Остановка запрошена. Восстановление DNS не подтверждено — смотрите диагностику."},
      {"no report", false, GuidedServiceFake::Report::missing,
       "Остановка запрошена. Восстановление DNS не подтверждено — смотрите диагностику."},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    GuidedBench t;
    t.serviceReady();
    GuidedStart g = t.guided();
    t.press(g);
    // An ASSERT, because a stop after a start that failed would prove nothing.
    ASSERT_EQ(t.status(), "Запуск завершён. Система в норме");
    // The form now shows what the start put in force.
    t.before = t.saved.back();
    // Both faults are set only now; a missing report during the start would already have failed
    // the check above.
    t.service->stopLeavesIPv6 = c.leavesIPv6;
    t.service->report = c.report;
    // What the DNS page said after a start of its own.
    t.deps.dnsSettingsStatusLabel->setText("DNS-Прокси запущен · основной режим · 127.0.0.1:53 · rev 1 · правил 0");
    // The start's own calls are on record already; this count lets the comparison below begin with
    // the stop's.
    const auto callsBefore = t.service->calls().size();

    ASSERT_TRUE(g.simpleStopFromGUI());
    // Checked before the task runs: the text and the two boxes change on the click itself.
    EXPECT_EQ(t.status(), "Остановка компонентов…");
    EXPECT_EQ(t.slots.slot(slotOf("simpleStartButtons", 0))->toolTip(), kSimpleStopRunningTip);
    EXPECT_FALSE(t.boxChecked("dnsProxyEnabledCheck"));
    EXPECT_FALSE(t.boxChecked("appAutoRouteCheck"));
    EXPECT_TRUE(t.boxChecked("appMonitorCheck"));
    t.runTasks();

    EXPECT_EQ(t.status(), c.status);
    EXPECT_EQ(t.deps.dnsSettingsStatusLabel->text(), c.status) << "the DNS page tells the same stop";
    EXPECT_FALSE(t.service->running());
    const std::vector<std::string> calls = t.service->calls();
    // The exact order: the configuration is saved, routing is stopped, then the proxy, and the
    // report comes last. A report asked for earlier would describe a state that is not final.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(callsBefore), calls.end()),
              (std::vector<std::string>{"POST /config", "POST /apps/autoroute/stop", testing::kStopPath,
                                        "POST /diagnostics/report?recovery=1"}));
    // Monitoring stays on; the proxy and automatic routing are off, in the service and the GUI.
    ASSERT_EQ(t.snapshots.size(), 1u);
    EXPECT_TRUE(t.snapshots[0].AppMonitorEnabled);
    EXPECT_FALSE(t.snapshots[0].DNSProxyEnabled || t.snapshots[0].AppAutoRouteEnabled);
    // Also checks the service's file, since the snapshot only shows what was asked for.
    auto now = t.service->serviceConfig();
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->AppMonitorEnabled);
    EXPECT_FALSE(now->DNSProxyEnabled || now->AppAutoRouteEnabled);
    EXPECT_TRUE(t.gui.AppMonitorEnabled);
    EXPECT_FALSE(t.gui.DNSProxyEnabled || t.gui.AppAutoRouteEnabled);
    // The status code is part of the line, so a refused stop would read differently here.
    EXPECT_TRUE(t.logHas("Simple stop /apps/autoroute/stop HTTP 200"));
    EXPECT_TRUE(t.logHas("Simple stop /dns-proxy/stop HTTP 200"));
    EXPECT_TRUE(t.refreshes.back());
  }
}

TEST_F(GuidedStartTest, AStopWithoutAServiceLogsEachRequestsError) {
  noService();
  GuidedStart g = guided();
  ASSERT_TRUE(g.simpleStopFromGUI());
  // Both errors below are expected: the first failed request does not keep the second from being
  // sent.
  runTasks();
  EXPECT_TRUE(logHas("Simple stop /apps/autoroute/stop error: connection refused"));
  EXPECT_TRUE(logHas("Simple stop /dns-proxy/stop error: connection refused"));
  // With no report there is nothing to confirm the stop, so the cautious text is shown.
  EXPECT_EQ(status(), "Остановка запрошена. Восстановление DNS не подтверждено — смотрите диагностику.");
}

TEST_F(GuidedStartTest, AnAddedProgramIsAnnouncedAndACancelledChoiceIsNot) {
  GuidedStart g = guided();
  // The cancelled choice comes first, while the status is still empty, so any text would be
  // noticed.
  programAdded = false;
  g.simpleAddProgramFromGUI();
  EXPECT_EQ(status(), "");
  programAdded = true;
  g.simpleAddProgramFromGUI();
  EXPECT_EQ(status(), "Программа добавлена. Нажмите Запустить или Проверить.");
  EXPECT_EQ(status(1), "Программа добавлена. Нажмите Запустить или Проверить.");
}

TEST(GuidedStartConfigs, TheTargetSwitchesEverythingOnTheSafeOneOffAndTheRollbackKeepsTheFormsSwitches) {
  VeskConfig form = defaultConfig();
  form.Gateway = "127.0.0.9";
  // 0 stands for a form without a usable TTL and must come out as 60, in the target and in the
  // safe configuration alike.
  form.AppRouteTTLMinutes = 0;
  form.AppMonitorEnabled = true;
  const GuidedStartConfigs c = guidedStartConfigs(form);
  EXPECT_TRUE(c.target.DNSProxyEnabled && c.target.AppMonitorEnabled && c.target.AppAutoRouteEnabled);
  EXPECT_EQ(c.target.AppRouteTTLMinutes, 60);
  EXPECT_FALSE(c.safe.DNSProxyEnabled || c.safe.AppMonitorEnabled || c.safe.AppAutoRouteEnabled);
  EXPECT_EQ(c.safe.AppRouteTTLMinutes, 60);
  EXPECT_EQ(c.safe.Gateway, "127.0.0.9");
  // The form had monitoring alone on, so the rollback has that switch on, the other two off, and
  // the TTL of 60 from the safe configuration.
  const VeskConfig rollback = guidedRollbackConfig(c.safe, form);
  EXPECT_FALSE(rollback.DNSProxyEnabled || rollback.AppAutoRouteEnabled);
  EXPECT_TRUE(rollback.AppMonitorEnabled);
  EXPECT_EQ(rollback.AppRouteTTLMinutes, 60);
  // A positive TTL is the user's own and must be kept: 15 stays 15.
  form.AppRouteTTLMinutes = 15;
  EXPECT_EQ(guidedStartConfigs(form).target.AppRouteTTLMinutes, 15);
}

// The choice of the bootstrap's failure line.
struct LogCase {
  const char* name;
  std::vector<std::string> lines;  // oldest first
  // Added after each line, the last one too, so the text ends with a line break as a log does.
  std::string separator;
  // The message alone, without its time stamp; empty when no line qualifies.
  std::string expected;
};

TEST(BootstrapFailureLine, TheNewestSpecificFailureSinceTheRunWins) {
  // A fixed instant, 2023-11-14 22:13:20 UTC, so the distances to `began` do not depend on when
  // the test runs.
  const auto began = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  // Counts back from `began`: 2s gives a line exactly on the edge of the allowed slack, 3s one
  // just beyond it.
  const auto at = [began](std::chrono::seconds ago, const std::string& message) {
    return logLine(began - ago, message);
  };
  // Begins with the bootstrap's summary prefix and also contains "failed", so it matches as a
  // failure but must give way to a specific line.
  const std::string summary = "guided first start: service start failed";
  // In the row with two summaries both lines bear the same second, so their place in the text
  // decides which is newer. The row with mixed case shows that "ERROR" counts like "error".
  const std::vector<LogCase> cases = {
      {"nothing logged", {}, "\n", ""},
      {"a specific line before the summary",
       {at(1s, "sc.exe create failed: exit 5"), at(0s, summary)},
       "\n",
       "sc.exe create failed: exit 5"},
      {"only summaries: the newest",
       {at(0s, "guided first start: safe config error: denied"), at(0s, summary)},
       "\n",
       summary},
      {"newest specific line", {at(1s, "first error"), at(0s, "second ERROR")}, "\n", "second ERROR"},
      {"exactly 2 s before counts", {at(2s, "install failed")}, "\n", "install failed"},
      {"3 s before is another run", {at(3s, "install failed")}, "\n", ""},
      {"unreadable times are skipped",
       {"[2023-13-45 99:99:99] install failed", "[yesterday at noon] install failed", at(0s, summary)},
       "\n",
       summary},
      {"a line of exactly 21 characters", {"[2023-11-14 22:13:20]"}, "\n", ""},
      {"no error and no failure",
       {at(0s, "service started"), at(0s, "guided first start: service is running")},
       "\n",
       ""},
      {"CR LF line ends",
       {at(1s, "netsh failed: access denied"), at(0s, summary)},
       "\r\n",
       "netsh failed: access denied"},
      {"a line without brackets", {"install failed at " + formatLogDateTime(platform::localCalendar(began))}, "\n", ""},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    // With CR LF as the separator each line keeps a CR before its LF, which must not end up in the
    // expected message.
    for (const std::string& line : c.lines) text += line + c.separator;
    EXPECT_EQ(parseRecentServiceBootstrapFailure(text, began), c.expected);
  }
  // Confirms the length that the row above relies on: 2 brackets, 10 for the date, 1 blank and 8
  // for the time make 21, which leaves no message.
  EXPECT_EQ(std::string("[2023-11-14 22:13:20]").size(), 21u);
}

TEST_F(GuidedStartTest, AServiceLogThatCannotBeReadGivesNoLine) {
  // The deps point to a service.log that nothing in this test creates, so opening it fails; the
  // answer must be an empty text and not an error.
  GuidedStart g = guided();
  EXPECT_EQ(recentServiceBootstrapFailure(*g.deps(), clock.now()), "");
}

}  // namespace
}  // namespace vk::guided_start_test
