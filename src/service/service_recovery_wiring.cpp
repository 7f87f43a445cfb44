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
namespace {

// The reconciliation's view of the service: its stop, the proxy's run state, the gateway
// fail-safe and the TCP/IPv6 bindings.
class ServiceDNSReconcileHooks final : public DNSReconcileHooks {
 public:
  // Keeps only the root, so each hook finds the proxy graph and the bindings at the time of its
  // call and sees their current state.
  explicit ServiceDNSReconcileHooks(ServiceRoot& root) : root_(root) {}
  bool serviceStopping() override { return root_.serviceStopping.load() != 0; }
  bool proxyRunning() override { return root_.dnsProxy().dnsProxyRunState.running(); }
  bool stopRequested() override { return root_.dnsProxy().dnsProxyRunState.stopRequested(); }
  // The vk:: is needed: inside this member the bare name finds the member itself, and the call
  // would recurse without end.
  VeskConfig loadServiceConfig() override { return vk::loadServiceConfig(); }
  Result<std::vector<DNSBackupItem>> readCurrent() override { return readSystemDNSNative(); }
  bool gatewayAvailableFresh(const std::string& gateway) override {
    // The second argument is the greatest age an earlier answer may have; zero accepts none,
    // unlike the app routing hook, which passes on its caller's limit.
    return root_.dnsProxy().serviceGatewaySafety.serviceGatewayAvailable(gateway, std::chrono::nanoseconds::zero());
  }
  bool gatewaySafetyAllows(const std::string& gateway) override {
    return root_.dnsProxy().serviceGatewaySafety.serviceGatewaySafetyAllows(gateway);
  }
  bool ipv6AutoEnableAllowed() override { return dnsIPv6AutoEnableAllowed(); }
  DNSIPv6SupportStatus inspectRequiredDNSIPv6Support() override {
    return root_.dnsIPv6Bindings().inspectDNSIPv6Support(true);
  }
  DNSIPv6SupportStatus enableRequiredDNSIPv6Support() override {
    return root_.dnsIPv6Bindings().enableRequiredDNSIPv6Support();
  }
  void rememberDNSIPv6Support(const DNSIPv6SupportStatus& status) override {
    // Writes to the same run state as the bindings' own hook in makeServiceRecovery, so both paths
    // update one record.
    root_.dnsProxy().dnsProxyRunState.rememberDNSIPv6Support(status);
  }
  Status flushWindowsDNSCache() override { return flushDNSResolverCache(*root_.processRunner, root_.clock()); }

 private:
  // Not owned. The root owns the reconciler, which owns these hooks, so the reference stays valid
  // for their whole life.
  ServiceRoot& root_;
};

}  // namespace

// Runs last in the root's constructor, because it dereferences the system DNS state, the proxy
// graph and the ports. Until it has run, the bindings and the recovery are null, which is why the
// switch's hooks test both pointers before using them.
void ServiceRoot::makeServiceRecovery() {
  dnsIPv6Bindings_ = std::make_unique<DNSIPv6Bindings>(
      systemDNS_->rememberedSystemDNS, *processRunner,
      DNSIPv6BindingHooks{
          .enableCancelled =
              [this] {
                // A stopping service cancels at once, without a look at the run state. A stop
                // request counts only while a start is claimed: with serviceStopping 0, no start
                // claimed and a stop requested, the result is false and enabling goes on.
                return serviceStopping.load() != 0 ||
                       (dnsProxy_->dnsProxyRunState.startClaimed() && dnsProxy_->dnsProxyRunState.stopRequested());
              },
          .rememberDNSIPv6Support =
              [this](const DNSIPv6SupportStatus& status) {
                dnsProxy_->dnsProxyRunState.rememberDNSIPv6Support(status);
              },
      },
      clock_);

  // Made after the bindings, which its hooks dereference without a null test. It takes ownership
  // of the transaction I/O and of the hooks.
  dnsReconciler_ =
      std::make_unique<DNSReconciler>(*systemDNS_, std::make_unique<LiveDNSTransactionIO>(*processRunner, clock_),
                                      std::make_unique<ServiceDNSReconcileHooks>(*this), clock_);

  ServiceRecoveryDeps d;
  d.appRoutes = appRouting.calls();
  d.log = [this](const std::string& line) { log(line); };
  // A scheduled check outlives the request that asked for it; the root waits for it through
  // waitForScheduledChecks before anything it uses goes.
  d.runTask = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
  // The mutex and the stop flag cannot be copied, so the recovery shares the root's own. Both the
  // ports and the mutex are destroyed before the recovery, being declared after it, so its
  // destructor must not use them.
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
