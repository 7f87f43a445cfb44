#include "dnsproxy/gateway_setting.h"

#include <algorithm>

#include "base/format.h"
#include "base/ip_address.h"
#include "core/config.h"
#include "dnsproxy/vpn_adapter.h"

namespace vk {
namespace {

Error gatewayRefusal(const std::string& gateway, std::string_view why) {
  return Error(sformat("Шлюз VPN «%s» не принят: %s, а нужен адрес шлюза VPN-подключения", gateway, why));
}

bool defaultRouteThroughRouter(const platform::IPForwardRow& row, std::uint32_t ifIndex) {
  return row.family == platform::kAFInet && !row.loopback && row.prefixLength == 0 && row.interfaceIndex == ifIndex &&
         std::any_of(row.nextHop.begin(), row.nextHop.begin() + 4, [](std::uint8_t b) { return b != 0; });
}

}  // namespace

Status checkGatewayOnThisMachine(std::string_view gateway, const GatewaySettingLookups& lookups) {
  const auto ip = parseIPv4(gateway);
  if (!ip) return {};
  const std::string text = formatIPv4(*ip);
  if (const std::string why = nonHostAddressReason(*ip); !why.empty()) return fail(gatewayRefusal(text, why));
  auto route = lookups.lookup ? lookups.lookup(text) : nativeDNSSelectedRoute(text);
  if (!route || route->nextHop != "0.0.0.0") return {};
  if (route->sourceAddress == text) return fail(gatewayRefusal(text, "это адрес самого компьютера"));
  // A point-to-point link's default route leads everywhere: that is no local network.
  if (route->prefixLength == 0) return {};
  switch (linkAddressKind(*route, text)) {
    case LinkAddressKind::network:
      return fail(gatewayRefusal(text, sformat("это адрес самой сети (интерфейс %d)", route->interfaceIndex)));
    case LinkAddressKind::broadcast:
      return fail(
          gatewayRefusal(text, sformat("это широковещательный адрес сети (интерфейс %d)", route->interfaceIndex)));
    case LinkAddressKind::host:
      break;
  }
  auto rows = lookups.ipv4Routes ? lookups.ipv4Routes() : platform::readIPForwardTable(platform::kAFInet);
  if (!rows || std::none_of(rows->begin(), rows->end(), [&](const platform::IPForwardRow& row) {
        return defaultRouteThroughRouter(row, route->interfaceIndex);
      })) {
    return {};
  }
  // Many VPN clients give their adapter a default route of its own, through the gateway or
  // another host of the link, at any cost: the adapter itself tells a VPN from a LAN.
  auto vpn = lookups.vpnAdapter ? lookups.vpnAdapter(route->interfaceIndex) : nativeIsVPNAdapter(route->interfaceIndex);
  if (!vpn || *vpn) return {};
  return fail(gatewayRefusal(
      text, sformat("это адрес в локальной сети этого компьютера (интерфейс %d)", route->interfaceIndex)));
}

}  // namespace vk
