#include "service/service_root.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "core/app_paths.h"
#include "core/config_files.h"
#include "core/service_log.h"
#include "dnsproxy/dns_proxy_graph.h"
#include "service/dns_proxy_service.h"
#include "service/service_ports.h"
#include "service/service_recovery.h"
#include "systemdns/dns_ipv6_bindings.h"
#include "systemdns/dns_managed.h"
#include "systemdns/dns_reconcile.h"
#include "systemdns/dns_switch.h"
#include "systemdns/dns_windows.h"
#include "systemdns/system_dns_state.h"

namespace vk {

// The contexts of the proxy's I/O shape (dns_proxy_socket.h): where the proxy's socket can be
// served by several, one io_context per thread, each with its own reactor, so the proxy's lanes
// never contend for one; otherwise one context that every thread runs.
struct ServiceRoot::IOPool {
  // A context whose pending handlers can be destroyed before any context of the pool goes away.
  struct Context : boost::asio::io_context {
    using boost::asio::execution_context::shutdown;
    using io_context::io_context;
  };

  explicit IOPool(const DNSProxyIOShape& shape_) : shape(shape_) {
    for (std::size_t i = 0; i < shape.contexts; ++i) {
      contexts.push_back(std::make_unique<Context>(shape.threadsPerContext));
      work.push_back(boost::asio::make_work_guard(*contexts.back()));
    }
    for (auto& context : contexts)
      for (int t = 0; t < shape.threadsPerContext; ++t) pool.emplace_back([&io = *context] { io.run(); });
  }
  ~IOPool() {
    stopThreads();
    // A coroutine left on one context may hold handlers of another (a parallel group's
    // completion), and destroying it can post to that other context. Destroying the pending
    // handlers of every context while all are alive, twice for what the first round posts,
    // keeps a context's teardown from touching one already freed.
    for (int round = 0; round < 2; ++round)
      for (auto& context : contexts) context->shutdown();
  }
  void stopThreads() {
    work.clear();
    for (auto& context : contexts) context->stop();
    for (std::thread& t : pool)
      if (t.joinable()) t.join();
  }
  DNSProxyIOShape shape;
  std::vector<std::unique_ptr<Context>> contexts;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> pool;
};

ServiceRoot::ServiceRoot(const Clock& clock, ServiceRootOptions options)
    : clock_(clock),
      log_(options.log ? std::move(options.log) : [](const std::string& line) { writeServiceLogLine(line); }),
      io_(std::make_unique<IOPool>(dnsProxyIOShape(options.ioThreads))),
      systemDNS_(std::make_unique<SystemDNSState>(clock)),
      dnsProxy_(std::make_unique<DNSProxyGraph>(DNSProxyGraphDeps{
          .clock = clock_,
          .io = io_->contexts.front()->get_executor(),
          .serviceStopping = serviceStopping,
          .processRunner = *processRunner,
          .systemDNSUpstreams = systemDNS_->systemDNSUpstreams,
          .log = log_,
          .gatewayFailSafe = gatewayFailSafeHooks(),
          .ownedRoutesJournal = dnsProxyRoutesJournalPath(),
      })),
      systemDNSSwitch_(std::make_unique<SystemDNSSwitch>(
          *systemDNS_, *processRunner,
          SystemDNSSwitchHooks{
              .startClaimed = [this] { return dnsProxy_->dnsProxyRunState.startClaimed(); },
              .setStartStage =
                  [this](std::string_view stage) { dnsProxy_->dnsProxyRunState.setDNSProxyStartStage(stage); },
              .setLastError =
                  [this](const std::string& error) { dnsProxy_->dnsProxyRunState.setDNSProxyLastError(error); },
              .proxyActive =
                  [this] {
                    const DNSProxyRunState& state = dnsProxy_->dnsProxyRunState;
                    return state.running() || state.startClaimed();
                  },
              // The reconciliation may switch a binding on for a new interface; the start-up
              // recovery puts the recorded ones back.
              .restoreDNSIPv6Bindings =
                  [this] { return dnsIPv6Bindings_ != nullptr && dnsIPv6Bindings_->restoreDNSIPv6Bindings(); },
              .systemDNSChanged =
                  [this](bool localhost) {
                    if (serviceRecovery_) serviceRecovery_->noteSystemDNSLocalhost(localhost);
                  },
          },
          clock)),
      ports_(std::make_unique<ServicePorts>(*this, options.dnsProxyPort)),
      appRouting(clock, serviceStopping, serviceAppRoutingHooks(*this), ports_->vpnDriver) {
  dnsProxy_->dnsProxyRoutes.setAppRouteManaged(appRouting.calls().appRouteManaged);
  dnsProxyControl_ = std::make_unique<ServiceDNSProxy>(*this);
  makeServiceRecovery();
}

ServiceRoot::~ServiceRoot() {
  // No check is scheduled from now on, and one under way ends before anything it uses goes.
  serviceStopping.store(1);
  // The fail-safe's check reaches the proxy's control, the switch, the bindings and the routing,
  // all of which go before the proxy's graph that holds the check's thread.
  dnsProxy_->serviceGatewaySafety.waitForBackgroundCheck();
  if (serviceRecovery_) serviceRecovery_->waitForScheduledChecks();
  // A start still running uses everything below.
  dnsProxyControl_.reset();
  // The validator's threads forward through the I/O pool, and route work resumes on it: both
  // end while it still runs.
  dnsProxy_->stopBackgroundWork();
  // A proxy still serving has its socket in the run state and its reader on the pool. With the
  // pool's threads ended nothing else touches the socket, so the run state lets it go here and
  // the reader's frames free it with the pool, while the reactors it is registered with exist.
  io_->stopThreads();
  dnsProxy_->dnsProxyRunState.releaseDNSProxySocketAtExit();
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

int ServiceRoot::ioThreadsPerContext() const { return io_->shape.threadsPerContext; }

// The parts the fail-safe reaches are made after the proxy's graph: each is looked up per call.
GatewayFailSafeHooks ServiceRoot::gatewayFailSafeHooks() {
  GatewayFailSafeHooks hooks;
  hooks.loadServiceConfig = [] { return loadServiceConfig(); };
  hooks.scheduleServiceRecovery = [this](const std::string& reason) {
    serviceRecovery().scheduleServiceRecovery(reason);
  };
  hooks.systemDNSListsProxy = [this] {
    return dnsItemsHaveLocalhost(readSystemDNS(systemDNS_->rememberedSystemDNS, *processRunner, clock_));
  };
  hooks.crashGuardActive = [] { return readDNSGuard().Active; };
  hooks.stopServiceAppAutoRoute = [this] { (void)appRouting.worker().stopServiceAppAutoRoute(); };
  hooks.stopServingDNSProxy = [this](const std::string& reason, const std::string& keptNote) {
    return dnsProxyControl().lifecycle.stopServingDNSProxy(reason, keptNote);
  };
  hooks.log = log_;
  return hooks;
}

AppRoutingHooks serviceAppRoutingHooks(ServiceRoot& root) {
  AppRoutingHooks hooks;
  hooks.loadServiceConfig = [] { return loadServiceConfig(); };
  hooks.journalPath = [] { return appRoutesJournalPath(); };
  hooks.gatewayAvailable = [&root](const std::string& gateway, std::chrono::nanoseconds maxAge) {
    return root.dnsProxy().serviceGatewaySafety.serviceGatewayAvailable(gateway, maxAge);
  };
  hooks.gatewayUnavailableMessage = [](const VeskConfig& config) { return vpnGatewayUnavailableMessage(config); };
  hooks.retainRouteForDNS = [&root](const std::string& address) {
    return root.dnsProxy().dnsProxyRoutes.retainRouteForDNS(address);
  };
  hooks.dnsProxyRoute = [&root](const std::string& routeKey, const std::string& gateway) {
    return root.dnsProxy().dnsProxyRoutes.ownsRoute(routeKey, gateway);
  };
  hooks.bestRoute = [](const std::string& address) -> Result<AppRouteChoice> {
    auto choice = nativeDNSSelectedRoute(address);
    if (!choice) return fail(choice.error());
    return AppRouteChoice{choice->prefixLength, choice->nextHop, choice->interfaceIndex};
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
