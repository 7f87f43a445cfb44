// The real service's API under hostile load over real sockets: clients that pipeline requests
// and never read their replies, and storms of large configuration bodies against a service
// whose address space is limited.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "e2e/real_service_fixture.h"
#include "service/api_http.h"
#include "support/api_flood.h"
#include "support/api_test_support.h"
#include "support/eventually.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// One line's value of /proc/<pid>/status, blanks before it removed; "" when absent.
std::string procStatusText(int pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key + ":")) return line.substr(line.find_first_not_of(" \t", key.size() + 1));
  }
  return "";
}

// A figure of it in KiB; -1 when absent.
long procStatusKiB(int pid, const std::string& key) {
  const std::string text = procStatusText(pid, key);
  return text.empty() ? -1 : std::stol(text);
}

// Every thread of the process on the first core it may use; the threads it makes later
// inherit that.
bool onOneCore(int pid) {
  cpu_set_t allowed;
  if (::sched_getaffinity(pid, sizeof allowed, &allowed) != 0) return false;
  std::size_t first = 0;
  while (first < static_cast<std::size_t>(CPU_SETSIZE) && !CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  std::error_code ec;
  bool all = true;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    all = ::sched_setaffinity(std::stoi(task.path().filename().string()), sizeof one, &one) == 0 && all;
  }
  return all && !ec;
}

class ServiceAPIPressureE2ETest : public testing::RealServiceTest {
 protected:
  void SetUp() override {
    RealServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    startService();
    if (HasFatalFailure()) return;
    auto record = manager->query(testing::kServiceNameE2E);
    ASSERT_TRUE(record);
    pid = static_cast<int>(record->status.pid);
  }
  // Running, not ended and waiting to be reaped.
  bool serviceAlive() const {
    const std::string state = procStatusText(pid, "State");
    return !state.empty() && !state.starts_with("Z") && !state.starts_with("X");
  }
  // A request as the GUI sends it, with time for a loaded machine but none to wait for room.
  Result<platform::HTTPResponse> quick(const std::string& path) {
    platform::HTTPRequest r{.url = serviceAPIBaseURL() + path, .timeout = testing::kStatusPollUnderPressure};
    return http->send(r);
  }
  int pid = 0;
};

TEST_F(ServiceAPIPressureE2ETest, ClientsThatNeverReadTheirRepliesCannotLockOthersOut) {
  const auto port = static_cast<std::uint16_t>(kServiceAPIPort);
  const std::string pipelined = testing::pipelinedPings(port, 2000);
  // More such clients than the server keeps connections.
  std::vector<std::unique_ptr<testing::StalledReader>> stalled;
  for (int i = 0; i < 300; ++i) stalled.push_back(std::make_unique<testing::StalledReader>(port, pipelined));
  ASSERT_TRUE(testing::waitUntilRepliesBackUp(port, 200, 60s)) << "the clients' replies never backed up";

  // While they stay, every status poll is answered in time, until the server has given up on
  // every reply they left unread and let go of it.
  int polls = 0;
  int backedUp = 0;
  const auto end = std::chrono::steady_clock::now() + 60s;
  do {
    for (const char* path : {"/status", "/ping"}) {
      auto reply = quick(path);
      ASSERT_TRUE(reply) << path << " after " << polls << " polls: " << reply.error().message();
      ASSERT_EQ(reply->status, 200) << path;
    }
    ++polls;
    std::this_thread::sleep_for(100ms);
  } while ((backedUp = testing::serverSocketQueues(port).holding) > 0 && std::chrono::steady_clock::now() < end);
  EXPECT_EQ(backedUp, 0) << "unread replies still held after " << polls << " polls";
  EXPECT_TRUE(serviceAlive());
}

// Clients that send request after request on more connections than the server keeps: the
// room the newcomers need is taken from them, never from the window's status poll.
TEST_F(ServiceAPIPressureE2ETest, TheStatusPollGetsThroughBesideAFloodOfClients) {
  // The service on one core, as on a loaded machine: a request waits its turn for long.
  ASSERT_TRUE(onOneCore(pid));
  const auto port = static_cast<std::uint16_t>(kServiceAPIPort);
  testing::APIFlood flood(port, 300, {"/ping", "/status"}, testing::APIFlood::Connections::kept);
  // Until the flood holds all the server keeps: its connections are being cut off for room.
  ASSERT_TRUE(testing::eventually([&] { return flood.cutOff() >= 100 && flood.replies() >= 1000; }, 60s, 10ms))
      << flood.cutOff() << " cut off, " << flood.replies() << " replies";
  const std::uint64_t before = flood.replies();
  const std::vector<std::string> failed = testing::probeStatusPoll(port, 150, testing::kStatusPollUnderPressure, 5);
  EXPECT_EQ(failed, std::vector<std::string>{}) << failed.size() << " of 150 probes failed";
  EXPECT_GT(flood.replies(), before) << "the flood stopped while the probes ran";
  EXPECT_TRUE(serviceAlive());
}

