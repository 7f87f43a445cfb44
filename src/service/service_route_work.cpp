/*
 * Passes the route requests of the port on to the DNS proxy graph reached through the service
 * root. The graph is asked for on each call and its answers are returned unchanged; the root must
 * outlive this object.
 */
#include "service/service_route_work.h"

#include "dnsproxy/dns_proxy_graph.h"
#include "service/service_root.h"

namespace vk {

void ServiceRouteWork::halt() { root_.dnsProxy().dnsProxyRoutes.haltRouteWork(); }

void ServiceRouteWork::resume() { root_.dnsProxy().dnsProxyRoutes.resumeRouteWork(); }

DNSRouteOutcome ServiceRouteWork::ensureMatchUpstreamRoute(bool gatewayAvailable, const VeskConfig& config) {
  return root_.dnsProxy().dnsProxyRoutes.ensureDNSProxyMatchUpstreamRouteWithGateway(gatewayAvailable, config);
}

Status ServiceRouteWork::readinessError(const DNSRouteOutcome& outcome, const VeskConfig& config) {
  return root_.dnsProxy().dnsProxyRoutes.dnsProxyUpstreamReadinessError(outcome, config);
}

}  // namespace vk
