// The real executable as the service of a fresh simulated machine with a VPN adapter, in a
// network namespace of the test process's own, and its API over real HTTP.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/service_api_client.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "routes/vpn_network.h"
#include "support/beside_test.h"
#include "support/private_network.h"
#include "support/temp_dir.h"
#include "winsim/service_manager.h"
#include "winsim/state.h"

namespace vk::testing {

using namespace std::chrono_literals;

inline constexpr const char* kServiceNameE2E = "VardelkinService";

class RealServiceTest : public ::testing::Test {
 protected:
  using json = nlohmann::ordered_json;

  static void SetUpTestSuite() { privateNetwork = enterPrivateNetwork(); }

  void SetUp() override {
    if (!privateNetwork) GTEST_SKIP() << "needs a network namespace of its own (root)";
    auto m = winsim::Machine::open(dir.file("machine"));
    ASSERT_TRUE(m) << m.error().message();
    machine.emplace(*m);
    manager.emplace(*m);
    ASSERT_TRUE(writeVPNNetwork(*machine));
  }
  // A service left running by a failed test is ended; it is this test's own process. So are
  // stand-in programs of this machine that a fault rule holds (a hung run outlives the service
  // that started it when the service ends before the run's deadline).
  void TearDown() override {
    if (!manager) return;
    auto record = manager->query(kServiceNameE2E);
    if (record && record->status.state != kServiceStopped && record->status.pid > 0) {
      ::kill(static_cast<pid_t>(record->status.pid), SIGKILL);
    }
    endStandInsOf(machine->dir() + "/bin/");
  }

  static void endStandInsOf(const std::string& binFolder) {
    for (pid_t pid : standInsOf(binFolder)) ::kill(pid, SIGKILL);
  }
  // The processes running a stand-in program of a machine, by the program's path.
  static std::vector<pid_t> standInsOf(const std::string& binFolder) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
      std::string program;
      std::getline(cmdline, program, '\0');
      if (program.starts_with(binFolder)) out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
  }

  std::string programData(const std::string& name) const { return machine->dir() + "/C/ProgramData/Vardelkin/" + name; }
  void writeConfig(const json& config) {
    std::filesystem::create_directories(programData(""));
    writeFile(programData("config.json"), config.dump(2));
  }
  json readConfig() { return json::parse(readFile(programData("config.json"))); }
  void startService() {
    auto out = runner->run({.program = besideTest("winsim"),
                            .args = {"service", "create", kServiceNameE2E, besideTest("Vardelkin.exe"), "--service"},
                            .timeout = 60s});
    ASSERT_EQ(out.exitCode, 0) << out.output;
    ASSERT_TRUE(manager->start(kServiceNameE2E));
    auto record = manager->waitForState(kServiceNameE2E, kServiceRunning, 60s);
    ASSERT_TRUE(record) << record.error().message();
  }
  platform::HTTPResponse send(const std::string& method, const std::string& path, std::string body = "") {
    platform::HTTPRequest request{
        .method = method, .url = serviceAPIBaseURL() + path, .body = std::move(body), .timeout = 30s};
    if (method == "POST") request.headers = {{"Content-Type", "application/json"}};
    auto reply = http->send(request);
    EXPECT_TRUE(reply) << method << " " << path << ": " << reply.error().message();
    return reply ? *reply : platform::HTTPResponse{};
  }
  json call(const std::string& method, const std::string& path, int wantStatus = 200) {
    const platform::HTTPResponse reply = send(method, path);
    EXPECT_EQ(reply.status, wantStatus) << method << " " << path << ": " << reply.body;
    return json::parse(reply.body, nullptr, false);
  }

  static inline bool privateNetwork = false;
  TempDir dir;
  ScopedEnv machineEnv{winsim::stateDirEnv, dir.file("machine")};
  std::optional<winsim::Machine> machine;
  std::optional<winsim::ServiceManager> manager;
  std::unique_ptr<platform::ProcessRunner> runner = platform::makeProcessRunner();
  std::unique_ptr<platform::HTTPClient> http = platform::makeHTTPClient();
};

}  // namespace vk::testing
