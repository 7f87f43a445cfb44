#include "dnsproxy/gateway_setting.h"

#include <algorithm>
#include <cstdint>

#include "base/format.h"
#include "base/ip_address.h"

namespace vk {
namespace {

bool hasRouter(const platform::IPForwardRow& row) {
  return std::any_of(row.nextHop.begin(), row.nextHop.begin() + 4, [](std::uint8_t b) { return b != 0; });
}

bool defaultRouteThroughRouter(const platform::IPForwardRow& row) {
  return row.family == platform::kAFInet && !row.loopback && row.prefixLength == 0 && hasRouter(row);
}

// The link carries a way out through a router: it is a local network, unless that way is the
// machine's chosen one and goes through the gateway while another link has its own (a full
// tunnel of the VPN beside the LAN).
bool localNetworkLink(const std::vector<platform::IPForwardRow>& rows, std::uint32_t ifIndex, const IPv4Bytes& gateway,
                      const std::function<std::uint32_t(std::uint32_t)>& interfaceMetric) {
  std::uint64_t best = UINT64_MAX;
  std::uint64_t viaGateway = UINT64_MAX;
  bool throughRouter = false;
  bool anotherLinkOut = false;
  for (const platform::IPForwardRow& row : rows) {
    if (!defaultRouteThroughRouter(row)) continue;
    const std::uint64_t cost = std::uint64_t{row.metric} + interfaceMetric(row.interfaceIndex);
    best = std::min(best, cost);
    if (row.interfaceIndex != ifIndex) {
      anotherLinkOut = true;
      continue;
    }
    throughRouter = true;
    if (std::equal(gateway.begin(), gateway.end(), row.nextHop.begin())) viaGateway = std::min(viaGateway, cost);
  }
  const bool fullTunnel = anotherLinkOut && viaGateway == best && viaGateway != UINT64_MAX;
  return throughRouter && !fullTunnel;
}

}  // namespace

Status checkGatewayOnThisMachine(std::string_view gateway, const GatewaySettingLookups& lookups) {
  const auto ip = parseIPv4(gateway);
  if (!ip) return {};
  const std::string text = formatIPv4(*ip);
  auto route = lookups.lookup ? lookups.lookup(text) : nativeDNSSelectedRoute(text);
  if (!route || route->nextHop != "0.0.0.0") return {};
  if (route->sourceAddress == text) {
    return fail(
        sformat("Шлюз VPN «%s» не принят: это адрес самого компьютера, а нужен адрес шлюза VPN-подключения", text));
  }
  // A point-to-point link's default route leads everywhere: that is no local network.
  if (route->prefixLength == 0) return {};
  auto rows = lookups.ipv4Routes ? lookups.ipv4Routes() : platform::readIPForwardTable(platform::kAFInet);
  auto interfaceMetric = lookups.interfaceMetric ? lookups.interfaceMetric : [](std::uint32_t ifIndex) {
    auto entry = platform::readIPInterfaceEntry(platform::kAFInet, ifIndex);
    return entry ? entry->metric : 0u;
  };
  if (!rows || !localNetworkLink(*rows, route->interfaceIndex, *ip, interfaceMetric)) return {};
  return fail(
      sformat("Шлюз VPN «%s» не принят: это адрес в локальной сети этого компьютера (интерфейс %d), а нужен адрес "
              "шлюза VPN-подключения",
              text, route->interfaceIndex));
}

}  // namespace vk
