// The IP Helper readers over the simulated machine's network model.
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "base/ip_address.h"
#include "platform/network.h"
#include "platform/posix/network_rows_posix.h"
#include "winsim/network_model.h"
#include "winsim/state.h"

namespace vk::platform {
namespace {

// ERROR_NOT_FOUND, as the IP Helper API reports it.
constexpr const char* kElementNotFound = "Element not found.";

// The machine is opened and read anew on each call, so no adapter state is kept between reads.
Result<std::vector<winsim::SimAdapter>> simAdaptersNow() {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return fail(machine.error());
  return winsim::simReadAdapters(*machine);
}

// A server text of the model as the SOCKET_ADDRESS Windows lists; a zone gives the scope.
std::optional<SocketAddress> socketAddressOf(std::string_view text, std::uint32_t ifIndex) {
  std::uint32_t scope = 0;
  const auto pct = text.find('%');
  if (pct != std::string_view::npos) {
    const std::string zone(text.substr(pct + 1));
    text = text.substr(0, pct);
    // At most nine digits keep the number within 32 bits: "fe80::1%12" gives scope 12. A named,
    // empty or longer zone leaves 0, and the address itself is still used.
    if (!zone.empty() && zone.size() < 10 && zone.find_first_not_of("0123456789") == std::string::npos) {
      scope = static_cast<std::uint32_t>(std::stoul(zone));
    }
  }
  SocketAddress out;
  if (auto v4 = parseIPv4(text)) {
    out.family = kAFInet;
    // The sizes of sockaddr_in (16) and sockaddr_in6 (28), which tell a reader how the address is
    // laid out.
    out.length = 16;
    std::memcpy(out.bytes.data(), v4->data(), 4);
    return out;
  }
  if (auto v6 = parseIPv6(text)) {
    out.family = kAFInet6;
    out.length = 28;
    out.bytes = *v6;
    // Tests for fe80::/10. The mask keeps the top two bits of the second byte, so febf:: matches
    // (0xbf & 0xc0 is 0x80) and fec0:: does not.
    const bool linkLocal = (*v6)[0] == 0xfe && ((*v6)[1] & 0xc0) == 0x80;
    // An explicit zone wins; a link-local address without one takes the adapter's index, and other
    // addresses get 0.
    out.scopeID = scope != 0 ? scope : linkLocal ? ifIndex : 0;
    return out;
  }
  return std::nullopt;
}

// A text that parses as neither family is dropped without an error, so the list can be shorter
// than the model's.
void addAddress(std::vector<SocketAddress>& out, std::string_view text, std::uint32_t ifIndex) {
  if (auto a = socketAddressOf(text, ifIndex)) out.push_back(*a);
}

void addUnicast(std::vector<UnicastAddress>& out, const std::string& text, std::uint32_t ifIndex) {
  const auto slash = text.find('/');
  auto a = socketAddressOf(std::string_view(text).substr(0, slash), ifIndex);
  if (!a) return;
  int prefix = a->family == kAFInet ? 32 : 128;
  if (slash != std::string::npos) {
    const std::string digits = text.substr(slash + 1);
    // The length limit keeps stoi from overflowing, and the range check after it makes the
    // narrowing to eight bits lossless.
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) return;
    prefix = std::stoi(digits);
    if (prefix > (a->family == kAFInet ? 32 : 128)) return;
  }
  out.push_back({.address = *a, .onLinkPrefixLength = static_cast<std::uint8_t>(prefix), .dadState = 4});
}

NetworkAdapter toAdapter(const winsim::SimAdapter& s) {
  NetworkAdapter a;
  // A disabled family reports index 0, while the LUID below still carries the adapter's index.
  a.ifIndex = s.ipv4.enabled ? s.ifIndex : 0;
  a.ipv6IfIndex = s.ipv6.enabled ? s.ipv6IfIndex : 0;
  // Interface type from bit 48 up, index in the low bits: type 6 with index 9 gives
  // 0x0006000000000009. readInterfaceRow builds the same value to find the adapter again, so the
  // two must change together.
  a.luid = (std::uint64_t{s.ifType} << 48) | s.ifIndex;
  a.adapterName = s.guid;
  a.friendlyName = s.alias;
  a.description = s.description;
  a.ifType = s.ifType;
  a.operStatus = winsim::simOperStatus(s.status);
  if (s.ipv4.enabled) a.flags |= kAdapterIPv4Enabled;
  if (s.ipv6.enabled) a.flags |= kAdapterIPv6Enabled;
  if (s.ipv4.enabled && s.ipv4.dhcp) a.flags |= kAdapterDHCPEnabled;
  // IPv4 goes first, so its entries precede the IPv6 ones in each list; a disabled family adds
  // nothing.
  for (bool v6 : {false, true}) {
    const winsim::SimFamily& fam = s.family(v6);
    if (!fam.enabled) continue;
    for (const std::string& text : winsim::simEffectiveDNSServers(s, v6)) addAddress(a.dnsServers, text, s.ifIndex);
    for (const std::string& text : fam.addresses) addUnicast(a.unicastAddresses, text, s.ifIndex);
    if (!fam.gateway.empty()) addAddress(a.gateways, fam.gateway, s.ifIndex);
  }
  if (s.ipv4.enabled && !s.ipv4.dhcpServer.empty()) {
    if (auto d = socketAddressOf(s.ipv4.dhcpServer, s.ifIndex)) a.dhcpv4Server = *d;
  }
  a.networkGUID = s.networkGUID.empty() ? "{00000000-0000-0000-0000-000000000000}" : s.networkGUID;
  a.ipv4Metric = s.ipv4.metric;
  a.ipv6Metric = s.ipv6.metric;
  return a;
}

// The array must hold at least 16 bytes for IPv6. IPv4 fills only the first four and leaves the
// rest as they were; a failed parse writes nothing.
template <std::size_t N>
bool bytesOf(std::string_view text, bool v6, std::array<std::uint8_t, N>& out) {
  if (v6) {
    auto ip = parseIPv6(text);
    if (!ip) return false;
    std::memcpy(out.data(), ip->data(), 16);
    return true;
  }
  auto ip = parseIPv4(text);
  if (!ip) return false;
  std::memcpy(out.data(), ip->data(), 4);
  return true;
}

}  // namespace

