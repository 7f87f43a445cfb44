// The recovery check and the reconciliation of the real service, wired to its parts; every
// call is set.
#include <thread>

#include "core/config_files.h"
#include "dnsproxy/dns_proxy_graph.h"
#include "platform/session.h"
#include "service/dns_proxy_service.h"
#include "service/service_ports.h"
#include "service/service_recovery.h"
#include "service/service_root.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_ipv6_bindings.h"
#include "systemdns/dns_ipv6_consent.h"
#include "systemdns/dns_reconcile.h"
#include "systemdns/dns_switch.h"
#include "systemdns/dns_windows.h"
#include "systemdns/system_dns_state.h"

namespace vk {

void ServiceRoot::makeServiceRecovery() {
  dnsIPv6Bindings_ = std::make_unique<DNSIPv6Bindings>(
      systemDNS_->rememberedSystemDNS, *processRunner,
      DNSIPv6BindingHooks{
          .enableCancelled =
              [this] {
                return serviceStopping.load() != 0 ||
                       (dnsProxy_->dnsProxyRunState.startClaimed() && dnsProxy_->dnsProxyRunState.stopRequested());
              },
          .rememberDNSIPv6Support =
              [this](const DNSIPv6SupportStatus& status) {
                dnsProxy_->dnsProxyRunState.rememberDNSIPv6Support(status);
              },
      },
      clock_);

  dnsReconciler_ = std::make_unique<DNSReconciler>(
      *systemDNS_, std::make_unique<LiveDNSTransactionIO>(*processRunner, clock_),
      DNSReconcileHooks{
          .serviceStopping = [this] { return serviceStopping.load() != 0; },
          .proxyRunning = [this] { return dnsProxy_->dnsProxyRunState.running(); },
          .stopRequested = [this] { return dnsProxy_->dnsProxyRunState.stopRequested(); },
          .loadServiceConfig = [] { return loadServiceConfig(); },
          .readCurrent = [] { return readSystemDNSNative(); },
          .gatewayAvailableFresh =
              [this](const std::string& gateway) {
                return dnsProxy_->serviceGatewaySafety.serviceGatewayAvailable(gateway,
                                                                               std::chrono::nanoseconds::zero());
              },
          .gatewaySafetyAllows =
              [this](const std::string& gateway) {
                return dnsProxy_->serviceGatewaySafety.serviceGatewaySafetyAllows(gateway);
              },
          .ipv6AutoEnableAllowed = [] { return dnsIPv6AutoEnableAllowed(); },
          .inspectRequiredDNSIPv6Support = [this] { return dnsIPv6Bindings_->inspectDNSIPv6Support(true); },
          .enableRequiredDNSIPv6Support = [this] { return dnsIPv6Bindings_->enableRequiredDNSIPv6Support(); },
          .rememberDNSIPv6Support =
              [this](const DNSIPv6SupportStatus& status) {
                dnsProxy_->dnsProxyRunState.rememberDNSIPv6Support(status);
              },
          .flushWindowsDNSCache = [this] { return flushDNSResolverCache(*processRunner, clock_); },
      },
      clock_);

  ServiceRecoveryDeps d;
  d.appRoutes = appRouting.calls();
  d.log = [this](const std::string& line) { log(line); };
  // A scheduled check outlives the request that asked for it; the root waits for it through
  // waitForScheduledChecks before anything it uses goes.
  d.runTask = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
  serviceRecovery_ = std::make_unique<ServiceRecovery>(ServiceRecoveryPorts{.systemDNS = ports_->systemDNS,
                                                                            .vpnDriver = ports_->vpnDriver,
                                                                            .gateway = ports_->gateway,
                                                                            .routes = ports_->routes,
                                                                            .socket = ports_->socket,
                                                                            .proxy = ports_->proxy,
                                                                            .serviceOperationMu = serviceOperationMu,
                                                                            .serviceStopping = serviceStopping},
                                                       std::move(d), clock_);
}

}  // namespace vk
