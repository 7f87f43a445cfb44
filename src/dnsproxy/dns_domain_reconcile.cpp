#include "dnsproxy/dns_domain_reconcile.h"

namespace vk {

dnsDomainReconcileResult DNSDomainReconciler::reconcileDNSDomainCache(std::string_view domain,
                                                                      const std::vector<std::string>& addresses,
                                                                      std::uint32_t minTTL, const VeskConfig& config,
                                                                      DNSCacheHold hold) {
  std::lock_guard lock(dnsReconcileMu);
  dnsDomainReconcileResult result;
  const std::string name = normalizeDNSCacheDomain(domain);
  if (name.empty()) return result;
  DNSDomainCache::StoredAnswer stored = cache_.storeAnswer(name, normalizeDNSCacheIPs(addresses), minTTL, hold);
  result.added = std::move(stored.added);
  result.removed = std::move(stored.removed);
  result.changed = !result.added.empty() || !result.removed.empty();
  for (const std::string& address : stored.addresses) {
    result.routeResults.push_back(dnsRouteResultText(address, routes_.addRouteForIP(address, name, config)));
  }
  for (const std::string& address : result.removed) {
    result.routeResults.push_back(
        dnsRouteResultText(address, routes_.removeDNSProxyRouteIfUnused(address, name, config)));
  }
  routes_.retryStaleDNSProxyRoutes(config);
  return result;
}

void DNSDomainReconciler::retryStaleDNSProxyRoutes(const VeskConfig& config) {
  std::lock_guard lock(dnsReconcileMu);
  routes_.retryStaleDNSProxyRoutes(config);
}

}  // namespace vk
