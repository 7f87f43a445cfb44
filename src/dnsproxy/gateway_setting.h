// The VPN gateway setting against the machine's own network: a gateway that is this machine's
// own address, or a host of a local network (a link that carries a default route through a
// router), would take the match DNS server and every matched address out of the VPN.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dnsproxy/dns_routes.h"
#include "platform/network.h"

namespace vk {

struct GatewaySettingLookups {
  DNSRouteLookupFn lookup;  // nativeDNSSelectedRoute when empty
  // The IPv4 route table and an interface's IPv4 metric; the system's when empty.
  std::function<Result<std::vector<platform::IPForwardRow>>()> ipv4Routes;
  std::function<std::uint32_t(std::uint32_t ifIndex)> interfaceMetric;
};

// Fails with a text that names the setting and what it needs. A gateway on no link of the
// machine (the VPN not connected yet), or that the machine's tables cannot be read for, passes:
// the start checks it again when it runs.
Status checkGatewayOnThisMachine(std::string_view gateway, const GatewaySettingLookups& lookups = {});

}  // namespace vk
