#include "dnsproxy/dns_matched_route_hooks.h"

namespace vk {
namespace asio = boost::asio;
namespace {

// Plain coroutines rather than capturing lambdas, so everything they use lives in their frame.
// What needs no waiting (the routes already stand) is done on the I/O thread; only the rest
// goes to a worker, since a hand-off costs more than the look-ups themselves.
asio::awaitable<std::vector<std::string>> reconcileOnWorker(DNSDomainReconciler& reconciler, DNSRouteWorkers& workers,
                                                            std::string domain, std::vector<std::string> addresses,
                                                            std::uint32_t minTTL,
                                                            std::shared_ptr<const VeskConfig> config) {
  if (auto quick = reconciler.reconcileWithoutWaiting(domain, addresses, minTTL, *config)) {
    co_return std::move(quick->routeResults);
  }
  // Turn by turn, each a task of its own: between turns the worker is free for the others, and
  // the next turn queues behind whatever came meanwhile. Once the workers are being joined (the
  // proxy's work ends) no further turn is given, or a long answer would hold the join up.
  DNSDomainReconciler::Reconciliation job = reconciler.beginReconciliation(domain, addresses, minTTL);
  while (!workers.joining() &&
         !co_await workers.run([&reconciler, &job, &config] { return reconciler.reconcileTurn(job, *config); })) {
  }
  co_return job.takeResult().routeResults;
}

asio::awaitable<Status> readinessOnWorker(DNSProxyRoutes& routes, const ServiceGatewaySafety* safety,
                                          const std::atomic<int>& serviceStopping, DNSRouteWorkers& workers,
                                          std::shared_ptr<const VeskConfig> config) {
  if (std::optional<Status> ready = matchedQueryReadinessWithoutWaiting(routes, safety, serviceStopping, *config)) {
    co_return std::move(*ready);
  }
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

namespace {

Status gatewayUsable(const ServiceGatewaySafety* safety, const std::atomic<int>& serviceStopping,
                     const VeskConfig& config) {
  if (serviceStopping.load() != 0 || (safety && !safety->serviceGatewaySafetyAllows(normalizedGateway(config)))) {
    return fail("VPN недоступен или служба останавливается");
  }
  return {};
}

}  // namespace

Status matchedQueryReadiness(DNSProxyRoutes& routes, const ServiceGatewaySafety* safety,
                             const std::atomic<int>& serviceStopping, const VeskConfig& config) {
  if (Status usable = gatewayUsable(safety, serviceStopping, config); !usable) return usable;
  return routes.dnsProxyUpstreamReadinessError(routes.ensureDNSProxyMatchUpstreamRoute(config), config);
}

std::optional<Status> matchedQueryReadinessWithoutWaiting(DNSProxyRoutes& routes, const ServiceGatewaySafety* safety,
                                                          const std::atomic<int>& serviceStopping,
                                                          const VeskConfig& config) {
  if (Status usable = gatewayUsable(safety, serviceStopping, config); !usable) return usable;
  std::optional<DNSRouteOutcome> outcome = routes.ensureDNSProxyMatchUpstreamRouteWithoutWaiting(config);
  if (!outcome) return std::nullopt;
  return routes.dnsProxyUpstreamReadinessError(*outcome, config);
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
