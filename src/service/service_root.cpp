#include "service/service_root.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "core/service_log.h"
#include "dnsproxy/dns_cache_validator.h"
#include "dnsproxy/dns_exchange.h"
#include "dnsproxy/dns_matched_route_hooks.h"
#include "dnsproxy/dns_query_handler.h"
#include "dnsproxy/dns_route_workers.h"
#include "systemdns/dns_switch.h"
#include "systemdns/system_dns_state.h"

namespace vk {

// One io_context per thread: each runs its own reactor, so the DNS proxy's lanes never contend
// for one. Work posted to a context runs on that context's thread alone.
struct ServiceRoot::IOPool {
  explicit IOPool(int threads) {
    for (int i = 0; i < threads; ++i) {
      contexts.push_back(std::make_unique<boost::asio::io_context>(1));
      work.push_back(boost::asio::make_work_guard(*contexts.back()));
    }
    for (auto& context : contexts) pool.emplace_back([&io = *context] { io.run(); });
  }
  ~IOPool() {
    work.clear();
    for (auto& context : contexts) context->stop();
    for (std::thread& t : pool) t.join();
  }
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> pool;
};

ServiceRoot::ServiceRoot(const Clock& clock, ServiceRootOptions options)
    : activeDNSProxyConfig(clock),
      dnsProxyRunState(clock),
      dnsProxyEvents(clock),
      dnsDomainIPCache(dnsProxyRunState, clock),
      serviceGatewaySafety(dnsProxyRunState, serviceStopping, clock,
                           [this](const std::string& gateway) { return checkGatewayQuiet(*processRunner, gateway); },
                           {.stopServiceAppAutoRoute = [this] { appRouting.worker().stopServiceAppAutoRoute(); },
                            .log = [this](const std::string& line) { log(line); }}),
      dnsProxyRoutes(dnsProxyRunState, dnsDomainIPCache, activeDNSProxyConfig, clock,
                     {.routeExe = routeExeRunner(*processRunner, kDNSRouteCommandTimeout),
                      .gatewayAvailable =
                          [this](const std::string& gateway, std::chrono::nanoseconds maxAge) {
                            return serviceGatewaySafety.serviceGatewayAvailable(gateway, maxAge);
                          },
                      .log = [this](const std::string& line) { log(line); }}),
      dnsDomainReconciler(dnsDomainIPCache, dnsProxyRoutes),
      appRouting(clock, serviceStopping, serviceAppRoutingHooks(*this)),
      clock_(clock),
      log_(std::move(options.log)),
      systemDNS_(std::make_unique<SystemDNSState>(clock)),
      systemDNSSwitch_(std::make_unique<SystemDNSSwitch>(
          *systemDNS_, *processRunner,
          SystemDNSSwitchHooks{
              .startClaimed = [this] { return dnsProxyRunState.dnsProxyStartClaimed.load() != 0; },
              .setStartStage = [this](std::string_view stage) { dnsProxyRunState.setDNSProxyStartStage(stage); },
              .setLastError = [this](const std::string& error) { dnsProxyRunState.setDNSProxyLastError(error); },
              .proxyActive =
                  [this] {
                    return dnsProxyRunState.dnsProxyRunning.load() != 0 ||
                           dnsProxyRunState.dnsProxyStartClaimed.load() != 0;
                  },
              // The TCP/IPv6 bindings are not switched by this build, so there is nothing to restore.
              .restoreDNSIPv6Bindings = nullptr,
          },
          clock)),
      io_(std::make_unique<IOPool>(options.ioThreads < 1 ? 1 : options.ioThreads)) {
  dnsProxyRoutes.setAppRouteManaged(appRouting.calls().appRouteManaged);
  LiveConfigEffects effects;
  effects.proxyRunning = [this] { return dnsProxyRunState.dnsProxyRunning.load() != 0; };
  effects.forgetOwnedRoutesAndRecheck = [this](std::chrono::system_clock::time_point now) {
    dnsProxyRoutes.forgetOwnedRoutes();
    dnsDomainIPCache.recheckAll(now);
  };
  effects.recheckCachedDomains = [this](std::chrono::system_clock::time_point now) {
    dnsDomainIPCache.recheckAll(now);
  };
  effects.prewarmDNSDomainRules = [this](const std::string& reason) {
    if (dnsCacheValidator_) dnsCacheValidator_->prewarmDNSDomainRules(reason);
  };
  if (log_) effects.log = log_;
  activeDNSProxyConfig.setEffects(std::move(effects));
  forwarder_ = std::make_unique<DNSForwarder>(io_->contexts.front()->get_executor(), dnsForwardQueue, dnsUpstreamHealth,
                                              dnsProxyRunState.riskyDriverMode, clock_);
  routeWorkers_ = std::make_unique<DNSRouteWorkers>();
  DNSQueryHandlerHooks hooks;
  if (log_) hooks.log = log_;
  hooks.reconcile = makeDNSDomainReconciler(dnsDomainReconciler, *routeWorkers_);
  hooks.readiness = makeDNSMatchedReadiness(dnsProxyRoutes, &serviceGatewaySafety, serviceStopping, *routeWorkers_);
  queryHandler_ = std::make_unique<DNSQueryHandler>(activeDNSProxyConfig, systemDNS_->systemDNSUpstreams, *forwarder_,
                                                    dnsProxyEvents, std::move(hooks));
  dnsCacheValidator_ = std::make_unique<DNSCacheValidator>(
      dnsProxyRunState, dnsDomainIPCache, dnsDomainReconciler, activeDNSProxyConfig, systemDNS_->systemDNSUpstreams,
      forwarder_.get(), dnsProxyEvents, clock_,
      DNSCacheValidatorOptions{
          .readiness = makeDNSMatchedReadiness(dnsProxyRoutes, &serviceGatewaySafety, serviceStopping, *routeWorkers_),
          .log = [this](const std::string& line) { log(line); }});
}

ServiceRoot::~ServiceRoot() {
  // The validator's threads forward through the I/O pool, and route work resumes on it: both
  // end while it still runs.
  dnsCacheValidator_.reset();
  routeWorkers_.reset();
  // Work still queued on the pool may reach into the forwarder and the state objects.
  io_.reset();
}

void ServiceRoot::log(const std::string& line) const {
  if (log_) {
    log_(line);
  } else {
    writeServiceLogLine(line);
  }
}

boost::asio::io_context& ServiceRoot::ioContext() { return *io_->contexts.front(); }

std::size_t ServiceRoot::ioContextCount() const { return io_->contexts.size(); }

boost::asio::io_context& ServiceRoot::ioContext(std::size_t index) { return *io_->contexts.at(index); }

AppRoutingHooks serviceAppRoutingHooks(ServiceRoot& root) {
  AppRoutingHooks hooks;
  // The configuration comes from the machine-wide file (the default of an empty hook).
  hooks.gatewayAvailable = [&root](const std::string& gateway, std::chrono::nanoseconds maxAge) {
    return root.serviceGatewaySafety.serviceGatewayAvailable(gateway, maxAge);
  };
  hooks.gatewayUnavailableMessage = [](const VeskConfig& config) { return vpnGatewayUnavailableMessage(config); };
  hooks.retainRouteForDNS = [&root](const std::string& address) {
    return root.dnsProxyRoutes.retainRouteForDNS(address);
  };
  hooks.bestRoute = [](const std::string& address) -> Result<AppRouteChoice> {
    auto choice = nativeDNSSelectedRoute(address);
    if (!choice) return fail(choice.error());
    return AppRouteChoice{choice->prefixLength, choice->nextHop};
  };
  // Looked up per run: the root's clock and runner are not all in place while it is built.
  hooks.routeExe = [&root](const std::vector<std::string>& args) {
    return appRouteExe(*root.processRunner, root.clock())(args);
  };
  hooks.log = [&root](const std::string& line) { root.log(line); };
  hooks.system.log = hooks.log;
  return hooks;
}

}  // namespace vk
