// What the proxy's start and stop and the recovery check ask of the proxy's host-route work: its
// halt and resume, and the route to the match DNS server with the readiness verdict on it. The
// service implements it once over the proxy's routes; tests hold a fake.
#pragma once

#include "base/result.h"
#include "core/config.h"
#include "dnsproxy/dns_routes.h"

namespace vk {

class RouteWorkPort {
 public:
  virtual ~RouteWorkPort() = default;

  // Halted by a stop (waiting for the route.exe runs under way), resumed by a start.
  virtual void halt() = 0;
  virtual void resume() = 0;
  virtual DNSRouteOutcome ensureMatchUpstreamRoute(bool gatewayAvailable, const VeskConfig& config) = 0;
  virtual Status readinessError(const DNSRouteOutcome& outcome, const VeskConfig& config) = 0;
};

}  // namespace vk
