// A service host port whose every step does nothing: the configuration is the default record,
// no API server runs and no network is watched. Tests derive from it for the steps they watch.
#pragma once

#include <string>

#include "service/service_host.h"

namespace vk::testing {

class QuietServiceHost : public ServiceHostPort {
 public:
  LegacyPolicyRetirement retireLegacyDNSConflictPolicy() override { return {}; }
  VeskConfig loadServiceConfig() override { return VeskConfig{}; }
  StopFn startServiceAPIServer() override { return {}; }
  void serviceStartupDNSRecovery(const VeskConfig&) override {}
  void ensureAppRoutesLoaded() override {}
  void scheduleServiceRecovery(const std::string&) override {}
  void scheduleServiceGatewaySafetyCheck() override {}
  StopFn watchDNSNetworkChanges(SignalFn) override { return {}; }
  ServiceHeartbeatValues lastServiceRecoveryStatus() override { return {}; }
  void clearServiceRecoveryQueued() override {}
  void stopServiceAppAutoRoute() override {}
  void stopServiceDNSProxyWithRestore() override {}
};

}  // namespace vk::testing
