// POST /apps/autoroute/stop over real HTTP: the stop is recorded in the machine-wide file before
// the worker stops, and a stop the file cannot record is refused with the save's error.
#include <gtest/gtest.h>

#include <filesystem>

#include "approuting/app_routing.h"
#include "core/app_paths.h"
#include "core/config_files.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "support/api_test_support.h"
#include "support/app_routing_fixture.h"
#include "support/fake_vpn_driver_guard.h"

namespace vk {
namespace {

class AutoRouteStopAPITest : public testing::APIServerFixture {
 protected:
  void SetUp() override {
    ctx.appRouting = &routing;
    ctx.serviceOperationMu = &operationMu;
    start();
  }
  void TearDown() override {
    routing.worker().stopServiceAppAutoRoute();
    APIServerFixture::TearDown();
  }

  std::atomic<int> stopping{0};
  std::mutex operationMu;
  testing::FakeVPNDriverGuard vpnDriver;
  AppRouting routing{clock, stopping, testing::quietAppRoutingHooks(), vpnDriver};
};

TEST_F(AutoRouteStopAPITest, AFailedSaveLeavesTheWorkerRunningAndSaysWhy) {
  ASSERT_EQ(bodyJSON(postJSON("/apps/autoroute/start"))["running"], true);
  ASSERT_TRUE(loadServiceConfig().AppAutoRouteEnabled);

  // config.json cannot be replaced while a folder stands in its place.
  const std::string config = platform::joinPath(programDataDir(), "config.json");
  const std::string started = testing::readFile(config);
  std::filesystem::remove(platform::toFsPath(config));
  std::filesystem::create_directories(platform::toFsPath(config) / "x");
  const auto refused = postJSON("/apps/autoroute/stop");
  EXPECT_EQ(refused.status, 200);
  const JSON r = bodyJSON(refused);
  std::vector<std::string> keys;
  for (const auto& [key, value] : r.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"message", "ok", "running", "status"}));
  EXPECT_EQ(r["ok"], false);
  EXPECT_FALSE(r["message"].get<std::string>().empty());
  EXPECT_EQ(r["running"], true);
  EXPECT_TRUE(routing.worker().running());

  std::filesystem::remove_all(platform::toFsPath(config));
  testing::writeFile(config, started);
  const JSON stopped = bodyJSON(postJSON("/apps/autoroute/stop"));
  EXPECT_EQ(stopped["ok"], true);
  EXPECT_EQ(stopped["running"], false);
  EXPECT_FALSE(stopped.contains("message"));
  const VeskConfig saved = loadServiceConfig();
  EXPECT_FALSE(saved.AppAutoRouteEnabled);
  EXPECT_TRUE(saved.AppMonitorEnabled);  // the monitor switch stays as it was
}

}  // namespace
}  // namespace vk
