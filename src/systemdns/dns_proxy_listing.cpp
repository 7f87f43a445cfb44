/*
 * Lists the adapters whose DNS servers include the proxy's local address, from a given or a fresh
 * reading. A failed reading sets the unread flag and leaves the list empty.
 */
#include "systemdns/dns_proxy_listing.h"

#include <algorithm>

#include "systemdns/dns_managed.h"
#include "systemdns/dns_windows.h"

namespace vk {

WindowsDNSOnProxy windowsDNSOnProxyOf(const Result<std::vector<DNSBackupItem>>& reading) {
  WindowsDNSOnProxy out;
  if (!reading) {
    out.unread = true;
    return out;
  }
  for (const DNSBackupItem& item : *reading) {
    if (!dnsItemsHaveLocalhost({item})) continue;
    // Records of both families can carry one alias; the first keeps its place.
    if (std::find(out.adapters.begin(), out.adapters.end(), item.InterfaceAlias) == out.adapters.end()) {
      out.adapters.push_back(item.InterfaceAlias);
    }
  }
  return out;
}

WindowsDNSOnProxy windowsDNSOnProxy() { return windowsDNSOnProxyOf(readSystemDNSNative()); }

}  // namespace vk