// Shared by the table reader and the route notifications, so both describe a route in the same
// way.
std::optional<IPForwardRow> forwardRowOf(const winsim::SimRouteRow& r) {
  IPForwardRow row;
  row.interfaceIndex = r.ifIndex;
  row.family = r.v6 ? kAFInet6 : kAFInet;
  if (!bytesOf(r.destination, r.v6, row.destination)) return std::nullopt;
  row.prefixLength = static_cast<std::uint8_t>(r.prefixLength);
  // Unlike the destination, a next hop that does not parse keeps the row, with the hop zeroed.
  if (!bytesOf(r.nextHop, r.v6, row.nextHop)) row.nextHop = {};
  row.metric = r.metric;
  row.loopback = r.loopback;
  return row;
}

Result<std::vector<NetworkAdapter>> readNetworkAdapters() {
  auto sims = simAdaptersNow();
  if (!sims) return fail(sims.error().wrap("GetAdaptersAddresses"));
  std::vector<NetworkAdapter> out;
  for (const winsim::SimAdapter& s : *sims) out.push_back(toAdapter(s));
  return out;
}

// The family is checked before the machine is opened. Rows that forwardRowOf rejects are skipped,
// not reported as a failure.
Result<std::vector<IPForwardRow>> readIPForwardTable(int family) {
  if (family != kAFInet && family != kAFInet6) return fail("The parameter is incorrect.");
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return fail(machine.error());
  auto network = machine->readState(winsim::Doc::network);
  if (!network) return fail(network.error());
  std::vector<IPForwardRow> out;
  for (const winsim::SimRouteRow& r : winsim::simRouteRows(*network, family == kAFInet6)) {
    if (auto row = forwardRowOf(r)) out.push_back(*row);
  }
  return out;
}

// The index is compared with the one of the requested family, as an adapter may have different
// IPv4 and IPv6 indexes. An adapter with that family disabled counts as not found.
Result<IPInterfaceEntry> readIPInterfaceEntry(int family, std::uint32_t interfaceIndex) {
  if (family != kAFInet && family != kAFInet6) return fail("The parameter is incorrect.");
  auto sims = simAdaptersNow();
  if (!sims) return fail(sims.error());
  const bool v6 = family == kAFInet6;
  for (const winsim::SimAdapter& s : *sims) {
    const std::uint32_t index = v6 ? s.ipv6IfIndex : s.ifIndex;
    const winsim::SimFamily& fam = s.family(v6);
    if (index != interfaceIndex || !fam.enabled) continue;
    // Connected needs both the family's own flag and an adapter that is up.
    return IPInterfaceEntry{.interfaceIndex = index,
                            .family = family,
                            .connected = fam.connected && winsim::simOperStatus(s.status) == 1,
                            .metric = fam.metric};
  }
  return fail(kElementNotFound);
}

Result<InterfaceRow> readInterfaceRow(std::uint64_t luid, std::uint32_t interfaceIndex) {
  auto sims = simAdaptersNow();
  if (!sims) return fail(sims.error());
  for (const winsim::SimAdapter& s : *sims) {
    const std::uint64_t simLuid = (std::uint64_t{s.ifType} << 48) | s.ifIndex;
    // A nonzero LUID decides alone and the index is ignored; the index counts only when the LUID
    // is 0.
    if (luid != 0 ? simLuid == luid : s.ifIndex == interfaceIndex) {
      return InterfaceRow{.interfaceIndex = s.ifIndex, .hardwareInterface = s.hardware};
    }
  }
  return fail(kElementNotFound);
}

}  // namespace vk::platform
