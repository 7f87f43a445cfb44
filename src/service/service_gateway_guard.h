// The VPN gateway's probe and fail-safe of the proxy's graph, as the start and the recovery check
// ask for them, and the API's status reads them.
#pragma once

#include "dnsproxy/gateway_guard_port.h"

namespace vk {

class ServiceRoot;

class ServiceGatewayGuard final : public GatewayGuardPort {
 public:
  explicit ServiceGatewayGuard(ServiceRoot& root) : root_(root) {}

  bool ping(const std::string& gateway) override;
  bool updateSafety(const std::string& gateway, bool available) override;
  bool safetyAllows(const std::string& gateway) override;
  ServiceGatewayProbeState probeState(const std::string& gateway) override;
  gatewaySafetyDecision decision(std::chrono::nanoseconds maxAge, const VeskConfig& config) override;
  std::string unavailableMessage(const VeskConfig& config) override;
  std::pair<bool, bool> enforceFailSafe(const gatewaySafetyDecision& decision, const VeskConfig& config) override;

 private:
  ServiceGatewaySafety& safety();
  ServiceRoot& root_;
};

}  // namespace vk
