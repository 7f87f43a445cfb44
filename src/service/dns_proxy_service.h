// The DNS proxy's start and stop in the service, over the root's state objects: the driver gate
// and the VPN client protection, the root's TCP/IPv6 bindings, the binding of the proxy's socket on
// every I/O context, the reader, and the proxy status's probes.
#pragma once

#include <cstdint>
#include <memory>

#include "dnsproxy/dns_proxy_start.h"
#include "dnsproxy/softether_protection.h"
#include "dnsproxy/vpn_driver_cache.h"
#include "dnsproxy/vpn_driver_consent.h"
#include "service/api_dns_status.h"

namespace vk {

class ServiceRoot;

inline constexpr std::uint16_t kDNSProxyPort = 53;

// The protection as the starts ask for it: the status's message, or the failure.
Result<std::string> ensureSoftEtherProtectionMessage(SoftEtherProtection& protection, bool force,
                                                     const VeskConfig& config);

class ServiceDNSProxy {
  // First: the members below are made from them.
  ServiceRoot& root_;
  std::uint16_t port_;

 public:
  // The root's proxy, system DNS and I/O contexts must be in place; the TCP/IPv6 bindings are
  // looked up per call.
  ServiceDNSProxy(ServiceRoot& root, std::uint16_t port = kDNSProxyPort);

  VPNDriverRiskInspector vpnDriverRisk;
  VPNDriverGate vpnDriverGate;
  SoftEtherProtection softEtherProtection;
  DNSProxyStatusProbes statusProbes;
  // Last: its destruction waits for a background start, which uses all of the above.
  DNSProxyLifecycle lifecycle;

 private:
  DNSProxyStartHooks startHooks();
  Result<std::shared_ptr<DNSProxyListener>> bindUDP(const std::string& address);
};

}  // namespace vk
