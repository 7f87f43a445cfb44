// The system-DNS endpoints, the diagnostics report and the DNS cache flush of the real service on
// a simulated machine, in a network of the test's own so the API's fixed port is free.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/service_api_client.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "support/private_network.h"
#include "support/temp_dir.h"
#include "winsim/journal.h"
#include "winsim/service_manager.h"
#include "winsim/state.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

constexpr const char* kName = "VardelkinService";

std::string besideTest(const std::string& name) {
  auto self = platform::executablePath();
  EXPECT_TRUE(self);
  return platform::fromFsPath(platform::toFsPath(*self).parent_path() / name);
}

class SystemDNSAPIE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { privateNetwork = testing::enterPrivateNetwork(); }

  void SetUp() override {
    if (!privateNetwork) GTEST_SKIP() << "needs a network namespace of its own (root)";
    auto m = winsim::Machine::open(dir.file("machine"));
    ASSERT_TRUE(m) << m.error().message();
    machine.emplace(*m);
    manager.emplace(*m);
    auto out = runner->run({.program = besideTest("winsim"),
                            .args = {"service", "create", kName, besideTest("Vardelkin.exe"), "--service"},
                            .timeout = 60s});
    ASSERT_EQ(out.exitCode, 0) << out.output;
    ASSERT_TRUE(manager->start(kName));
    auto record = manager->waitForState(kName, kServiceRunning, 60s);
    ASSERT_TRUE(record) << record.error().message();
  }
  void TearDown() override {
    if (!manager) return;
    (void)manager->stop(kName);
    auto record = manager->query(kName);
    if (record && record->status.state != kServiceStopped && record->status.pid > 0) {
      ::kill(static_cast<pid_t>(record->status.pid), SIGKILL);
    }
  }
  std::pair<int, json> call(const std::string& method, const std::string& path, std::string body = {}) {
    platform::HTTPRequest request{.method = method, .url = serviceAPIBaseURL() + path, .timeout = 60s};
    if (method == "POST") request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    auto reply = http->send(request);
    EXPECT_TRUE(reply) << method << " " << path << ": " << reply.error().message();
    if (!reply) return {0, json()};
    return {reply->status, json::parse(reply->body, nullptr, false)};
  }
  int runsOf(const std::string& program, const std::vector<std::string>& args) {
    int n = 0;
    for (const auto& e : winsim::readJournal(*machine).value_or(std::vector<winsim::JournalEntry>{})) {
      if (e.program == program && e.args == args) ++n;
    }
    return n;
  }

  static inline bool privateNetwork = false;
  testing::TempDir dir;
  testing::ScopedEnv machineEnv{winsim::stateDirEnv, dir.file("machine")};
  std::optional<winsim::Machine> machine;
  std::optional<winsim::ServiceManager> manager;
  std::unique_ptr<platform::ProcessRunner> runner = platform::makeProcessRunner();
  std::unique_ptr<platform::HTTPClient> http = platform::makeHTTPClient();
};

TEST_F(SystemDNSAPIE2ETest, TheServiceAnswersTheSystemDNSRows) {
  auto [status, dns] = call("GET", "/dns/status");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(dns["operation"], "dns_status");
  EXPECT_EQ(dns["restore_pending"], false);

  EXPECT_EQ(call("GET", "/dns/backup/recovery").first, 200);
  EXPECT_EQ(call("GET", "/dns-proxy/conflicts").second["has_conflict"], false);
  EXPECT_EQ(call("POST", "/dns/restore").first, 200);

  // The proxy is stopped: the flush still runs and the domain cache's re-check is scheduled.
  auto [flushStatus, flushed] = call("POST", "/dns/cache/flush", "{}");
  EXPECT_EQ(flushStatus, 200);
  EXPECT_EQ(flushed["domain_cache_recheck_scheduled"], true);
  EXPECT_EQ(runsOf("ipconfig.exe", {"/flushdns"}), 1);

  auto [queued, job] = call("POST", "/diagnostics/report?recovery=0");
  EXPECT_EQ(queued, 202);
  const std::uint64_t generation = job["generation"];
  EXPECT_EQ(generation, 1u);
  json report;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  do {
    report = call("GET", "/diagnostics/report").second;
    if (report["generation"] == generation && report["collecting"] == false) break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(report["stage"], "Завершено");
  EXPECT_EQ(report["dns"]["operation"], "diagnostics_dns_status");
  EXPECT_TRUE(report["errors"].is_array());
}

}  // namespace
}  // namespace vk
