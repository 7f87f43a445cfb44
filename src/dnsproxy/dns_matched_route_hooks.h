// The query handler's two route hooks over the proxy's routes: the reconcile of a matched
// answer and the readiness proof before each attempt of a matched query. Both do on the I/O
// thread only what needs no waiting (route look-ups); their blocking work runs on the route
// workers and is only awaited.
#pragma once

#include <atomic>
#include <optional>

#include "dnsproxy/dns_domain_reconcile.h"
#include "dnsproxy/dns_proxy_routes.h"
#include "dnsproxy/dns_query_handler.h"
#include "dnsproxy/dns_route_workers.h"
#include "dnsproxy/gateway_safety.h"

namespace vk {

DNSDomainReconcileFn makeDNSDomainReconciler(DNSDomainReconciler& reconciler, DNSRouteWorkers& workers);

// Fails with "VPN недоступен или служба останавливается" while the service stops or the
// fail-safe blocks the gateway; otherwise the verdict on the route to the match DNS server.
Status matchedQueryReadiness(DNSProxyRoutes& routes, const ServiceGatewaySafety* safety,
                             const std::atomic<int>& serviceStopping, const VeskConfig& config);

// The same verdict when it needs no waiting (the gateway refused, or its fresh probe result
// and the route both in place); none when a probe, a route fix or a busy lock stands between.
std::optional<Status> matchedQueryReadinessWithoutWaiting(DNSProxyRoutes& routes, const ServiceGatewaySafety* safety,
                                                          const std::atomic<int>& serviceStopping,
                                                          const VeskConfig& config);

DNSMatchedReadinessFn makeDNSMatchedReadiness(DNSProxyRoutes& routes, const ServiceGatewaySafety* safety,
                                              const std::atomic<int>& serviceStopping, DNSRouteWorkers& workers);

}  // namespace vk
