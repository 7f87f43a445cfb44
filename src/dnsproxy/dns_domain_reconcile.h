// Bringing one domain's cached IPv4 set and its host routes in line with an answer. Every
// reconciliation that may change a host route runs under one lock, route.exe runs included,
// so the proxy changes host routes one domain at a time. Blocking: call from a worker thread,
// except reconcileWithoutWaiting.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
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

  // The same reconciliation when it changes no host route: every route of the new set already
  // stands, no address leaves the set and no stale route is due. Such reconciliations only
  // look routes up and run side by side. None is given when one that may change routes runs
  // or waits, or when this one would have to: the full reconciliation of the same answer is
  // then the way (the answer may already be stored; storing it again changes nothing).
  std::optional<dnsDomainReconcileResult> reconcileWithoutWaiting(std::string_view domain,
                                                                  const std::vector<std::string>& addresses,
                                                                  std::uint32_t minTTL, const VeskConfig& config);

 private:
  // Shared by the reconciliations that change no route (taken only when free at once),
  // exclusive for the others. Its own lock is held only to count.
  class Gate {
   public:
    bool trySharedNow();
    void releaseShared();
    void acquire();
    void release();

   private:
    std::mutex mu_;
    std::condition_variable cv_;
    int shared_ = 0;
    int waiting_ = 0;
    bool exclusive_ = false;
  };

  DNSDomainCache& cache_;
  DNSProxyRoutes& routes_;
  Gate dnsReconcileMu;
};

}  // namespace vk
