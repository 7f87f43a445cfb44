// The VPN gateway setting against the machine's own network: an address that names no host
// (this network, the machine's own loopback, multicast, a broadcast, the subnet address of its
// link), the machine's own address, or a host of a local network (a link that carries a default
// route through a router and is no VPN adapter's) would take the match DNS server and every
// matched address out of the VPN.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dnsproxy/dns_routes.h"
#include "platform/network.h"

namespace vk {

struct GatewaySettingLookups {
  DNSRouteLookupFn lookup;  // nativeDNSSelectedRoute when empty
  // The IPv4 route table, and whether an interface's adapter is a VPN client's; the system's
  // when empty.
  std::function<Result<std::vector<platform::IPForwardRow>>()> ipv4Routes;
  std::function<Result<bool>(std::uint32_t ifIndex)> vpnAdapter;
};

// Fails with a text that names the setting and what it needs. A gateway on no link of the
// machine (the VPN not connected yet), or that the machine's tables cannot be read for, passes:
// the start checks it again when it runs.
Status checkGatewayOnThisMachine(std::string_view gateway, const GatewaySettingLookups& lookups = {});

}  // namespace vk
