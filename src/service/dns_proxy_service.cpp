#include "service/dns_proxy_service.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/format.h"
#include "core/live_config.h"
#include "dnsproxy/dns_proxy_graph.h"
#include "dnsproxy/dns_proxy_socket.h"
#include "dnsproxy/vpn_driver_inspect.h"
#include "platform/session.h"
#include "service/service_ports.h"
#include "service/service_recovery.h"
#include "service/service_root.h"
#include "systemdns/dns_ipv6_bindings.h"
#include "systemdns/dns_ipv6_consent.h"
#include "systemdns/dns_link_selection.h"
#include "systemdns/dns_managed.h"
#include "systemdns/dns_switch.h"
#include "systemdns/dns_windows.h"
#include "systemdns/system_dns_state.h"

namespace vk {
namespace asio = boost::asio;

namespace {

std::int64_t ownPID() { return static_cast<std::int64_t>(platform::currentProcessId()); }

}  // namespace

Result<std::string> ensureSoftEtherProtectionMessage(SoftEtherProtection& protection, bool force,
                                                     const VeskConfig& config) {
  auto [status, error] = protection.ensureSoftEtherProtection(force, config);
  if (!error) return fail(error.error());
  return status.Message;
}

ServiceDNSProxy::ServiceDNSProxy(ServiceRoot& root, std::uint16_t port)
    : root_(root),
      port_(port),
      vpnDriverRisk(
          [&root](const std::string& gateway) { return inspectVPNGatewayDriverRisk(*root.processRunner, gateway); },
          root.clock()),
      vpnDriverGate(vpnDriverRisk, liveVPNDriverConsentStore()),
      softEtherProtection(vpnDriverRisk, root.dnsProxy().dnsProxyRunState.riskyDriverMode, root.clock()),
      lifecycle(root.dnsProxy().dnsProxyRunState,
                DNSProxyStartPorts{.systemDNS = root.ports().systemDNS,
                                   .vpnDriver = root.ports().vpnDriver,
                                   .gateway = root.ports().gateway},
                startHooks()) {
  statusProbes.backupRecovery = [&root] { return root.ports().systemDNS.currentBackupRecovery(); };
  statusProbes.ipv6AutoEnableAllowed = [] { return dnsIPv6AutoEnableAllowed(); };
  statusProbes.parallelLANs = [&root] { return root.systemDNS().systemDNSUpstreams.currentParallelLANs(); };
  statusProbes.softEtherProtection = [this] { return softEtherProtection.currentSoftEtherProtectionStatus(); };
  // The recovery check is made after the proxy: looked up per call.
  statusProbes.lastRecoverySystemDNSLocalhost = [&root] { return root.serviceRecovery().storedSystemDNSLocalhost(); };
  statusProbes.systemDNSLocalhost = [&root] { return dnsIsLocalhost(root.ports().systemDNS.readSystemDNS()); };
  statusProbes.portConflictsForAddress = [](const std::string& address) {
    return dnsPortConflictBindingsForAddress(ownPID(), address);
  };
  statusProbes.portConflicts = [] { return dnsPortConflictBindings(ownPID()); };
}

Result<std::shared_ptr<DNSProxyListener>> ServiceDNSProxy::bindUDP(const std::string& address) {
  boost::system::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) return fail(sformat("listen udp %s: %s", address, ec.message()));
  std::vector<asio::any_io_executor> contexts;
  for (std::size_t i = 0; i < root_.ioContextCount(); ++i) contexts.push_back(root_.ioContext(i).get_executor());
  auto listener = bindDNSProxySocket({ip, port_}, contexts, {contexts.size(), root_.ioThreadsPerContext()},
                                     [this](const std::string& line) { root_.log(line); });
  if (!listener) return fail(listener.error());
  return std::shared_ptr<DNSProxyListener>(std::move(*listener));
}

DNSProxyStartHooks ServiceDNSProxy::startHooks() {
  ServiceRoot& root = root_;
  DNSProxyStartHooks h;
  h.serviceStopping = [&root] { return root.serviceStopping.load() != 0; };
  h.applyServiceDNSProxyConfig = [&root](const VeskConfig& config) {
    return root.dnsProxy().activeDNSProxyConfig.applyServiceDNSProxyConfig("dns_proxy_start", config).config;
  };
  h.dnsPortConflictBindingsForAddress = [](const std::string& address) {
    return dnsPortConflictBindingsForAddress(ownPID(), address);
  };
  h.bindUDP = [this](const std::string& address) { return bindUDP(address); };
  h.ensureMatchUpstreamRoute = [&root](bool gatewayAvailable, const VeskConfig& config) {
    const DNSRouteOutcome outcome =
        root.dnsProxy().dnsProxyRoutes.ensureDNSProxyMatchUpstreamRouteWithGateway(gatewayAvailable, config);
    return DNSProxyMatchRouteCheck{outcome.result,
                                   root.dnsProxy().dnsProxyRoutes.dnsProxyUpstreamReadinessError(outcome, config)};
  };
  h.haltRouteWork = [&root] { root.dnsProxy().dnsProxyRoutes.haltRouteWork(); };
  h.resumeRouteWork = [&root] { root.dnsProxy().dnsProxyRoutes.resumeRouteWork(); };
  h.startReader = [&root](const std::shared_ptr<DNSProxyListener>& listener) {
    if (auto socket = std::dynamic_pointer_cast<DNSProxySocket>(listener)) root.dnsProxy().startDNSProxyReader(socket);
  };
  h.startDNSDomainCacheValidator = [&root] { root.dnsProxy().dnsCacheValidator.startDNSDomainCacheValidator(); };
  h.stopDNSDomainCacheValidator = [&root] { root.dnsProxy().dnsCacheValidator.stopDNSDomainCacheValidator(); };
  h.prewarmDNSDomainRules = [&root](const std::string& reason) {
    root.dnsProxy().dnsCacheValidator.prewarmDNSDomainRules(reason);
  };
  h.log = [&root](const std::string& line) { root.log(line); };
  return h;
}

}  // namespace vk
