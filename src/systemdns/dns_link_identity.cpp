/*
 * Works out which network an adapter is attached to, so that two adapters can be compared.
 * Adapters that are down, of another type or not hardware give an empty identity. For the rest it
 * takes the media, network GUID and DHCP server, then looks for a gateway inside the subnet of one
 * of the adapter's own addresses.
 */
#include "systemdns/dns_link_identity.h"

#include <algorithm>

namespace vk {
namespace {

// IPv4 bytes of an address entry long enough to hold one (IPv4-mapped IPv6 included).
std::optional<IPv4Bytes> ipv4Of(const platform::SocketAddress& a) {
  // 16 and 28 are the sizes of sockaddr_in and sockaddr_in6; a shorter entry yields nothing.
  if (a.family == platform::kAFInet && a.length >= 16) return IPv4Bytes{a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]};
  if (a.family == platform::kAFInet6 && a.length >= 28 &&
      std::all_of(a.bytes.begin(), a.bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
      a.bytes[10] == 0xff && a.bytes[11] == 0xff) {
    return IPv4Bytes{a.bytes[12], a.bytes[13], a.bytes[14], a.bytes[15]};
  }
  return std::nullopt;
}

std::uint32_t hostOrder(const IPv4Bytes& b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

IPv4Bytes maskTo(const IPv4Bytes& b, int length) {
  // Length 24 gives ~(256 - 1) = 0xffffff00. Length 0 is handled apart because shifting a 32-bit
  // value by 32 is undefined.
  const std::uint32_t mask = length <= 0 ? 0 : length >= 32 ? 0xffffffffu : ~((1u << (32 - length)) - 1);
  const std::uint32_t v = hostOrder(b) & mask;
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

}  // namespace

dnsLinkIdentity readDNSLinkIdentity(const platform::NetworkAdapter& adapter) {
  if (adapter.operStatus != 1 ||
      (adapter.ifType != platform::kIfTypeEthernet && adapter.ifType != platform::kIfTypeWiFi)) {
    return {};
  }
  auto row = platform::readInterfaceRow(adapter.luid, adapter.ifIndex);
  if (!row || !row->hardwareInterface) return {};
  dnsLinkIdentity id;
  id.media = adapter.ifType;
  id.networkGUID = adapter.networkGUID;
  if (adapter.dhcpv4Server.length >= 16) id.dhcpServer = ipv4Of(adapter.dhcpv4Server);
  for (const platform::SocketAddress& gw : adapter.gateways) {
    const auto gateway = ipv4Of(gw);
    if (!gateway || hostOrder(*gateway) == 0) continue;
    for (const platform::UnicastAddress& u : adapter.unicastAddresses) {
      const auto address = ipv4Of(u.address);
      // 4 is the preferred state of duplicate address detection; a tentative or duplicate address
      // is passed over.
      if (!address || u.onLinkPrefixLength == 0 || u.onLinkPrefixLength > 32 || u.dadState != 4) continue;
      if (maskTo(*address, u.onLinkPrefixLength) == maskTo(*gateway, u.onLinkPrefixLength)) {
        id.ipv4Gateway = gateway;
        id.ipv4SubnetAddress = maskTo(*address, u.onLinkPrefixLength);
        id.ipv4SubnetLength = u.onLinkPrefixLength;
        return id;
      }
    }
  }
  // No gateway lay in a subnet: media, GUID and DHCP server are still given, gateway and subnet
  // stay unset.
  return id;
}

}  // namespace vk
