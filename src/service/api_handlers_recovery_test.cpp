#include <gtest/gtest.h>

#include <mutex>

#include "service/api_handlers.h"
#include "support/api_test_support.h"

namespace vk {
namespace {

class RecoveryStatusAPITest : public testing::APIServerFixture {
 protected:
  RecoveryStatusAPITest() {
    ctx.lastServiceRecoveryStatus = [] { return JSON{{"ok", true}, {"reason", "watchdog"}}; };
    ctx.serviceRecoveryCheck = [this](const std::string& reason) {
      std::lock_guard lock(mu);
      reasons_.push_back(reason);
      return JSON{{"ok", false}, {"reason", reason}, {"errors", {"порт 53 занят"}}};
    };
  }
  std::vector<std::string> reasons() {
    std::lock_guard lock(mu);
    return reasons_;
  }
  std::mutex mu;
  std::vector<std::string> reasons_;
};

TEST_F(RecoveryStatusAPITest, GetAnswersTheLastResultAndPostRunsAManualCheck) {
  start();
  auto r = get("/recovery/status");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(bodyJSON(r), (JSON{{"ok", true}, {"reason", "watchdog"}}));
  EXPECT_TRUE(reasons().empty());

  r = postJSON("/recovery/status", "{}");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(bodyJSON(r), (JSON{{"ok", false}, {"reason", "manual_api"}, {"errors", {"порт 53 занят"}}}));
  EXPECT_EQ(reasons(), std::vector<std::string>{"manual_api"});

  r = request("DELETE", "/recovery/status");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(bodyJSON(r)["message"], "method not allowed");
  EXPECT_EQ(reasons().size(), 1u);
}

}  // namespace
}  // namespace vk
