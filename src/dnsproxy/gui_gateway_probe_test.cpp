#include "dnsproxy/gui_gateway_probe.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(GUIGatewayProbeTest, RemembersTheLastResultPerGateway) {
  std::shared_mutex mu;
  int pings = 0;
  bool answer = true;
  GUIGatewayProbe memory(mu, [&](const std::string& gateway) {
    ++pings;
    EXPECT_EQ(gateway, "127.0.10.1");
    return answer;
  });
  EXPECT_FALSE(memory.gatewayStatusForProbe("127.0.10.1", false));  // never pinged
  EXPECT_EQ(pings, 0);
  EXPECT_TRUE(memory.gatewayStatusForProbe(" 127.0.10.1 ", true));
  answer = false;
  EXPECT_TRUE(memory.gatewayStatusForProbe("127.0.10.1", false));
  EXPECT_FALSE(memory.gatewayStatusForProbe("127.0.10.5", false));
  EXPECT_EQ(pings, 1);
  memory.rememberGatewayStatusForProbe("  ", false);  // ignored
  EXPECT_TRUE(memory.gatewayStatusForProbe("127.0.10.1", false));
  memory.rememberGatewayStatusForProbe("127.0.10.1", false);
  EXPECT_FALSE(memory.gatewayStatusForProbe("127.0.10.1", false));
}

TEST(GUIGatewayProbeTest, ServiceAnswerIsUsableOnlyForThisGatewaysProbe) {
  ServiceAPIStatus status;
  status.Gateway = " 127.0.10.1 ";
  status.GatewayChecked = true;
  status.GatewayAvailable = true;
  EXPECT_EQ(gatewayStatusFromServiceAPI(true, "127.0.10.1", status), std::make_pair(true, true));
  EXPECT_EQ(gatewayStatusFromServiceAPI(false, "127.0.10.1", status), std::make_pair(false, false));
  EXPECT_EQ(gatewayStatusFromServiceAPI(true, "127.0.10.2", status), std::make_pair(false, false));
  status.GatewayChecked = false;
  EXPECT_EQ(gatewayStatusFromServiceAPI(true, "127.0.10.1", status), std::make_pair(false, false));
}

}  // namespace
}  // namespace vk
