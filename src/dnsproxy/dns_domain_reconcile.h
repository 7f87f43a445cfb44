// Bringing one domain's cached IPv4 set and its host routes in line with an answer. Every
// reconciliation of the process runs under one lock, route.exe runs included, so the proxy
// changes host routes one domain at a time. Blocking: call from a worker thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/config.h"
#include "dnsproxy/dns_domain_cache.h"
#include "dnsproxy/dns_proxy_routes.h"

namespace vk {

struct dnsDomainReconcileResult {
  bool changed = false;
  std::vector<std::string> added;
  std::vector<std::string> removed;
  std::vector<std::string> routeResults;  // additions first, then removals
};

class DNSDomainReconciler {
 public:
  DNSDomainReconciler(DNSDomainCache& cache, DNSProxyRoutes& routes) : cache_(cache), routes_(routes) {}

  // Empty when the domain is blank. Every address of the new set has its route ensured, not
  // only the new ones; an address the answer left out stays (with its route) until its hold
  // runs out, unless `hold` is none (a domain no rule matches any more). Afterwards the owned
  // routes whose removal failed before are tried again.
  dnsDomainReconcileResult reconcileDNSDomainCache(std::string_view domain, const std::vector<std::string>& addresses,
                                                   std::uint32_t minTTL, const VeskConfig& config,
                                                   DNSCacheHold hold = DNSCacheHold::untilTTL);
  // The retry list alone, in turn with the reconciliations (the validator's tick).
  void retryStaleDNSProxyRoutes(const VeskConfig& config);

 private:
  DNSDomainCache& cache_;
  DNSProxyRoutes& routes_;
  std::mutex dnsReconcileMu;
};

}  // namespace vk
