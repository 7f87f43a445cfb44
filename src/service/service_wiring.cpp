// The real service's steps and its API, wired to its parts.
#include <memory>
#include <optional>

#include "core/config_files.h"
#include "core/service_log.h"
#include "dnsproxy/dns_proxy_graph.h"
#include "service/api_server.h"
#include "service/dns_proxy_service.h"
#include "service/service_diagnostics.h"
#include "service/service_host.h"
#include "service/service_ports.h"
#include "service/service_recovery.h"
#include "service/service_root.h"
#include "systemdns/dns_conflict_policy.h"
#include "systemdns/dns_network_watch.h"
#include "systemdns/dns_switch.h"
#include "systemdns/dns_windows.h"
#include "systemdns/system_dns_state.h"

namespace vk {
namespace {

// The endpoints of the system DNS: its settings, the backup recovery, the conflict report and the
// TCP/IPv6 bindings.
void wireSystemDNSAPI(ServiceRoot& root, ServiceAPIContext& context) {
  context.systemDNS = &root.systemDNS();
  context.ipv6Bindings = &root.dnsIPv6Bindings();
  context.runner = root.processRunner.get();
  context.serviceStopping = &root.serviceStopping;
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
  ServiceAPIPort& service = ctx.service;
  sources.serviceRecoveryCheck = [&service](const std::string& reason) { return service.recoveryCheck(reason); };
  sources.lastServiceRecoveryStatus = [&service] { return service.lastRecoveryStatus(); };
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
      .proxy = root.ports().proxy,
      .gateway = root.ports().gateway,
      .systemDNSPort = root.ports().systemDNS,
      .service = root.ports().api,
      .proxyRoutes = &proxy.dnsProxyRoutes,
      .domainCache = &proxy.dnsDomainIPCache,
      .forwardQueue = &proxy.dnsForwardQueue,
      .appRouting = &root.appRouting,
      .serviceOperationMu = &root.serviceOperationMu,
      .statusProbes = &root.dnsProxyControl().statusProbes,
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