// Clients that open a connection per request and ask for it to be closed after the reply, more
// of them than the server keeps connections, against an endpoint the server counts among the
// handlers it limits, some sending their requests late: every fresh connection, the window's
// status poll and theirs, is read and gets a status line (its reply, or 503 while the server is
// busy), never a close without one.
TEST_F(ServiceAPIPressureE2ETest, EveryFreshConnectionGetsAStatusLineBesideAFloodOfClosingClients) {
  ASSERT_TRUE(onOneCore(pid));
  const auto port = static_cast<std::uint16_t>(kServiceAPIPort);
  const auto closing = testing::APIFlood::Connections::closedByServer;
  testing::APIFlood flood(port, 300, {"/dns-proxy/status"}, closing);
  testing::APIFlood late(port, 100, {"/dns-proxy/status"}, closing, 100ms);
  ASSERT_TRUE(testing::eventually([&] { return flood.replies() >= 1000 && late.replies() >= 200; }, 60s, 10ms))
      << flood.replies() << " and " << late.replies() << " replies";
  const std::uint64_t before = flood.replies() + late.replies();
  const std::vector<std::string> failed = testing::probesWithoutAStatusLine(port, 20, 50ms, 30s);
  EXPECT_EQ(failed, std::vector<std::string>{}) << failed.size() << " of 40 probes got no status line";
  EXPECT_GT(flood.replies() + late.replies(), before) << "the flood stopped while the probes ran";
  EXPECT_EQ(flood.closedUnanswered(), 0u) << "of " << flood.replies() << " replies";
  EXPECT_EQ(late.closedUnanswered(), 0u) << "of " << late.replies() << " replies";
  EXPECT_TRUE(serviceAlive());
}

// A configuration of `rules` domain rules of the form "rule-000001.<padding>example.com";
// `complete` false leaves off the closing brace, so the whole list is parsed before the body
// is refused.
std::string configBody(int rules, const std::string& padding, bool complete) {
  std::string body = "{\"gateway\":\"127.0.0.9\",\"domain_suffixes\":[";
  body.reserve(static_cast<std::size_t>(rules) * (padding.size() + 28) + 64);
  char number[16];
  for (int i = 0; i < rules; ++i) {
    std::snprintf(number, sizeof number, "%06d", i);
    body += (i ? ",\"rule-" : "\"rule-") + std::string(number) + "." + padding + "example.com\"";
  }
  body += "]";
  if (complete) body += "}";
  return body;
}

TEST_F(ServiceAPIPressureE2ETest, LargeBodyStormUnderAnAddressSpaceLimitLeavesTheServiceAndItsConfiguration) {
  ASSERT_EQ(call("POST", "/ping")["pong"], true);
  writeConfig(json{{"gateway", "127.0.0.5"}, {"domain_suffixes", json::array({"kept.example"})}});
  const std::string configBefore = testing::readFile(programData("config.json"));

  const long idleSize = procStatusKiB(pid, "VmSize");
  const long idlePeak = procStatusKiB(pid, "VmHWM");
  ASSERT_GT(idleSize, 0);
  // Room for a few whole configurations being decoded at once, far from room for all of them.
  const rlim_t limit = static_cast<rlim_t>(idleSize) * 1024 + (rlim_t{1536} << 20);
  const rlimit addressSpace{limit, limit};
  ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &addressSpace, nullptr), 0) << std::strerror(errno);

  constexpr int kRules = 600'000;
  const std::string refused = configBody(kRules, "", false);
  ASSERT_LT(refused.size(), kMaxConfigBytes);
  std::atomic<int> decoded{0}, busy{0};
  std::vector<std::future<std::string>> storm;
  for (int i = 0; i < 24; ++i) {
    storm.push_back(std::async(std::launch::async, [&]() -> std::string {
      auto client = platform::makeHTTPClient();
      platform::HTTPRequest r{.method = "POST",
                              .url = serviceAPIBaseURL() + "/config",
                              .headers = {{"Content-Type", "application/json"}},
                              .body = refused,
                              .timeout = 300s};
      auto reply = client->send(r);
      if (!reply) return reply.error().message();
      const json body = json::parse(reply->body, nullptr, false);
      if (reply->status == 400 && body.value("ok", true) == false) {
        ++decoded;
        return "";
      }
      if (reply->status == 503 && body.value("message", "") == kServiceAPIBusyMessage) {
        ++busy;
        return "";
      }
      return std::to_string(reply->status) + " " + reply->body;
    }));
  }
  for (auto& f : storm) EXPECT_EQ(f.get(), "");
  const long stormPeak = procStatusKiB(pid, "VmHWM");
  std::printf("service address space %ld KiB, limited to %ld KiB\n", idleSize, static_cast<long>(limit >> 10));
  std::printf("service peak RSS: %ld KiB before the storm, %ld KiB after it (%d decoded, %d told busy)\n", idlePeak,
              stormPeak, decoded.load(), busy.load());
  ASSERT_TRUE(serviceAlive()) << "the service ended in the storm";
  EXPECT_GE(decoded, 1);

  auto status = quick("/status");
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->status, 200);
  EXPECT_EQ(testing::readFile(programData("config.json")), configBefore);

  // A whole configuration near the size cap still goes through alone: longer rules, so that
  // the file it is saved as (indented) stays within the cap too.
  constexpr int kLongRules = 147'000;
  const std::string padding = std::string(50, 'p') + "." + std::string(30, 'q') + ".";
  platform::HTTPRequest whole{.method = "POST",
                              .url = serviceAPIBaseURL() + "/config",
                              .headers = {{"Content-Type", "application/json"}},
                              .body = configBody(kLongRules, padding, true),
                              .timeout = 300s};
  ASSERT_GT(whole.body.size(), kMaxConfigBytes - (1 << 20));
  auto saved = http->send(whole);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->status, 200) << saved->body.substr(0, 200);
  EXPECT_EQ(readConfig()["domain_suffixes"].size(), static_cast<std::size_t>(kLongRules));
  std::printf("service peak RSS after the whole configuration: %ld KiB\n", procStatusKiB(pid, "VmHWM"));
  EXPECT_TRUE(serviceAlive());
}

}  // namespace
}  // namespace vk
