/*
 * Builds the DNS proxy's driver inspection, driver gate, VPN client protection and lifecycle over
 * the service root, then fills in the probes from which the proxy status is made. The gate and the
 * protection share one risk inspector, and the protection also shares the risky-driver mode of the
 * proxy's run state. The probes are callbacks that ask the root or this object at the moment of
 * the call. They hold references, so the root must outlive this object and the object must not
 * move.
 */
#include "service/dns_proxy_service.h"

#include "dnsproxy/dns_proxy_graph.h"
#include "dnsproxy/vpn_driver_inspect.h"
#include "platform/session.h"
#include "service/service_ports.h"
#include "service/service_recovery.h"
#include "service/service_root.h"
#include "systemdns/dns_ipv6_consent.h"
#include "systemdns/dns_link_selection.h"
#include "systemdns/dns_managed.h"
#include "systemdns/system_dns_state.h"

namespace vk {

namespace {

std::int64_t ownPID() { return static_cast<std::int64_t>(platform::currentProcessId()); }

}  // namespace

// On failure only the error is passed on; the status that came with it is dropped.
Result<std::string> ensureSoftEtherProtectionMessage(SoftEtherProtection& protection, bool force,
                                                     const VeskConfig& config) {
  auto [status, error] = protection.ensureSoftEtherProtection(force, config);
  // Despite its name, error is a Status that tests true on success.
  if (!error) return fail(error.error());
  return status.Message;
}

// Members are built in the order the class declares them, not the order written here: the
// inspector must come first because the gate and the protection take a reference to it.
ServiceDNSProxy::ServiceDNSProxy(ServiceRoot& root)
    : vpnDriverRisk(
          [&root](const std::string& gateway) { return inspectVPNGatewayDriverRisk(*root.processRunner, gateway); },
          root.clock()),
      vpnDriverGate(vpnDriverRisk, liveVPNDriverConsentStore()),
      softEtherProtection(vpnDriverRisk, root.dnsProxy().dnsProxyRunState.riskyDriverMode, root.clock()),
      lifecycle(root.dnsProxy().dnsProxyRunState,
                DNSProxyStartPorts{.systemDNS = root.ports().systemDNS,
                                   .vpnDriver = root.ports().vpnDriver,
                                   .gateway = root.ports().gateway,
                                   .routes = root.ports().routes,
                                   .socket = root.ports().socket,
                                   .run = root.ports().run,
                                   .serviceStopping = root.serviceStopping},
                DNSProxyStartHooks{.log = [&root](const std::string& line) { root.log(line); }}) {
  statusProbes.backupRecovery = [&root] { return root.ports().systemDNS.currentBackupRecovery(); };
  statusProbes.ipv6AutoEnableAllowed = [] { return dnsIPv6AutoEnableAllowed(); };
  statusProbes.parallelLANs = [&root] { return root.systemDNS().systemDNSUpstreams.currentParallelLANs(); };
  statusProbes.softEtherProtection = [this] { return softEtherProtection.currentSoftEtherProtectionStatus(); };
  // The recovery check is made after the proxy: looked up per call.
  statusProbes.lastRecoverySystemDNSLocalhost = [&root] { return root.serviceRecovery().storedSystemDNSLocalhost(); };
  // Reads the settings at each call, while the probe above returns what the last recovery check
  // stored.
  statusProbes.systemDNSLocalhost = [&root] { return dnsIsLocalhost(root.ports().systemDNS.readSystemDNS()); };
  statusProbes.portConflictsForAddress = [&root](const std::string& address) {
    return root.ports().socket.portConflicts(address);
  };
  statusProbes.portConflicts = [] { return dnsPortConflictBindings(ownPID()); };
}

}  // namespace vk
