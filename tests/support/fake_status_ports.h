// The status panel and the gateway check as the flows' tests hold them: each records what it was
// asked and answers from fields the test sets.
#pragma once

#include <string>
#include <vector>

#include "guiviews/status/gateway_check_port.h"
#include "guiviews/status/service_status_port.h"

namespace vk::testing {

class FakeServiceStatus : public ServiceStatusPort {
 public:
  void requestStatusRefresh(bool probe) override { refreshes.push_back(probe); }
  void showActionProxyStatus(const ServiceDNSProxyStatus& status) override { shownProxy.push_back(status); }

  // The refreshes asked for, probing or not.
  std::vector<bool> refreshes;
  // What the actions handed to the lamps from their replies.
  std::vector<ServiceDNSProxyStatus> shownProxy;
};

class FakeGatewayCheck : public GatewayCheckPort {
 public:
  bool checkGatewayQuiet(const std::string& gateway) override {
    pinged.push_back(gateway);
    return gatewayAnswers;
  }

  std::vector<std::string> pinged;
  bool gatewayAnswers = true;
};

}  // namespace vk::testing
