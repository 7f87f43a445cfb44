/*
 * Decides which DNS servers and interface ordinary queries follow, and whether Wi-Fi and Ethernet
 * share a network. Adapter records go in pairs through wifiEthernetLAN, and the reasons found are
 * joined into one text. rememberDNSLinkSelection hands that text, the servers and the alias to
 * SystemDNSUpstreams, which keeps them between calls; what it reports as changed decides what is
 * logged.
 */
#include "systemdns/dns_link_selection.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/guid.h"
#include "base/text.h"
#include "core/service_log.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_managed.h"
#include "systemdns/dns_transaction.h"
#include "systemdns/dns_windows.h"

namespace vk {
namespace {

constexpr std::uint32_t kMediaEthernet = 6;
constexpr std::uint32_t kMediaWiFi = 71;

// Text that is not a GUID and the all-zero GUID both count as unknown, so two adapters without a
// network identity do not match each other.
bool knownNetworkGUID(const std::string& text) {
  auto canonical = canonicalGUID(text);
  return canonical && *canonical != "00000000-0000-0000-0000-000000000000";
}

bool usableDHCPServer(const std::optional<IPv4Bytes>& server) { return server && *server != IPv4Bytes{0, 0, 0, 0}; }

}  // namespace

std::string wifiEthernetLAN(const dnsLinkIdentity& w, const dnsLinkIdentity& o) {
  if (w.media != kMediaWiFi || o.media != kMediaEthernet) return "";
  // Compared in canonical form, so braces and letter case make no difference. Tried first, since
  // the match below is only a probable one.
  if (knownNetworkGUID(w.networkGUID) && canonicalGUID(w.networkGUID) == canonicalGUID(o.networkGUID)) {
    return "общая сеть по идентификатору Windows";
  }
  // Private subnets repeat from one network to another, so a usable DHCP server must agree too.
  // Testing w's optionals keeps two unset values from passing as equal.
  if (w.ipv4SubnetAddress && w.ipv4SubnetAddress == o.ipv4SubnetAddress && w.ipv4SubnetLength == o.ipv4SubnetLength &&
      w.ipv4Gateway && w.ipv4Gateway == o.ipv4Gateway && usableDHCPServer(w.dhcpServer) &&
      w.dhcpServer == o.dhcpServer) {
    return "вероятно общая сеть по подсети, шлюзу и DHCP";
  }
  return "";
}

std::string connectedWiFiEthernetLANs(const std::vector<DNSBackupItem>& records) {
  std::vector<std::string> texts;
  for (const DNSBackupItem& wifi : records) {
    // Family 2 is AF_INET: an adapter can have a record per family, and taking IPv4 alone avoids
    // naming a pair twice.
    if (wifi.AddressFamily != 2 || wifi.link.media != kMediaWiFi || !equalFold(wifi.AdapterStatus, "Up")) continue;
    for (const DNSBackupItem& other : records) {
      if (other.AddressFamily != 2 || !equalFold(other.AdapterStatus, "Up")) continue;
      const std::string reason = wifiEthernetLAN(wifi.link, other.link);
      if (!reason.empty()) texts.push_back(other.InterfaceAlias + " + " + wifi.InterfaceAlias + ": " + reason);
    }
  }
  // Sorted so that the same pairs in another record order give the same text and no false change.
  std::sort(texts.begin(), texts.end());
  return join(texts, ", ");
}

ActiveLinkDNS activeLinkDNS(const std::vector<DNSBackupItem>& current, const std::vector<DNSBackupItem>& backup) {
  PrimarySystemDNS primary = primarySystemDNS(originalDNSForActiveLinks(current, backup));
  return {std::move(primary.servers), std::move(primary.alias)};
}

bool linkNeedsDNSIPv6(const std::vector<DNSBackupItem>& current) {
  const std::vector<std::int64_t> managed = dnsManagedInterfaceIndexes(current);
  return std::any_of(current.begin(), current.end(), [&](const DNSBackupItem& item) {
    // 23 is AF_INET6. The binary search relies on the managed indexes being in ascending order. An
    // unset FamilyEnabled is unknown and does not count as off.
    return item.AddressFamily == 23 && std::binary_search(managed.begin(), managed.end(), item.InterfaceIndex) &&
           (item.DNSMode == "unavailable" || (item.FamilyEnabled && !*item.FamilyEnabled));
  });
}

DNSLinkSelectionChange rememberDNSLinkSelection(SystemDNSUpstreams& upstreams,
                                                const std::vector<DNSBackupItem>& current,
                                                const std::vector<std::string>& servers, const std::string& alias,
                                                std::chrono::system_clock::time_point now) {
  const std::string lans = connectedWiFiEthernetLANs(current);
  const SystemDNSUpstreams::LinkSelectionStore stored = upstreams.storeDNSLinkSelection(servers, alias, lans, now);
  if (stored.lanChanged) {
    if (!lans.empty()) {
      serviceLogf("Одновременное подключение Ethernet и Wi-Fi: %s", lans);
    } else {
      serviceLogf("Ethernet и Wi-Fi больше не определяются как подключённые к общей сети");
    }
  }
  if (stored.changed) serviceLogf("DNS обычных запросов после изменения сети: интерфейс=%s серверы=%v", alias, servers);
  return {stored.changed, stored.noUpstreamFor};
}

}  // namespace vk
