/*
 * Checks over HTTP that a GET of the recovery status returns the stored result and runs nothing,
 * while a POST runs one check and returns its record.
 */
#include <gtest/gtest.h>

#include "service/api_handlers.h"
#include "support/api_test_support.h"

namespace vk {
namespace {

class RecoveryStatusAPITest : public testing::APIServerFixture {
 protected:
  RecoveryStatusAPITest() {
    service.last = JSON{{"ok", true}, {"reason", "watchdog"}};
    // A failed check on purpose: the POST still answers 200 and carries the failure in its body.
    service.checkRecord = [](const std::string& reason) {
      return JSON{{"ok", false}, {"reason", reason}, {"errors", {"порт 53 занят"}}};
    };
  }
  std::vector<std::string> reasons() { return service.checked(); }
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

  // The handler itself would treat any method but POST like a GET, so this 405 has to come from
  // the server.
  r = request("DELETE", "/recovery/status");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(bodyJSON(r)["message"], "method not allowed");
  EXPECT_EQ(reasons().size(), 1u);
}

}  // namespace
}  // namespace vk
