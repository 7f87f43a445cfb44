// The real window's applications page against the real service on a simulated machine where a
// program holds a TCP connection to a public address: its executable, chosen in the window's
// file dialog, is tracked; "Запустить авто" switches monitoring and automatic routing on and the
// service routes that address through the VPN gateway with route.exe; the page's reports list
// the connection and the managed route; "Остановить авто" switches the routing off (a stop the
// service cannot record is shown as refused), and
// "Удалить маршруты" takes the route out of the routing table.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QTabWidget>
#include <QTimer>
#include <filesystem>
#include <set>

#include "base/format.h"
#include "e2e/real_service_fixture.h"
#include "support/journal_runs.h"
#include "window/window_e2e_fixture.h"
#include "winsim/process_table.h"

namespace vk::gui {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using Args = std::vector<std::string>;

// The program's public peer: a documentation address that only the simulated routing table
// ever holds; nothing is sent to it.
constexpr const char* kPeer = "203.0.113.10";

class AppsWindowE2ETest : public testing::WindowE2ETest<testing::RealServiceTest> {
 protected:
  void SetUp() override {
    WindowE2ETest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The program as the machine runs it, and its file where the dialog finds it.
    std::filesystem::create_directories(machine->dir() + "/C/Apps");
    testing::writeFile(exeFile(), "MZ");
    ASSERT_TRUE(winsim::setSimProcesses(*machine, {{4100, "app.exe", R"(C:\Apps\app.exe)"}}));
    ASSERT_TRUE(winsim::setSimTCPRows(
        *machine, {{5, "127.0.10.2", 50000, kPeer, 443, 4100}, {5, "127.0.10.2", 50001, "192.168.1.10", 445, 4100}}));
  }
  std::string exeFile() const { return machine->dir() + "/C/Apps/app.exe"; }

  void openWindow() {
    // The service's copy of the program is the program itself: no service-file update is due.
    testing::useThisBuildAsTheServiceFile(programData("VardelkinService.exe"));
    GUIStartOptions o = testing::thisBuildsWindowOptions();
    o.config.MatchDNS = "127.0.0.53";
    openWindowWith(o);
  }
  // Runs a button's action of the page, as its click does.
  void run(const std::string& action) {
    ASSERT_TRUE(qttest::pumpUntil([&] { return idle(); }, 60s));
    ASSERT_TRUE(shell.flows->run(action)) << action;
  }
  // The "Добавить" button's dialog, answered with the program's file as a user picks it.
  void addTheProgramInTheWindow() {
    bool shown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = shell.mainWindow()->findChild<QFileDialog*>();
      if (dialog == nullptr || !dialog->isVisible()) return;
      poll.stop();
      shown = true;
      dialog->selectFile(QString::fromStdString(exeFile()));
      QMetaObject::invokeMethod(dialog, "accept");
    });
    poll.start(5);
    run("appendTrackedExe");
    EXPECT_TRUE(shown);
  }

  std::vector<Args> routeRuns() { return testing::journalRunsOf(*machine, "route.exe"); }
  // The host routes through the VPN gateway as `winsim show` lists the machine's routing table.
  std::set<std::string> gatewayHostRoutesShown() {
    std::set<std::string> out;
    auto shown = runner->run({.program = testing::besideTest("winsim"), .args = {"show"}, .timeout = 30s});
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    const json state = json::parse(shown.output, nullptr, false);
    if (!state.is_object() || !state["network"]["routes"].is_array()) return out;
    for (const json& r : state["network"]["routes"]) {
      if (r.value("prefixLength", 0) == 32 && r.value("nextHop", "") == testing::kVPNGateway) {
        out.insert(r.value("destination", "") + "/32");
      }
    }
    return out;
  }
  bool routed() { return gatewayHostRoutesShown().contains(std::string(kPeer) + "/32"); }

  // With VK_WINDOW_PICTURES set, the applications page as it stands, as a PNG in that folder.
  void savePictureIfAsked(const std::string& name) {
    const std::string folder = picturesFolder();
    if (folder.empty()) return;
    if (UISlot* box = shell.slot("advancedModeCheck")) box->setChecked(true);
    shell.setAdvancedMode(true);
    auto* pages = shell.widgets().widget("advancedSplitter")->findChild<QTabWidget*>();
    ASSERT_NE(pages, nullptr);
    pages->setCurrentIndex(2);
    // Wide enough for the reports' columns.
    shell.mainWindow()->resize(1500, 1000);
    qttest::pumpUntil([] { return false; }, 300ms);  // let the page lay itself out
    saveWindowPicture(folder, name);
  }
};

