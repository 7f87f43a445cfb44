/*
 * Answers the gateway questions of the start, the recovery check and the API by passing them to
 * the one ServiceGatewaySafety in the root's proxy graph. It keeps no state of its own, so all
 * callers see the same probe results and the same fence.
 */
#include "service/service_gateway_guard.h"

#include "dnsproxy/dns_proxy_graph.h"
#include "service/service_root.h"

namespace vk {

ServiceGatewaySafety& ServiceGatewayGuard::safety() { return root_.dnsProxy().serviceGatewaySafety; }

bool ServiceGatewayGuard::ping(const std::string& gateway) {
  // A maximum age of zero leaves no room for a remembered result.
  return safety().serviceGatewayAvailable(gateway, std::chrono::nanoseconds::zero());
}

bool ServiceGatewayGuard::updateSafety(const std::string& gateway, bool available) {
  // True means blocked, the opposite sense of the `available` passed in.
  return safety().updateServiceGatewaySafety(gateway, true, available, false).Blocked;
}

bool ServiceGatewayGuard::safetyAllows(const std::string& gateway) {
  return safety().serviceGatewaySafetyAllows(gateway);
}

ServiceGatewayProbeState ServiceGatewayGuard::probeState(const std::string& gateway) {
  ServiceGatewayProbeState state;
  const ServiceGatewayProbeRecord probe = safety().serviceGatewayProbeSnapshot(gateway);
  state.checked = probe.known;
  state.available = probe.available;
  state.checkedAt = probe.checkedAt;
  // Read separately from the probe above, so the two halves need not stem from the same moment.
  const serviceGatewaySafetyState fence = safety().serviceGatewaySafetySnapshot(gateway);
  state.failSafe = fence.Blocked;
  // The clock's epoch stands for "not lost"; lostAt is then left at its default.
  if (fence.UnavailableSince != std::chrono::system_clock::time_point{}) state.lostAt = fence.UnavailableSince;
  return state;
}

gatewaySafetyDecision ServiceGatewayGuard::decision(std::chrono::nanoseconds maxAge, const VeskConfig& config) {
  return safety().serviceGatewayDecision(maxAge, config);
}

std::string ServiceGatewayGuard::unavailableMessage(const VeskConfig& config) {
  return vpnGatewayUnavailableMessage(config);
}

std::pair<bool, bool> ServiceGatewayGuard::enforceFailSafe(const gatewaySafetyDecision& decision,
                                                           const VeskConfig& config) {
  return safety().enforceServiceGatewayDNSFailSafe(decision, config);
}

}  // namespace vk
