// The DNS proxy's start and stop in the service, over the root's ports: the driver gate and the
// VPN client protection that the driver port asks, and the proxy status's probes.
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
 public:
  // The root's proxy, system DNS and ports must be in place.
  explicit ServiceDNSProxy(ServiceRoot& root);

  VPNDriverRiskInspector vpnDriverRisk;
  VPNDriverGate vpnDriverGate;
  SoftEtherProtection softEtherProtection;
  DNSProxyStatusProbes statusProbes;
  // Last: its destruction waits for a background start, which uses all of the above.
  DNSProxyLifecycle lifecycle;
};

}  // namespace vk