TEST_F(AppsWindowE2ETest, ATrackedProgramsConnectionIsRoutedViaTheGatewayUntilTheRoutingIsOffAndTheRouteRemoved) {
  writeConfig({{"gateway", testing::kVPNGateway}, {"match_dns", "127.0.0.53"}});
  startService();
  openWindow();

  addTheProgramInTheWindow();
  ASSERT_TRUE(
      qttest::pumpUntil([&] { return idle() && readConfig()["tracked_apps"] == json::array({exeFile()}); }, 60s))
      << readConfig().dump();
  EXPECT_EQ(shell.slot("trackedAppsListBox")->items(), std::vector<std::string>{exeFile()});

  press("appAutoRouteStartButton");
  ASSERT_TRUE(qttest::pumpUntil([&] { return idle() && routed(); }, 60s))
      << ::testing::PrintToString(gatewayHostRoutesShown()) << "\n"
      << shell.log.joined();
  EXPECT_EQ(readConfig()["app_monitor_enabled"], true);
  EXPECT_EQ(readConfig()["app_auto_route_enabled"], true);
  EXPECT_TRUE(shell.slot("appAutoRouteCheck")->checked());
  const Args added = {"ADD", kPeer, "MASK", "255.255.255.255", testing::kVPNGateway, "METRIC", "1"};
  const std::vector<Args> runs = routeRuns();
  EXPECT_NE(std::find(runs.begin(), runs.end(), added), runs.end()) << ::testing::PrintToString(runs);
  EXPECT_EQ(gatewayHostRoutesShown(), std::set<std::string>{std::string(kPeer) + "/32"})
      << "the private peer is never routed";

  // The page's reports list the connection and the route.
  run("refreshAppConnectionsFromGUI");
  ASSERT_TRUE(
      qttest::pumpUntil([&] { return idle() && text("appConnectionsBox").find(kPeer) != std::string::npos; }, 60s))
      << text("appConnectionsBox");
  const std::string connections = text("appConnectionsBox");
  EXPECT_TRUE(connections.starts_with("Мониторинг включён: да · автомаршрутизация: да · работает: да\r\n"))
      << connections;
  EXPECT_NE(connections.find("Найденные процессы:"), std::string::npos) << connections;
  EXPECT_NE(connections.find(R"(C:\Apps\app.exe)"), std::string::npos) << connections;
  // The connection's line: "TCP", the program, its process, the peer and port, its state, and
  // "да" in the route column.
  const std::size_t at = connections.find(sformat("%-22s %-7d ", kPeer, 443));
  ASSERT_NE(at, std::string::npos) << connections;
  const std::size_t begin = connections.rfind("\r\n", at) + 2;
  const std::string line = connections.substr(begin, connections.find("\r\n", at) - begin);
  EXPECT_TRUE(line.starts_with("TCP     ")) << line;
  EXPECT_NE(line.find(" 4100 "), std::string::npos) << line;
  EXPECT_NE(line.find(" да "), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(R"(C:\Apps\app.exe)")) << line;
  run("refreshManagedRoutesFromGUI");
  ASSERT_TRUE(qttest::pumpUntil(
      [&] { return idle() && text("managedRoutesBox").find(std::string(kPeer) + "/32") != std::string::npos; }, 60s))
      << text("managedRoutesBox");
  EXPECT_TRUE(text("managedRoutesBox").starts_with("Управляемых маршрутов: 1 · ")) << text("managedRoutesBox");
  savePictureIfAsked("gui-apps-routed.png");

  // A stop the service cannot record: its worker runs on, and the page says the stop was
  // refused instead of unticking the box.
  const std::string faults = machine->dir() + "/faults.json";
  testing::writeFile(faults, R"({"file_hooks": [{"path_suffix": "ProgramData/Vardelkin/config.json", "op": "rename",
                                                 "action": "fail"}]})");
  press("appAutoRouteStopButton");
  ASSERT_TRUE(qttest::pumpUntil(
      [&] { return idle() && text("appConnectionsBox").starts_with("Автоматическая маршрутизация не остановлена: "); },
      60s))
      << text("appConnectionsBox");
  EXPECT_TRUE(shell.slot("appAutoRouteCheck")->checked());
  EXPECT_TRUE(shell.flows->form().guiConfig().AppAutoRouteEnabled);
  EXPECT_EQ(call("GET", "/apps/autoroute/status")["running"], true);
  EXPECT_EQ(readConfig()["app_auto_route_enabled"], true);
  std::filesystem::remove(faults);

  // Off: the service stores the switch and its worker ends; the route stays until it expires
  // or is removed.
  press("appAutoRouteStopButton");
  ASSERT_TRUE(qttest::pumpUntil([&] { return idle() && !shell.slot("appAutoRouteCheck")->checked(); }, 60s));
  EXPECT_EQ(readConfig()["app_auto_route_enabled"], false);
  EXPECT_FALSE(shell.flows->form().guiConfig().AppAutoRouteEnabled);
  ASSERT_TRUE(qttest::pumpUntil([&] { return call("GET", "/apps/autoroute/status")["running"] == false; }, 30s));
  ASSERT_TRUE(qttest::pumpUntil(
      [&] {
        return testing::readFile(programData("service.log")).find("App Auto-route background worker stopped") !=
               std::string::npos;
      },
      30s));

  run("clearAppRoutesFromGUI");
  ASSERT_TRUE(qttest::pumpUntil([&] { return idle() && !routed(); }, 60s))
      << ::testing::PrintToString(gatewayHostRoutesShown());
  EXPECT_EQ(routeRuns().back(), (Args{"DELETE", kPeer, "MASK", "255.255.255.255", testing::kVPNGateway}));
  ASSERT_TRUE(qttest::pumpUntil(
      [&] { return idle() && text("managedRoutesBox").find("Управляемые маршруты отсутствуют.") != std::string::npos; },
      60s))
      << text("managedRoutesBox");
  EXPECT_TRUE(text("appConnectionsBox").starts_with("Удаление маршрутов: удалено=1, ошибок=0, осталось управляемых=0"))
      << text("appConnectionsBox");
  ASSERT_TRUE(manager->stop(testing::kServiceNameE2E));
}

}  // namespace
}  // namespace vk::gui
