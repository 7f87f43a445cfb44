// The host-route work of the proxy's graph, as the start, the stop and the recovery check ask for it.
#pragma once

#include "dnsproxy/route_work_port.h"

namespace vk {

class ServiceRoot;

class ServiceRouteWork final : public RouteWorkPort {
 public:
  explicit ServiceRouteWork(ServiceRoot& root) : root_(root) {}

  void halt() override;
  void resume() override;
  DNSRouteOutcome ensureMatchUpstreamRoute(bool gatewayAvailable, const VeskConfig& config) override;
  Status readinessError(const DNSRouteOutcome& outcome, const VeskConfig& config) override;

 private:
  ServiceRoot& root_;
};

}  // namespace vk
