/*
 * Works out, from a list of DNS records, which interfaces the proxy setting covers, and describes
 * the result as text. The target set is chosen first, the managed set widens it, and both the
 * only-this-address test and the summary filter records by the managed set, so a change to the
 * selection rules shifts them too. The primary interface is picked straight from the records,
 * without either set. One interface can have several records, one for each address family, so
 * facts are joined by interface index.
 */
#include "systemdns/dns_managed.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/format.h"
#include "base/text.h"
#include "systemdns/dns_addresses.h"

namespace vk {
namespace {

// An empty status is not up; a caller that accepts an unknown status has to test for emptiness
// itself.
bool statusUp(const std::string& status) { return equalFold(trimSpace(status), "Up"); }

// A plain address: a text with a zone does not parse.
bool plainAddress(std::string_view text) {
  text = trimSpace(text);
  return parseIPv4(text).has_value() || parseIPv6(text).has_value();
}

std::vector<std::int64_t> sorted(const std::set<std::int64_t>& s) { return {s.begin(), s.end()}; }

}  // namespace

bool isOutsideDNSServer(const std::string& server) {
  const auto ip = dnsAddressIP(server);
  if (!ip || ip->isLoopback() || ip->isUnspecified() || ip->isMulticast()) return false;
  // The zone is cut off first, so that "fec0:0:0:ffff::1%1" is recognised as a placeholder like
  // the same address without a zone.
  return !isWindowsIPv6DNSPlaceholder(dnsAddressWithoutZone(trimSpace(server)));
}

std::vector<std::string> externalDNSServers(const std::vector<std::string>& servers) {
  std::vector<std::string> out;
  for (const std::string& s : servers) {
    if (isOutsideDNSServer(s)) out.push_back(s);
  }
  return uniqueStrings(out);
}

// Tries three sets and returns the first that applies: interfaces with a default route, then those
// up with a server, then those with a server only. Being up and having a server may come from
// different records of one interface.
std::vector<std::int64_t> dnsTargetInterfaceIndexes(const std::vector<DNSBackupItem>& items) {
  struct interfaceFacts {
    bool hasServer = false, up = false, defaultRoute = false;
  };
  std::map<std::int64_t, interfaceFacts> facts;
  bool anyStatusOrRoute = false;
  for (const DNSBackupItem& item : items) {
    if (item.InterfaceIndex <= 0) continue;
    interfaceFacts& f = facts[item.InterfaceIndex];
    const bool up = statusUp(item.AdapterStatus);
    f.up = f.up || up;
    // An unknown status does not cancel a default route, but a known status other than up does.
    if (item.HasDefaultRoute && (trimSpace(item.AdapterStatus).empty() || up)) f.defaultRoute = true;
    // Loopback addresses count here as well. A server with a zone does not: an interface listing
    // only "fe80::1%7" has no server by this test.
    for (const std::string& s : item.servers()) f.hasServer = f.hasServer || plainAddress(s);
    anyStatusOrRoute = anyStatusOrRoute || !trimSpace(item.AdapterStatus).empty() || item.HasDefaultRoute;
  }
  std::set<std::int64_t> routed, upWithServer, withServer;
  for (const auto& [index, f] : facts) {
    if (f.defaultRoute) routed.insert(index);
    if (f.up && f.hasServer) upWithServer.insert(index);
    if (f.hasServer) withServer.insert(index);
  }
  if (!routed.empty()) return sorted(routed);
  if (!upWithServer.empty()) return sorted(upWithServer);
  // The last fallback is for records that carry no status or route at all. If even one told
  // something, such as a single "Down" adapter with servers, the answer is empty instead of a
  // guess.
  if (anyStatusOrRoute) return {};
  return sorted(withServer);
}

std::vector<std::int64_t> dnsManagedInterfaceIndexes(const std::vector<DNSBackupItem>& items) {
  const std::vector<std::int64_t> target = dnsTargetInterfaceIndexes(items);
  std::set<std::int64_t> out(target.begin(), target.end());
  for (const DNSBackupItem& item : items) {
    if (!item.familyEnabled() || !statusUp(item.AdapterStatus)) continue;
    const bool outside = !externalDNSServers(item.servers()).empty();
    bool local = false;
    for (const std::string& s : item.servers()) {
      const std::string_view t = trimSpace(s);
      local = local || t == "127.0.0.1" || t == "::1";
    }
    if (outside || local) out.insert(item.InterfaceIndex);
  }
  std::vector<std::int64_t> result;
  // The loop above does not check indexes, so those of 0 or less are dropped here. The set yields
  // ascending order, which the binary searches in the callers depend on.
  for (std::int64_t i : out) {
    if (i > 0) result.push_back(i);
  }
  return result;
}

PrimarySystemDNS primarySystemDNS(const std::vector<DNSBackupItem>& items) {
  const DNSBackupItem* best = nullptr;
  for (const DNSBackupItem& item : items) {
    if (!item.familyEnabled() || !item.HasDefaultRoute || !statusUp(item.AdapterStatus)) continue;
    if (externalDNSServers(item.servers()).empty()) continue;
    // The lowest cost wins, then the lowest index: cost 10 on interface 9 beats cost 50 on
    // interface 6. On a full tie the earlier record stays.
    if (best == nullptr || item.RouteCost < best->RouteCost ||
        (item.RouteCost == best->RouteCost && item.InterfaceIndex < best->InterfaceIndex)) {
      best = &item;
    }
  }
  PrimarySystemDNS out;
  if (best == nullptr) return out;
  out.interfaceIndex = best->InterfaceIndex;
  out.alias = best->InterfaceAlias;
  std::vector<std::string> all;
  // Collects from every enabled family of the chosen interface, in record order, even from a
  // record that itself has no default route.
  for (const DNSBackupItem& item : items) {
    if (item.InterfaceIndex != best->InterfaceIndex || !item.familyEnabled()) continue;
    for (const std::string& s : externalDNSServers(item.servers())) all.push_back(s);
  }
  out.servers = uniqueStrings(all);
  return out;
}

bool dnsItemsHaveLocalhost(const std::vector<DNSBackupItem>& items) { return !dnsItemsLocalAddress(items).empty(); }

std::string dnsItemsLocalAddress(const std::vector<DNSBackupItem>& items) {
  bool ipv6 = false;
  for (const DNSBackupItem& item : items) {
    for (const std::string& s : item.servers()) {
      const std::string_view t = trimSpace(s);
      // IPv4 can answer at once, while "::1" has to wait until all records have been searched for
      // 127.0.0.1.
      if (t == "127.0.0.1") return "127.0.0.1";
      ipv6 = ipv6 || t == "::1";
    }
  }
  return ipv6 ? "::1" : "";
}

bool dnsItemsOnlyAddress(const std::vector<DNSBackupItem>& items, const std::string& address) {
  const std::string_view want = trimSpace(address);
  if (want.empty() || items.empty() || dnsAddressFamily(want) == 0) return false;
  const std::vector<std::int64_t> managed = dnsManagedInterfaceIndexes(items);
  if (managed.empty()) return false;
  std::set<std::int64_t> marked;
  for (const DNSBackupItem& item : items) {
    if (!std::binary_search(managed.begin(), managed.end(), item.InterfaceIndex) || !item.familyEnabled()) continue;
    for (const std::string& s : item.servers()) {
      const std::string_view t = trimSpace(s);
      // Blank entries and placeholders neither break the match nor mark the interface as set.
      if (t.empty() || isWindowsIPv6DNSPlaceholder(dnsAddressWithoutZone(t))) continue;
      marked.insert(item.InterfaceIndex);
      if (t != want) return false;
    }
  }
  // Only managed indexes are marked, so equal sizes mean that each managed interface listed the
  // address. With 6 and 7 managed and only placeholders on 7, the sizes are 1 and 2 and the answer
  // is false.
  return marked.size() == managed.size();
}

bool dnsIsLocalhost(const std::vector<DNSBackupItem>& items) {
  return dnsItemsOnlyAddress(items, "127.0.0.1") || dnsItemsOnlyAddress(items, "::1");
}

std::string dnsSummary(const std::vector<DNSBackupItem>& items) {
  if (items.empty()) return "DNS: н/д";
  const std::vector<std::int64_t> managed = dnsManagedInterfaceIndexes(items);
  std::vector<std::string> collected;
  for (const DNSBackupItem& item : items) {
    // With no managed interface the summary falls back to all records.
    if (!managed.empty() && !std::binary_search(managed.begin(), managed.end(), item.InterfaceIndex)) continue;
    if (!item.familyEnabled()) continue;
    for (const std::string& s : item.servers()) {
      std::string t(trimSpace(s));
      if (t.empty() || isWindowsIPv6DNSPlaceholder(dnsAddressWithoutZone(t))) continue;
      if (std::find(collected.begin(), collected.end(), t) == collected.end()) collected.push_back(std::move(t));
    }
  }
  if (collected.empty()) return "DNS: н/д";
  std::sort(collected.begin(), collected.end());
  return "DNS: " + join(collected, ", ");
}

std::string dnsStatusDescription(bool systemDNSLocalhost, const std::vector<DNSBackupItem>& interfaces,
                                 bool restorePending) {
  if (systemDNSLocalhost) return " · только локальный прокси";
  // Reached only when the proxy is not the sole server, so a listed proxy address means that other
  // servers are in use beside it. This warning goes before a pending restore.
  if (dnsItemsHaveLocalhost(interfaces)) return " · внимание: возможен обход прокси";
  if (restorePending) return " · восстановление исходных настроек не завершено";
  return " · системные серверы";
}

std::string dnsStatusDescription(const ServiceDNSResponse& dns) {
  return dns.Summary + dnsStatusDescription(dns.SystemDNSLocalhost, dns.Interfaces, dns.RestorePending);
}

bool dnsModeAmbiguous(const DNSBackupItem& item) {
  if (item.DNSMode != "automatic") return false;
  return std::none_of(item.servers().begin(), item.servers().end(), [](const std::string& s) {
    return !trimSpace(s).empty() && !isWindowsIPv6DNSPlaceholder(dnsAddressWithoutZone(trimSpace(s)));
  });
}

std::string dnsInterfaceDescription(const DNSBackupItem& item, bool modeSettled) {
  std::string mode = "не определён";
  if (item.DNSMode == "static") {
    mode = "вручную";
  } else if (item.DNSMode == "automatic") {
    mode =
        modeSettled || !dnsModeAmbiguous(item) ? "автоматически (DHCP/сеть)" : "автоматически или вручную без серверов";
  } else if (item.DNSMode == "unavailable") {
    mode = "протокол не настроен";
  }
  std::string servers(trimSpace(join(item.servers(), ", ")));
  // Trimming the joined text makes a list with one blank entry read as not set.
  if (servers.empty()) servers = "не задан";
  return sformat("DNS %s, %s (#%d): %s; адреса: %s", item.InterfaceAlias,
                 item.AddressFamily == kFamilyIPv6 ? "IPv6" : "IPv4", item.InterfaceIndex, mode, servers);
}

}  // namespace vk
