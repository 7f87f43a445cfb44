// The real service's API under hostile load over real sockets: clients that pipeline requests
// and never read their replies.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "e2e/real_service_fixture.h"
#include "service/api_http.h"
#include "support/api_test_support.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

// One line's value of /proc/<pid>/status, blanks before it removed; "" when absent.
std::string procStatusText(int pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key + ":")) return line.substr(line.find_first_not_of(" \t", key.size() + 1));
  }
  return "";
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
  // A request as the GUI sends it, with the GUI's own time-out for a status poll.
  Result<platform::HTTPResponse> quick(const std::string& path) {
    platform::HTTPRequest r{.url = serviceAPIBaseURL() + path, .timeout = kServiceAPIStatusTimeout};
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

}  // namespace
}  // namespace vk
