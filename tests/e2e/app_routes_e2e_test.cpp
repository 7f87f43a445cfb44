// The /apps endpoints over real HTTP against the real service of a simulated machine: the
// journal is loaded before the service reports running, routes go through the route.exe
// stand-in, and the worker's switches reach the machine-wide configuration.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "approuting/app_records.h"
#include "approuting/app_records_json.h"
#include "core/service_api_client.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "routes/vpn_network.h"
#include "support/private_network.h"
#include "support/temp_dir.h"
#include "winsim/journal.h"
#include "winsim/process_table.h"
#include "winsim/service_manager.h"
#include "winsim/state.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using Args = std::vector<std::string>;

constexpr const char* kName = "VardelkinService";

std::string besideTest(const std::string& name) {
  auto self = platform::executablePath();
  EXPECT_TRUE(self);
  return platform::fromFsPath(platform::toFsPath(*self).parent_path() / name);
}

class AppRoutesE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { privateNetwork = testing::enterPrivateNetwork(); }

  void SetUp() override {
    if (!privateNetwork) GTEST_SKIP() << "needs a network namespace of its own (root)";
    auto m = winsim::Machine::open(dir.file("machine"));
    ASSERT_TRUE(m) << m.error().message();
    machine.emplace(*m);
    manager.emplace(*m);
    ASSERT_TRUE(testing::writeVPNNetwork(*machine));
    ASSERT_TRUE(winsim::setSimProcesses(
        *machine, {{4100, "app.exe", R"(C:\Apps\app.exe)"}, {4200, "other.exe", R"(C:\Other\other.exe)"}}));
    ASSERT_TRUE(winsim::setSimTCPRows(*machine, {{5, "127.0.10.2", 50000, "203.0.113.10", 443, 4100},
                                                 {5, "127.0.10.2", 50001, "192.168.1.10", 445, 4100},
                                                 {5, "127.0.10.2", 50002, "198.51.100.7", 443, 4200}}));
  }
  void TearDown() override {
    if (!manager) return;
    auto record = manager->query(kName);
    if (record && record->status.state != kServiceStopped && record->status.pid > 0) {
      ::kill(static_cast<pid_t>(record->status.pid), SIGKILL);
    }
  }

  std::string programData(const std::string& name) const { return machine->dir() + "/C/ProgramData/Vardelkin/" + name; }
  void writeConfig(const json& config) {
    std::filesystem::create_directories(programData(""));
    testing::writeFile(programData("config.json"), config.dump(2));
  }
  json readConfig() { return json::parse(testing::readFile(programData("config.json"))); }
  void startService() {
    auto out = runner->run({.program = besideTest("winsim"),
                            .args = {"service", "create", kName, besideTest("Vardelkin.exe"), "--service"},
                            .timeout = 60s});
    ASSERT_EQ(out.exitCode, 0) << out.output;
    ASSERT_TRUE(manager->start(kName));
    auto record = manager->waitForState(kName, kServiceRunning, 60s);
    ASSERT_TRUE(record) << record.error().message();
  }
  json call(const std::string& method, const std::string& path, int wantStatus = 200) {
    platform::HTTPRequest request{.method = method, .url = serviceAPIBaseURL() + path, .timeout = 30s};
    if (method == "POST") request.headers = {{"Content-Type", "application/json"}};
    auto reply = http->send(request);
    EXPECT_TRUE(reply) << method << " " << path << ": " << reply.error().message();
    if (!reply) return json();
    EXPECT_EQ(reply->status, wantStatus) << method << " " << path << ": " << reply->body;
    return json::parse(reply->body, nullptr, false);
  }
  bool serviceLogHas(const std::string& message) {
    return testing::readFile(programData("service.log")).find("] " + message + "\r\n") != std::string::npos;
  }
  std::vector<Args> routeRuns() {
    std::vector<Args> out;
    auto entries = winsim::readJournal(*machine);
    EXPECT_TRUE(entries);
    if (entries) {
      for (const auto& e : *entries) {
        if (e.program == "route.exe") out.push_back(e.args);
      }
    }
    return out;
  }

  static inline bool privateNetwork = false;
  testing::TempDir dir;
  testing::ScopedEnv machineEnv{winsim::stateDirEnv, dir.file("machine")};
  std::optional<winsim::Machine> machine;
  std::optional<winsim::ServiceManager> manager;
  std::unique_ptr<platform::ProcessRunner> runner = platform::makeProcessRunner();
  std::unique_ptr<platform::HTTPClient> http = platform::makeHTTPClient();
};

