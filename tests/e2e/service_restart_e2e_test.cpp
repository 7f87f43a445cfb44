// The service killed while a program it started still runs, then started again: the program
// holds none of the service's sockets, so the new service takes its ports and the window
// reaches its API at once.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/dns_proxy_e2e_fixture.h"
#include "support/eventually.h"

namespace vk {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The sockets among the process's descriptors ("socket:[…]"); the program's own files (the
// machine's lock, its state) are none of the service's.
std::vector<std::string> socketsHeld(pid_t pid) {
  std::vector<std::string> out;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(entry.path().c_str(), target, sizeof target - 1);
    const std::string text = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
    if (text.starts_with("socket:")) out.push_back(text);
  }
  return out;
}

class ServiceRestartE2ETest : public testing::DNSProxyE2ETest {};

TEST_F(ServiceRestartE2ETest, AServiceKilledWhileItsProgramRunsAnswersAgainAfterItsRestart) {
  // The gateway's ping of the start hangs on for half a minute.
  testing::writeFile(
      machine->dir() + "/faults.json",
      json{{"rules", json::array({{{"program", "ping.exe"}, {"action", "delay"}, {"delay_ms", 30000}}})}}.dump());
  startService();
  EXPECT_EQ(send("POST", "/dns-proxy/start").status, 202);
  std::vector<pid_t> running;
  ASSERT_TRUE(
      testing::eventually([&] { return !(running = standInsOf(machine->dir() + "/bin/")).empty(); }, 60s, 10ms));
  for (pid_t pid : running) EXPECT_EQ(socketsHeld(pid), std::vector<std::string>{}) << "pid " << pid;

  auto record = manager->query(testing::kServiceNameE2E);
  ASSERT_TRUE(record && record->status.pid > 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(record->status.pid), SIGKILL), 0);
  ASSERT_TRUE(manager->waitForState(testing::kServiceNameE2E, kServiceStopped, 60s));
  // The program outlives the service, as it would on Windows.
  ASSERT_FALSE(standInsOf(machine->dir() + "/bin/").empty());

  std::filesystem::remove(machine->dir() + "/faults.json");
  const std::size_t logBefore = testing::readFile(programData("service.log")).size();
  ASSERT_TRUE(manager->start(testing::kServiceNameE2E));
  ASSERT_TRUE(manager->waitForState(testing::kServiceNameE2E, kServiceRunning, 60s));
  const platform::HTTPRequest ping{.url = serviceAPIBaseURL() + "/ping", .timeout = 10s};
  ASSERT_TRUE(testing::eventually(
      [&] {
        auto reply = http->send(ping);
        return reply && reply->status == 200;
      },
      60s, 50ms))
      << testing::readFile(programData("service.log")).substr(logBefore);
  // Port 53 is free for it too: the proxy the restart brings back answers where Windows looks.
  const json started = waitForStatus([](const json& s) { return s["starting"] == false && s["running"] == true; });
  EXPECT_EQ(started["running"], true) << started.dump();
  expectNoDeadProxy();
  EXPECT_EQ(testing::readFile(programData("service.log")).find("Service API error", logBefore), std::string::npos)
      << testing::readFile(programData("service.log")).substr(logBefore);
}

}  // namespace
}  // namespace vk
