#include "dnsproxy/dns_proxy_graph.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <utility>

#include "dnsproxy/dns_matched_route_hooks.h"
#include "dnsproxy/dns_proxy_reader.h"
#include "dnsproxy/dns_route_workers.h"
#include "dnsproxy/dns_routes.h"

namespace vk {

namespace {

GatewayFailSafeHooks failSafeHooks(GatewayFailSafeHooks hooks, const std::function<void(const std::string&)>& log) {
  if (!hooks.log) hooks.log = log;
  return hooks;
}

// The proof of a matched query, for the query handler and the validator alike.
DNSMatchedReadinessFn matchedReadiness(const DNSProxyGraphDeps& deps, DNSProxyRoutes& routes,
                                       const ServiceGatewaySafety& safety, DNSRouteWorkers& workers) {
  if (deps.readiness) return deps.readiness;
  return makeDNSMatchedReadiness(routes, &safety, deps.serviceStopping, workers);
}

}  // namespace

DNSProxyGraph::DNSProxyGraph(DNSProxyGraphDeps deps)
    : clock_(deps.clock),
      log_(deps.log),
      routeWorkers_(std::make_unique<DNSRouteWorkers>()),
      activeDNSProxyConfig(clock_),
      dnsProxyRunState(clock_),
      dnsProxyEvents(clock_),
      systemDNSUpstreams(deps.systemDNSUpstreams),
      dnsForwardQueue(clock_),
      dnsDomainIPCache(dnsProxyRunState, clock_),
      serviceGatewaySafety(
          dnsProxyRunState, deps.serviceStopping, clock_,
          [&runner = deps.processRunner](const std::string& gateway) { return checkGatewayQuiet(runner, gateway); },
          failSafeHooks(std::move(deps.gatewayFailSafe), log_)),
      dnsProxyRoutes(dnsProxyRunState, dnsDomainIPCache, activeDNSProxyConfig, clock_,
                     {.routeExe = routeExeRunner(deps.processRunner, kDNSRouteCommandTimeout),
                      .gatewayAvailable =
                          [this](const std::string& gateway, std::chrono::nanoseconds maxAge) {
                            return serviceGatewaySafety.serviceGatewayAvailable(gateway, maxAge);
                          },
                      .gatewayAvailableWithoutWaiting =
                          [this](const std::string& gateway, std::chrono::nanoseconds maxAge) {
                            return serviceGatewaySafety.serviceGatewayAvailableWithoutWaiting(gateway, maxAge);
                          },
                      .systemDNSServer =
                          [this](const std::string& address) {
                            const auto servers = systemDNSUpstreams.threadSystemDNSServers();
                            return std::find(servers->begin(), servers->end(), address) != servers->end();
                          },
                      .log = log_,
                      .ownedRoutesJournal = deps.ownedRoutesJournal}),
      dnsDomainReconciler(dnsDomainIPCache, dnsProxyRoutes),
      forwarder(deps.io, dnsForwardQueue, dnsUpstreamHealth, dnsProxyRunState.riskyDriverMode, clock_, deps.forward),
      queryHandler(
          activeDNSProxyConfig, systemDNSUpstreams, forwarder, dnsProxyEvents,
          {.reconcile = deps.reconcile ? deps.reconcile : makeDNSDomainReconciler(dnsDomainReconciler, *routeWorkers_),
           .readiness = matchedReadiness(deps, dnsProxyRoutes, serviceGatewaySafety, *routeWorkers_),
           .routingStopped = [this] { return dnsProxyRunState.routingStopped(); },
           .log = log_}),
      dnsCacheValidator(
          dnsProxyRunState, dnsDomainIPCache, dnsDomainReconciler, activeDNSProxyConfig, systemDNSUpstreams, &forwarder,
          dnsProxyEvents, clock_,
          {.readiness = matchedReadiness(deps, dnsProxyRoutes, serviceGatewaySafety, *routeWorkers_), .log = log_}) {
  LiveConfigEffects effects;
  effects.proxyRunning = [this] { return dnsProxyRunState.running(); };
  effects.forgetOwnedRoutesAndRecheck = [this](std::chrono::system_clock::time_point now) {
    dnsProxyRoutes.forgetOwnedRoutes();
    dnsDomainIPCache.recheckAll(now);
  };
  effects.recheckCachedDomains = [this](std::chrono::system_clock::time_point now) {
    dnsDomainIPCache.recheckAll(now);
  };
  effects.prewarmDNSDomainRules = [this](const std::string& reason) {
    dnsCacheValidator.prewarmDNSDomainRules(reason);
  };
  effects.log = log_;
  activeDNSProxyConfig.setEffects(std::move(effects));
}

DNSProxyGraph::~DNSProxyGraph() { stopBackgroundWork(); }

void DNSProxyGraph::stopBackgroundWork() {
  dnsCacheValidator.stopDNSDomainCacheValidator();
  dnsCacheValidator.joinTasks();
  routeWorkers_->join();
}

void DNSProxyGraph::serveDNSProxySocket(std::shared_ptr<DNSProxySocket> listener, const std::string& listenAddress,
                                        DNSProxyServeHooks hooks) {
  dnsProxyRunState.publishDNSProxySocket({.socket = listener, .address = listenAddress});
  startDNSProxyReader(std::move(listener), std::move(hooks));
}

void DNSProxyGraph::startDNSProxyReader(std::shared_ptr<DNSProxySocket> listener, DNSProxyServeHooks hooks) {
  const boost::asio::any_io_executor executor = listener->lane(0).receiveSocket().get_executor();
  DNSProxyReaderHooks readerHooks{.onPublishedReaderExit =
                                      [this, exited = std::move(hooks.onPublishedReaderExit)] {
                                        dnsCacheValidator.stopDNSDomainCacheValidator();
                                        if (exited) exited();
                                      },
                                  .log = log_};
  boost::asio::co_spawn(executor,
                        runDNSProxyReader(std::move(listener), queryHandler, dnsProxyRunState, std::move(readerHooks)),
                        [done = std::move(hooks.done)](std::exception_ptr) {
                          if (done) done();
                        });
}

}  // namespace vk
