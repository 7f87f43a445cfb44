// The real window against the real service on a fresh simulated machine: the service page's
// buttons install, start and stop the service (the user is an administrator, so each runs in
// this process), and after each step the status lines say what the machine's service manager
// and the service's API say. A user without administrator rights hands the action to an
// elevated copy of the real executable, which runs it once at its start; a refused elevation
// leaves the machine and the window as they were.
#include <gtest/gtest.h>

#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/service_name.h"
#include "e2e/real_service_fixture.h"
#include "guiviews/framework/main_window_description.h"
#include "window/validation_offers_postponed.h"
#include "window/window_e2e_fixture.h"
#include "winsim/journal.h"
#include "winsim/state.h"

namespace vk::gui {
namespace {

using namespace std::chrono_literals;

class GUIStatusE2ETest : public testing::WindowTestBase<testing::RealServiceTest> {
 protected:
  void SetUp() override {
    RealServiceTest::SetUp();
    if (IsSkipped()) return;
    setMachine("administrator", true);
    qttest::testApplication();
    setAppLogSink([this](const std::string& line) { appLog.add(line); });
    shell.dispatch.setGUIThread(std::this_thread::get_id());
  }
  void TearDown() override {
    if (shell.flows) shell.flows->stop();
    setAppLogSink(nullptr);
    // An elevated copy that took the window over runs until it is ended.
    for (pid_t pid : elevatedCopies()) ::kill(pid, SIGKILL);
    RealServiceTest::TearDown();
  }

