// The real service's steps and its API, wired to its parts.
#include <memory>
#include <optional>

#include "core/config_files.h"
#include "core/service_log.h"
#include "dnsproxy/dns_cache_validator.h"
#include "dnsproxy/dns_proxy_graph.h"
#include "service/api_server.h"
#include "service/dns_proxy_service.h"
#include "service/service_diagnostics.h"
#include "service/service_host.h"
#include "service/service_ports.h"
#include "service/service_recovery.h"
#include "service/service_root.h"
#include "systemdns/dns_cache_control.h"
#include "systemdns/dns_conflict_policy.h"
#include "systemdns/dns_network_watch.h"
#include "systemdns/dns_switch.h"
#include "systemdns/dns_windows.h"
#include "systemdns/system_dns_state.h"

namespace vk {
namespace {

// The probe memory and the fail-safe of the gateway, as GET /status tells them.
ServiceGatewayProbeState gatewayProbeStateOf(ServiceRoot& root, const std::string& gateway) {
  ServiceGatewayProbeState state;
  const ServiceGatewaySafety& safety = root.dnsProxy().serviceGatewaySafety;
  const ServiceGatewayProbeRecord probe = safety.serviceGatewayProbeSnapshot(gateway);
  state.checked = probe.known;
  state.available = probe.available;
  state.checkedAt = probe.checkedAt;
  const serviceGatewaySafetyState fence = safety.serviceGatewaySafetySnapshot(gateway);
  state.failSafe = fence.Blocked;
  if (fence.UnavailableSince != std::chrono::system_clock::time_point{}) state.lostAt = fence.UnavailableSince;
  return state;
}

// The endpoints of the system DNS: its settings, the restore, the backup recovery, the conflict
// report, the TCP/IPv6 bindings and the cache flush.
void wireSystemDNSAPI(ServiceRoot& root, ServiceAPIContext& context) {
  context.systemDNS = &root.systemDNS();
  context.ipv6Bindings = &root.dnsIPv6Bindings();
  context.runner = root.processRunner.get();
  context.serviceStopping = &root.serviceStopping;
  context.ensureSystemDNSRestored = [&root](const std::string& reason) {
    return root.ports().systemDNS.ensureRestored(reason);
  };
  context.flushWindowsDNSCache = [&root] { return flushWindowsDNSCache(*root.processRunner, root.clock()); };
  context.scheduleDNSCacheRecheck = [&root] {
    root.dnsProxy().dnsDomainIPCache.recheckAll();
    // Nothing while the proxy does not run; the entries are checked once it does.
    root.dnsProxy().dnsCacheValidator.prewarmDNSDomainRules("explicit_cache_flush");
  };
}

// The proxy status as GET /dns-proxy/status gives it; the full one told the system DNS's verdict
// the caller has just read, so that the Windows DNS is not read a second time.
ServiceDNSProxyStatus proxyStatus(const ServiceAPIContext& ctx, bool inspect, std::optional<bool> systemDNSLocalhost) {
  return currentDNSProxyStatusSnapshot({ctx.liveConfig, ctx.runState, ctx.events, ctx.health, ctx.upstreams, ctx.clock,
                                        ctx.proxyRoutes, ctx.domainCache, ctx.forwardQueue, ctx.statusProbes},
                                       inspect, systemDNSLocalhost);
}

// The diagnostics report reads what the API serves.
std::shared_ptr<ServiceDiagnostics> makeServiceDiagnostics(ServiceRoot& root, const ServiceAPIContext& ctx) {
  ServiceDiagnosticsSources sources{.clock = root.clock()};
  sources.serviceRecoveryCheck = ctx.serviceRecoveryCheck;
  sources.lastServiceRecoveryStatus = ctx.lastServiceRecoveryStatus;
  sources.readSystemDNS = [&root] {
    return readSystemDNS(root.systemDNS().rememberedSystemDNS, *root.processRunner, root.clock());
  };
  sources.dnsProxyStatus = [&ctx](bool systemDNSLocalhost) { return proxyStatus(ctx, true, systemDNSLocalhost); };
  sources.fastDNSProxyStatus = [&ctx] { return proxyStatus(ctx, false, std::nullopt); };
  AppRouting& routing = root.appRouting;
  sources.appConnections = [&routing] { return routing.currentAppConnectionsStatusFor({}); };
  sources.appAutoRouteStatus = [&routing] { return routing.worker().currentAppAutoRouteStatus(); };
  sources.appAutoRouteRunning = [&routing] { return routing.worker().running(); };
  sources.managedRoutes = [&routing](const std::string& message) {
    return routing.table().managedRoutesResponse(message);
  };
  sources.gatewayAvailable = [&root](const std::string& gateway, std::chrono::nanoseconds maxAge) {
    return root.dnsProxy().serviceGatewaySafety.serviceGatewayAvailable(gateway, maxAge);
  };
  return std::make_shared<ServiceDiagnostics>(std::move(sources));
}

}  // namespace

ServiceAPIWiring wireServiceAPI(ServiceRoot& root) {
  DNSProxyGraph& proxy = root.dnsProxy();
  auto context = std::make_shared<ServiceAPIContext>(ServiceAPIContext{
      .liveConfig = proxy.activeDNSProxyConfig,
      .events = proxy.dnsProxyEvents,
      .queryHandler = &proxy.queryHandler,
      .runState = proxy.dnsProxyRunState,
      .health = proxy.dnsUpstreamHealth,
      .upstreams = root.systemDNS().systemDNSUpstreams,
      .proxyRoutes = &proxy.dnsProxyRoutes,
      .domainCache = &proxy.dnsDomainIPCache,
      .forwardQueue = &proxy.dnsForwardQueue,
      .appRouting = &root.appRouting,
      .serviceOperationMu = &root.serviceOperationMu,
      .statusProbes = &root.dnsProxyControl().statusProbes,
      .queueServiceDNSProxyStart =
          [&root](const VeskConfig& config) {
            return root.dnsProxyControl().lifecycle.queueServiceDNSProxyStart(config);
          },
      .stopServiceDNSProxy = [&root] { return root.dnsProxyControl().lifecycle.stopServingDNSProxy(); },
      .settingsRefusal = [&proxy](const VeskConfig& config) { return proxy.dnsProxyRoutes.settingsRefusal(config); },
      .scheduleServiceRecovery =
          [&root](const std::string& reason) { root.serviceRecovery().scheduleServiceRecovery(reason); },
      .gatewayProbeState = [&root](const std::string& gateway) { return gatewayProbeStateOf(root, gateway); },
      .lastServiceRecoveryStatus =
          [&root] { return serviceRecoveryStatusToJSON(root.serviceRecovery().lastServiceRecoveryStatus()); },
      .serviceRecoveryCheck =
          [&root](const std::string& reason) {
            return serviceRecoveryStatusToJSON(root.serviceRecovery().serviceRecoveryCheck(reason));
          },
      .clock = root.clock(),
  });
  wireSystemDNSAPI(root, *context);
  auto diagnostics = makeServiceDiagnostics(root, *context);
  context->diagnostics = diagnostics.get();
  return {std::move(context), std::move(diagnostics)};
}

LegacyPolicyRetirement ServiceRootHost::retireLegacyDNSConflictPolicy() {
  return vk::retireLegacyDNSConflictPolicy(liveDNSConflictPolicyRetirementIO(*root_.processRunner));
}

VeskConfig ServiceRootHost::loadServiceConfig() { return vk::loadServiceConfig(); }

ServiceHostPort::StopFn ServiceRootHost::startServiceAPIServer() {
  auto [context, diagnostics] = wireServiceAPI(root_);
  auto server = vk::startServiceAPIServer(*context);
  if (!server) {
    // A port held by another program is retried by the server itself; this is a failure
    // that no retry mends, and the service runs on without its API.
    serviceLogf("Service API error: %v", server.error());
    return {};
  }
  std::shared_ptr<ServiceAPIServer> running(std::move(*server));
  // The diagnostics worker ends after the server, before the state it reads.
  return [context, running, diagnostics]() mutable {
    (void)shutdownServiceAPIServer(running.get());
    running.reset();
    diagnostics.reset();
  };
}

// Puts right what a crash, a power loss or a killed service left behind; every change it
// makes runs under the root's systemDNSTransactionMu.
void ServiceRootHost::serviceStartupDNSRecovery(const VeskConfig& config) {
  root_.systemDNSSwitch().serviceStartupDNSRecovery(config);
}

void ServiceRootHost::ensureAppRoutesLoaded() { root_.appRouting.table().ensureAppRoutesLoaded(); }

void ServiceRootHost::scheduleServiceRecovery(const std::string& reason) {
  root_.serviceRecovery().scheduleServiceRecovery(reason);
}

void ServiceRootHost::scheduleServiceGatewaySafetyCheck() {
  root_.dnsProxy().serviceGatewaySafety.scheduleServiceGatewaySafetyCheck();
}

ServiceHostPort::StopFn ServiceRootHost::watchDNSNetworkChanges(SignalFn signal) {
  return vk::watchDNSNetworkChanges(std::move(signal)).stop;
}

ServiceHeartbeatValues ServiceRootHost::lastServiceRecoveryStatus() {
  const ServiceRecoveryStatus s = root_.serviceRecovery().lastServiceRecoveryStatus();
  return ServiceHeartbeatValues{.dnsProxyEnabled = s.DNSProxyEnabled,
                                .dnsProxyRunning = s.DNSProxyRunning,
                                .systemDNSLocalhost = s.SystemDNSLocalhost,
                                .appAutoRouteEnabled = s.AppAutoRouteEnabled,
                                .appAutoRouteRunning = s.AppAutoRouteRunning,
                                .managedRoutes = s.ManagedRoutes};
}

void ServiceRootHost::clearServiceRecoveryQueued() { root_.serviceRecovery().clearServiceRecoveryQueued(); }

void ServiceRootHost::stopServiceAppAutoRoute() { root_.appRouting.worker().stopServiceAppAutoRoute(); }

void ServiceRootHost::stopServiceDNSProxyWithRestore() {
  (void)root_.dnsProxyControl().lifecycle.stopServiceDNSProxy();
}

}  // namespace vk
