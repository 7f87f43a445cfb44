#include "dnsproxy/dns_domain_reconcile.h"

namespace vk {

dnsDomainReconcileResult DNSDomainReconciler::reconcileDNSDomainCache(std::string_view domain,
                                                                      const std::vector<std::string>& addresses,
                                                                      std::uint32_t minTTL, const VeskConfig& config) {
  std::lock_guard lock(dnsReconcileMu);
  dnsDomainReconcileResult result;
  const std::string name = normalizeDNSCacheDomain(domain);
  if (name.empty()) return result;
  const std::vector<std::string> fresh = normalizeDNSCacheIPs(addresses);
  const auto now = cache_.clock().now();
  const std::set<std::string> old = cache_.replace(dnsDomainIPCacheEntry{
      .Domain = name,
      .IPs = {fresh.begin(), fresh.end()},
      .LastCheckedAt = now,
      .NextCheckAt = now + dnsDomainRecheckDelay(minTTL),
      .MinTTL = minTTL,
  });
  std::tie(result.added, result.removed) = diffDNSIPSets(old, fresh);
  result.changed = !result.added.empty() || !result.removed.empty();
  for (const std::string& address : fresh) {
    result.routeResults.push_back(dnsRouteResultText(address, routes_.addRouteForIP(address, name, config)));
  }
  for (const std::string& address : result.removed) {
    result.routeResults.push_back(
        dnsRouteResultText(address, routes_.removeDNSProxyRouteIfUnused(address, name, config)));
  }
  return result;
}

}  // namespace vk
