#include "dnsproxy/dns_matched_route_hooks.h"

namespace vk {
namespace asio = boost::asio;
namespace {

// Plain coroutines rather than capturing lambdas, so everything they use lives in their frame.
asio::awaitable<std::vector<std::string>> reconcileOnWorker(DNSDomainReconciler& reconciler, DNSRouteWorkers& workers,
                                                            std::string domain, std::vector<std::string> addresses,
                                                            std::uint32_t minTTL,
                                                            std::shared_ptr<const VeskConfig> config) {
  co_return co_await workers.run([&reconciler, &domain, &addresses, minTTL, &config] {
    return reconciler.reconcileDNSDomainCache(domain, addresses, minTTL, *config).routeResults;
  });
}

asio::awaitable<Status> readinessOnWorker(DNSProxyRoutes& routes, const ServiceGatewaySafety* safety,
                                          const std::atomic<int>& serviceStopping, DNSRouteWorkers& workers,
                                          std::shared_ptr<const VeskConfig> config) {
  co_return co_await workers.run([&routes, safety, &serviceStopping, &config] {
    return matchedQueryReadiness(routes, safety, serviceStopping, *config);
  });
}

}  // namespace

DNSDomainReconcileFn makeDNSDomainReconciler(DNSDomainReconciler& reconciler, DNSRouteWorkers& workers) {
  return [&reconciler, &workers](std::string domain, std::vector<std::string> addresses, std::uint32_t minTTL,
                                 std::shared_ptr<const VeskConfig> config) {
    return reconcileOnWorker(reconciler, workers, std::move(domain), std::move(addresses), minTTL, std::move(config));
  };
}

Status matchedQueryReadiness(DNSProxyRoutes& routes, const ServiceGatewaySafety* safety,
                             const std::atomic<int>& serviceStopping, const VeskConfig& config) {
  const std::string gateway = normalizedGateway(config);
  if (serviceStopping.load() != 0 || (safety && !safety->serviceGatewaySafetyAllows(gateway))) {
    return fail("VPN недоступен или служба останавливается");
  }
  return routes.dnsProxyUpstreamReadinessError(routes.ensureDNSProxyMatchUpstreamRoute(config), config);
}

DNSMatchedReadinessFn makeDNSMatchedReadiness(DNSProxyRoutes& routes, const ServiceGatewaySafety* safety,
                                              const std::atomic<int>& serviceStopping, DNSRouteWorkers& workers) {
  return
      [&routes, safety, &serviceStopping, &workers](std::shared_ptr<const VeskConfig> config) -> DNSReadinessCheckFn {
        return [&routes, safety, &serviceStopping, &workers, config] {
          return readinessOnWorker(routes, safety, serviceStopping, workers, config);
        };
      };
}

}  // namespace vk
