// What the proxy's start, the recovery check and the API's status ask of the VPN gateway and its
// fail-safe. The service implements it once over the gateway safety of the proxy's graph; tests
// hold a fake.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "core/config.h"
#include "dnsproxy/gateway_safety.h"

namespace vk {

// The last probe of one gateway and the fail-safe state for it, as GET /status shows them.
struct ServiceGatewayProbeState {
  bool checked = false;  // a probe result for this very gateway is held
  bool available = false;
  std::chrono::system_clock::time_point checkedAt{};  // only when checked
  bool failSafe = false;                              // the gateway is blocked
  std::optional<std::chrono::system_clock::time_point> lostAt;
};

class GatewayGuardPort {
 public:
  virtual ~GatewayGuardPort() = default;

  // A fresh ping (no remembered result).
  virtual bool ping(const std::string& gateway) = 0;
  // Feeds the fail-safe with a fresh result (route enabled, no release); true: blocked.
  virtual bool updateSafety(const std::string& gateway, bool available) = 0;
  virtual bool safetyAllows(const std::string& gateway) = 0;
  // What the probe memory and the fail-safe hold for the gateway, without a probe.
  virtual ServiceGatewayProbeState probeState(const std::string& gateway) = 0;
  // Over a probe at most maxAge old.
  virtual gatewaySafetyDecision decision(std::chrono::nanoseconds maxAge, const VeskConfig& config) = 0;
  // "VPN-шлюз %s недоступен; ..." for the configuration.
  virtual std::string unavailableMessage(const VeskConfig& config) = 0;
  // Stops the routing and the proxy and restores: (DNS restored, TCP/IPv6 restored).
  virtual std::pair<bool, bool> enforceFailSafe(const gatewaySafetyDecision& decision, const VeskConfig& config) = 0;
};

}  // namespace vk
