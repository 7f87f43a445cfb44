// The system-DNS endpoints, the diagnostics report and the DNS cache flush of the real service on
// a simulated machine, in a network of the test's own so the API's fixed port is free.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/real_service_fixture.h"
#include "winsim/journal.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

class SystemDNSAPIE2ETest : public testing::RealServiceTest {
 protected:
  void SetUp() override {
    RealServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    startService();
  }
  // The status and the body of one request, as the program's own client sends it.
  std::pair<int, json> request(const std::string& method, const std::string& path, std::string body = {}) {
    platform::HTTPRequest r{.method = method, .url = serviceAPIBaseURL() + path, .timeout = 60s};
    if (method == "POST") r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    auto reply = http->send(r);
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
};

TEST_F(SystemDNSAPIE2ETest, TheServiceAnswersTheSystemDNSRows) {
  auto [status, dns] = request("GET", "/dns/status");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(dns["operation"], "dns_status");
  EXPECT_EQ(dns["restore_pending"], false);

  EXPECT_EQ(request("GET", "/dns/backup/recovery").first, 200);
  EXPECT_EQ(request("GET", "/dns-proxy/conflicts").second["has_conflict"], false);
  EXPECT_EQ(request("POST", "/dns/restore").first, 200);

  // The proxy is stopped: the flush still runs and the domain cache's re-check is scheduled.
  auto [flushStatus, flushed] = request("POST", "/dns/cache/flush", "{}");
  EXPECT_EQ(flushStatus, 200);
  EXPECT_EQ(flushed["domain_cache_recheck_scheduled"], true);
  EXPECT_EQ(runsOf("ipconfig.exe", {"/flushdns"}), 1);

  auto [queued, job] = request("POST", "/diagnostics/report?recovery=0");
  EXPECT_EQ(queued, 202);
  const std::uint64_t generation = job["generation"];
  EXPECT_EQ(generation, 1u);
  json report;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  do {
    report = request("GET", "/diagnostics/report").second;
    if (report["generation"] == generation && report["collecting"] == false) break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(report["stage"], "Завершено");
  EXPECT_EQ(report["dns"]["operation"], "diagnostics_dns_status");
  EXPECT_TRUE(report["errors"].is_array());
  ASSERT_TRUE(manager->stop(testing::kServiceNameE2E));
}

}  // namespace
}  // namespace vk