TEST_F(AppRoutesE2ETest, EndpointsOverTheRealService) {
  writeConfig({{"gateway", testing::kVPNGateway},
               {"match_dns", "127.0.0.53"},
               {"tracked_apps", {"app.exe"}},
               {"app_route_ttl_minutes", 30}});
  // A route from the service's last run, still due.
  ManagedAppRoute old;
  old.Route = "198.51.100.99/32";
  old.IP = "198.51.100.99";
  old.Gateway = testing::kVPNGateway;
  old.ExpiresAt = std::chrono::system_clock::now() + 10min;
  old.AddCount = 1;
  old.LastResult = "added";
  testing::writeFile(programData("app_routes.json"), json::array({managedAppRouteJSON(old)}).dump(2));
  startService();

  json list = call("GET", "/apps/routes/list");
  EXPECT_EQ(list["count"], 1);
  EXPECT_EQ(list["routes"][0]["route"], "198.51.100.99/32");
  EXPECT_EQ(list["message"], "managed app routes list");

  json connections = call("GET", "/apps/connections");
  EXPECT_EQ(connections["ok"], true);
  EXPECT_EQ(connections["tracked_apps"], 1);
  EXPECT_EQ(connections["matched_processes"], 1);
  EXPECT_EQ(connections["count"], 2);
  EXPECT_EQ(connections["managed_routes"], 1);
  EXPECT_EQ(connections["message"], "native app monitor via IP Helper API");
  EXPECT_EQ(connections["processes"][0]["match_kind"], "exe-name");
  EXPECT_EQ(connections["connections"][1]["remote_address"], "203.0.113.10");
  EXPECT_EQ(connections["connections"][1]["route_candidate"], true);
  const json other = call("GET", "/apps/connections?target=%20other.exe%20");
  EXPECT_EQ(other["processes"][0]["process_name"], "other");
  EXPECT_EQ(call("GET", "/apps/connections?target=")["processes"][0]["process_name"], "app");

  json apply = call("POST", "/apps/routes/apply");
  EXPECT_EQ(apply["ok"], true) << apply.dump();
  EXPECT_EQ(apply["added"], 1);
  EXPECT_EQ(apply["skipped"], 1);
  EXPECT_EQ(apply["managed_routes"], 2);
  EXPECT_EQ(apply["routes"], json::array({"203.0.113.10/32"}));
  EXPECT_EQ(
      routeRuns(),
      (std::vector<Args>{{"ADD", "203.0.113.10", "MASK", "255.255.255.255", testing::kVPNGateway, "METRIC", "1"}}));

  json start = call("POST", "/apps/autoroute/start");
  EXPECT_EQ(start["ok"], true) << start.dump();
  EXPECT_EQ(start["running"], true);
  EXPECT_EQ(readConfig()["app_auto_route_enabled"], true);
  EXPECT_EQ(readConfig()["app_monitor_enabled"], true);
  json status = call("GET", "/apps/autoroute/status");
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["status"]["ok"], true);
  json stop = call("POST", "/apps/autoroute/stop");
  EXPECT_EQ(stop["ok"], true);
  EXPECT_EQ(stop["running"], false);
  EXPECT_EQ(readConfig()["app_auto_route_enabled"], false);
  EXPECT_EQ(readConfig()["app_monitor_enabled"], true);
  // The stop does not wait: the worker may still finish a pass, which would see the route again.
  for (int i = 0; i < 500 && !serviceLogHas("App Auto-route background worker stopped"); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(serviceLogHas("App Auto-route background worker stopped"));

  json cleanup = call("POST", "/apps/routes/cleanup");
  EXPECT_EQ(cleanup["message"], "expired managed routes cleanup");
  EXPECT_EQ(cleanup["count"], 2);
  EXPECT_EQ(cleanup["routes"], json::array());
  json clear = call("POST", "/apps/routes/clear");
  EXPECT_EQ(clear["message"], "managed app routes cleared");
  EXPECT_EQ(clear["cleared"], 1);
  EXPECT_EQ(clear["failed"], 1) << "the old route is not in this machine's table";
  EXPECT_EQ(clear["managed_routes"], 1);

  const json wrong = call("GET", "/apps/routes/apply", 405);
  EXPECT_EQ(wrong["message"], "method not allowed");
  ASSERT_TRUE(manager->stop(kName));
}

}  // namespace
}  // namespace vk
