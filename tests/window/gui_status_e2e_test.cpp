// The real window against the real service on a fresh simulated machine: the service page's
// buttons install, start and stop the service (the user is an administrator, so each runs in
// this process), and after each step the status lines say what the machine's service manager
// and the service's API say.
#include <gtest/gtest.h>

#include <QPushButton>

#include "core/app_log.h"
#include "core/service_name.h"
#include "e2e/real_service_fixture.h"
#include "gui/qt/gui_shell.h"
#include "gui/qt/gui_test_support.h"
#include "guiviews/gui_window_flows.h"
#include "guiviews/main_window_description.h"
#include "routes/vpn_network.h"

namespace vk::gui {
namespace {

using namespace std::chrono_literals;

class GUIStatusE2ETest : public testing::RealServiceTest {
 protected:
  void SetUp() override {
    RealServiceTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(machine->withState(winsim::Doc::machine, [](nlohmann::ordered_json& d) -> Status {
      d["administrator"] = true;
      return {};
    }));
    qttest::testApplication();
    setAppLogSink([this](const std::string& line) {
      std::lock_guard lock(logMu);
      logLines.push_back(line);
    });
    shell.dispatch.setGUIThread(std::this_thread::get_id());
  }
  void TearDown() override {
    if (shell.flows) shell.flows->stop();
    setAppLogSink(nullptr);
    RealServiceTest::TearDown();
  }

  GUIStartOptions options() {
    GUIStartOptions o;
    o.config = defaultConfig();
    o.config.Gateway = testing::kVPNGateway;
    // The service installed is the real executable, not this test.
    o.installEnv = [] {
      ServiceInstallEnv env = liveServiceInstallEnv();
      env.executablePath = []() -> Result<std::string> { return testing::besideTest("Vardelkin.exe"); };
      return env;
    };
    return o;
  }
  std::string line(int i) const { return text(lampLabelSlot(i)); }
  int level(int i) const {
    UISlot* lamp = shell.slot(lampSlot(i));
    return lamp ? lamp->lampLevel() : -1;
  }
  std::string text(const std::string& slot) const {
    UISlot* s = shell.slot(slot);
    return s ? s->text() : std::string();
  }
  // Waits, with the GUI thread running, until the service line and the API line read so.
  bool linesRead(const std::string& service, const std::string& api, std::chrono::seconds limit = 90s) {
    return qttest::pumpUntil([&] { return line(0).starts_with(service) && line(1).starts_with(api); }, limit);
  }
  void click(const std::string& slot) {
    auto* button = shell.widgets().as<QPushButton>(slot);
    ASSERT_NE(button, nullptr) << slot;
    ASSERT_TRUE(qttest::pumpUntil([&] { return button->isEnabled(); }, 60s)) << slot << " stays disabled";
    button->click();
  }
  std::string logText() {
    std::lock_guard lock(logMu);
    std::string all;
    for (const std::string& l : logLines) all += l + "\n";
    return all;
  }

  std::mutex logMu;
  std::vector<std::string> logLines;
  GUIShell shell;
};

TEST_F(GUIStatusE2ETest, TheServicePageInstallsStartsAndStopsTheServiceAndTheLinesFollowTheMachine) {
  auto created = shell.createGUI(options());
  ASSERT_TRUE(created) << created.error().message();

  // A fresh machine: no service, no API; the interface runs with administrator rights.
  ASSERT_TRUE(linesRead("Служба: не установлена", "API службы: недоступен")) << line(0) << "\n" << line(1);
  EXPECT_EQ(level(0), 3);
  EXPECT_EQ(line(2), "Интерфейс: права администратора");
  EXPECT_FALSE(manager->query(kServiceName));

  // Install: the service exists in the manager and starts automatically with the machine; the
  // window then starts it with its own button.
  click("serviceInstallButton");
  ASSERT_TRUE(qttest::pumpUntil([&] { return manager->query(kServiceName).has_value(); }, 120s)) << logText();
  click("serviceStartButton");
  auto running = manager->waitForState(kServiceName, kServiceRunning, 120s);
  ASSERT_TRUE(running) << running.error().message() << "\n" << logText();
  const std::int64_t pid = running->status.pid;
  ASSERT_TRUE(linesRead("Служба: работает", "API службы: доступен")) << line(0) << "\n" << line(1) << "\n" << logText();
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

  // Stop: the manager says stopped, the API no longer answers, and the window says so.
  click("serviceStopButton");
  auto stopped = manager->waitForState(kServiceName, kServiceStopped, 150s);
  ASSERT_TRUE(stopped) << stopped.error().message() << "\n" << logText();
  ASSERT_TRUE(linesRead("Служба: остановлена", "API службы: недоступен")) << line(0) << "\n" << line(1);
  EXPECT_EQ(level(0), 3);
  EXPECT_EQ(level(1), 3);
  EXPECT_TRUE(shell.slot("serviceStartButton")->enabled());
  EXPECT_NE(logText().find("Запуск службы direct elevated result: true"), std::string::npos) << logText();
  EXPECT_NE(logText().find("Остановка службы direct elevated result: true"), std::string::npos) << logText();
}

}  // namespace
}  // namespace vk::gui