  // The window of a user without administrator rights, whose elevation prompt gets the answer,
  // once its first pass has found the fresh machine.
  void openWindowAsUser(const std::string& elevationAnswer) {
    ASSERT_NO_FATAL_FAILURE(WindowTestBase::openWindowAsUser(elevationAnswer, testing::thisBuildsWindowOptions()));
    ASSERT_TRUE(linesRead("Служба: не установлена", "API службы: недоступен")) << line(0) << "\n" << line(1);
  }
  // The copies of the real executable that the shell's "runas" started for this window: on this
  // test's machine, since other suites start elevated copies of the same executable beside it.
  // A program a copy starts carries the copy's command line until its exec, so a process whose
  // parent is a copy is not counted as one.
  std::vector<pid_t> elevatedCopies() const {
    const std::string onThisMachine = std::string(winsim::stateDirEnv) + "=" + machine->dir() + '\0';
    std::vector<std::pair<pid_t, pid_t>> matching;  // pid, parent
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!cmdline.starts_with(testing::besideTest("Vardelkin.exe") + '\0') ||
          cmdline.find("--elevated-gui") == std::string::npos) {
        continue;
      }
      std::ifstream envIn(entry.path() / "environ", std::ios::binary);
      const std::string env('\0' +
                            std::string((std::istreambuf_iterator<char>(envIn)), std::istreambuf_iterator<char>()));
      if (env.find('\0' + onThisMachine) != std::string::npos) {
        matching.emplace_back(static_cast<pid_t>(std::stol(name)), parentOf(entry.path()));
      }
    }
    std::vector<pid_t> pids;
    for (const auto& [pid, parent] : matching) {
      const bool childOfACopy = std::ranges::any_of(matching, [&](const auto& m) { return m.first == parent; });
      if (!childOfACopy) pids.push_back(pid);
    }
    return pids;
  }
  // The parent pid from /proc/<pid>/stat: the field after the command name's closing bracket.
  static pid_t parentOf(const std::filesystem::path& procEntry) {
    std::ifstream in(procEntry / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    return static_cast<pid_t>(parent);
  }
  std::vector<winsim::JournalEntry> runasRequests() const {
    std::vector<winsim::JournalEntry> out;
    for (auto& e : winsim::readJournal(*machine).value_or(std::vector<winsim::JournalEntry>{})) {
      if (e.program == "runas") out.push_back(std::move(e));
    }
    return out;
  }
  // The GUI log of the processes the machine started (the elevated copy's).
  std::string machineGUILog() const {
    const std::string path = machine->dir() + "/C/Users/user/AppData/Local/Vardelkin/Vardelkin.log";
    return testing::fileExists(path) ? testing::readFile(path) : std::string();
  }

  std::string line(int i) const { return text(lampLabelSlot(i)); }
  int level(int i) const {
    UISlot* lamp = shell.slot(lampSlot(i));
    return lamp ? lamp->lampLevel() : -1;
  }
  // Waits, with the GUI thread running, until the service line and the API line read so.
  bool linesRead(const std::string& service, const std::string& api, std::chrono::seconds limit = 90s) {
    return qttest::pumpUntil([&] { return line(0).starts_with(service) && line(1).starts_with(api); }, limit);
  }
  // Presses it once it is enabled, whatever task runs.
  void click(const std::string& slot) {
    auto* button = shell.widgets().as<QPushButton>(slot);
    ASSERT_NE(button, nullptr) << slot;
    ASSERT_TRUE(qttest::pumpUntil([&] { return button->isEnabled(); }, 60s)) << slot << " stays disabled";
    button->click();
  }

  testing::ValidationOffersPostponed postponedValidation;
};

TEST_F(GUIStatusE2ETest, TheServicePageInstallsStartsAndStopsTheServiceAndTheLinesFollowTheMachine) {
  ASSERT_NO_FATAL_FAILURE(openWindowWith(testing::thisBuildsWindowOptions()));

  // A fresh machine: no service, no API; the interface runs with administrator rights.
  ASSERT_TRUE(linesRead("Служба: не установлена", "API службы: недоступен")) << line(0) << "\n" << line(1);
  EXPECT_EQ(level(0), 3);
  EXPECT_EQ(line(2), "Интерфейс: права администратора");
  EXPECT_FALSE(manager->query(kServiceName));

  // Install: the service exists in the manager and starts automatically with the machine; the
  // window then starts it with its own button.
  click("serviceInstallButton");
  ASSERT_TRUE(qttest::pumpUntil([&] { return manager->query(kServiceName).has_value(); }, 120s)) << appLog.text();
  click("serviceStartButton");
  auto running = manager->waitForState(kServiceName, kServiceRunning, 120s);
  ASSERT_TRUE(running) << running.error().message() << "\n" << appLog.text();
  const std::int64_t pid = running->status.pid;
  ASSERT_TRUE(linesRead("Служба: работает", "API службы: доступен")) << line(0) << "\n"
                                                                     << line(1) << "\n"
                                                                     << appLog.text();
  EXPECT_EQ(level(0), 1);
  EXPECT_EQ(level(1), 1);
  EXPECT_NE(line(0).find("PID=" + std::to_string(pid)), std::string::npos) << line(0);
  EXPECT_NE(line(1).find("PID=" + std::to_string(pid)), std::string::npos) << line(1);
  EXPECT_TRUE(text("serviceWindowsLabel").starts_with("Служба Windows: работает")) << text("serviceWindowsLabel");
  EXPECT_TRUE(text("serviceAPILabel").starts_with("API службы: доступен")) << text("serviceAPILabel");
  // The running service's page: stop on, start and install off.
  ASSERT_TRUE(qttest::pumpUntil([&] { return shell.slot("serviceStopButton")->enabled(); }, 30s));
  EXPECT_FALSE(shell.slot("serviceStartButton")->enabled());
  EXPECT_FALSE(shell.slot("serviceInstallButton")->enabled());
  // With the API up the Windows DNS listing works, and the stopped proxy may be started.
  EXPECT_TRUE(shell.slot("windowsDNSButton")->enabled());
  EXPECT_TRUE(shell.slot("dnsProxyStartButton")->enabled());

  // Stop: the manager says stopped, the API no longer answers, and the window says so.
  click("serviceStopButton");
  auto stopped = manager->waitForState(kServiceName, kServiceStopped, 150s);
  ASSERT_TRUE(stopped) << stopped.error().message() << "\n" << appLog.text();
  ASSERT_TRUE(linesRead("Служба: остановлена", "API службы: недоступен")) << line(0) << "\n" << line(1);
  EXPECT_EQ(level(0), 3);
  EXPECT_EQ(level(1), 3);
  EXPECT_TRUE(shell.slot("serviceStartButton")->enabled());
  EXPECT_NE(appLog.text().find("Запуск службы direct elevated result: true"), std::string::npos) << appLog.text();
  EXPECT_NE(appLog.text().find("Остановка службы direct elevated result: true"), std::string::npos) << appLog.text();
  // The page says so in the user's words.
  EXPECT_EQ(text("serviceActionStatusLabel"), "Остановка службы: выполнено");
  EXPECT_NE(appLog.text().find("Запуск службы: выполнено"), std::string::npos) << appLog.text();
}

// The service stopped from outside while the window is open: the poller's next passes must not
// go on showing the running service that the API last reported.
TEST_F(GUIStatusE2ETest, AServiceStoppedFromOutsideIsShownStoppedWithoutAnyClick) {
  std::filesystem::create_directories(programData(""));
  testing::useThisBuildAsTheServiceFile(programData("VardelkinService.exe"));
  ASSERT_NO_FATAL_FAILURE(startService());
  ASSERT_NO_FATAL_FAILURE(openWindowWith(testing::thisBuildsWindowOptions()));
  ASSERT_TRUE(linesRead("Служба: работает", "API службы: доступен")) << line(0) << "\n" << line(1);

  const platform::ProcessOutcome stop =
      runner->run({.program = testing::besideTest("Vardelkin.exe"), .args = {"--stop-service"}, .timeout = 150s});
  ASSERT_EQ(stop.exitCode, 0) << stop.output;
  ASSERT_TRUE(manager->waitForState(kServiceName, kServiceStopped, 60s));
  ASSERT_TRUE(linesRead("Служба: остановлена", "API службы: недоступен")) << line(0) << "\n" << line(1);
  EXPECT_EQ(level(0), 3);
  EXPECT_EQ(level(1), 3);
  EXPECT_TRUE(text("serviceWindowsLabel").starts_with("Служба Windows: остановлена")) << text("serviceWindowsLabel");
}

TEST_F(GUIStatusE2ETest, WithoutAdministratorRightsTheElevatedCopyRunsTheActionOnceAndTakesOver) {
  ASSERT_NO_FATAL_FAILURE(openWindowAsUser("accept"));
  EXPECT_EQ(line(2), "Интерфейс: обычные права");

  click("serviceInstallButton");
  // This window hands over and ends; the shell's runas starts the real executable elevated.
  ASSERT_TRUE(qttest::pumpUntil([&] { return shell.dispatch.guiExiting.load(); }, 60s)) << appLog.text();
  const std::vector<winsim::JournalEntry> runas = runasRequests();
  ASSERT_EQ(runas.size(), 1u);
  EXPECT_EQ(runas[0].args, (std::vector<std::string>{testing::besideTest("Vardelkin.exe"),
                                                     "--elevated-gui --pending-action=install-service"}));
  EXPECT_EQ(runas[0].exitCode, 0);
  EXPECT_NE(
      appLog.text().find("Установка службы требует повышения прав. Перезапускаю GUI с правами администратора; действие "
                         "будет выполнено автоматически."),
      std::string::npos)
      << appLog.text();

  // The elevated copy installs the service at its start, once, and stays as the user's window.
  ASSERT_TRUE(qttest::pumpUntil([&] { return manager->query(kServiceName).has_value(); }, 120s)) << machineGUILog();
  ASSERT_TRUE(qttest::pumpUntil(
      [&] { return machineGUILog().find("Pending elevated action install-service result: true") != std::string::npos; },
      60s))
      << machineGUILog();
  const std::string elevatedLog = machineGUILog();
  EXPECT_NE(elevatedLog.find("Автовыполнение elevated action: install-service"), std::string::npos) << elevatedLog;
  // It was started for that action: it asks for no control check of the service it installs.
  EXPECT_NE(elevatedLog.find("Контрольная проверка при запуске пропущена: окно открыто для действия со службой"),
            std::string::npos)
      << elevatedLog;
  EXPECT_EQ(elevatedLog.find("Требуется контрольная проверка"), std::string::npos) << elevatedLog;
  EXPECT_EQ(elevatedLog.find("Pending elevated action install-service result: true"),
            elevatedLog.rfind("Pending elevated action install-service result: true"));
  EXPECT_EQ(elevatedCopies().size(), 1u);
  EXPECT_TRUE(testing::fileExists(programData("VardelkinService.exe")));
}

TEST_F(GUIStatusE2ETest, ARefusedElevationLeavesTheMachineAndTheWindowAsTheyWere) {
  ASSERT_NO_FATAL_FAILURE(openWindowAsUser("refuse"));

  click("serviceInstallButton");
  ASSERT_TRUE(qttest::pumpUntil(
      [&] {
        return appLog.text().find("Повышение прав не выполнено или отменено пользователем.") != std::string::npos;
      },
      60s))
      << appLog.text();
  ASSERT_EQ(runasRequests().size(), 1u);
  EXPECT_EQ(runasRequests()[0].exitCode, 1223);
  EXPECT_FALSE(shell.dispatch.guiExiting.load());
  EXPECT_TRUE(elevatedCopies().empty());
  EXPECT_FALSE(manager->query(kServiceName));
  EXPECT_FALSE(testing::fileExists(programData("VardelkinService.exe")));
  // The refusal is followed by a probing pass, and the install button comes back.
  ASSERT_TRUE(qttest::pumpUntil([&] { return shell.slot("serviceInstallButton")->enabled(); }, 60s));
  EXPECT_TRUE(line(0).starts_with("Служба: не установлена")) << line(0);
}

}  // namespace
}  // namespace vk::gui
