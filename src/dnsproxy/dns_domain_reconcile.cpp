#include "dnsproxy/dns_domain_reconcile.h"

namespace vk {

bool DNSDomainReconciler::Gate::trySharedNow() {
  std::lock_guard lock(mu_);
  // Waiting full reconciliations go first: they are what the routes wait for.
  if (exclusive_ || waiting_ > 0) return false;
  ++shared_;
  return true;
}

void DNSDomainReconciler::Gate::releaseShared() {
  std::lock_guard lock(mu_);
  if (--shared_ == 0 && waiting_ > 0) cv_.notify_all();
}

void DNSDomainReconciler::Gate::acquire() {
  std::unique_lock lock(mu_);
  ++waiting_;
  cv_.wait(lock, [this] { return !exclusive_ && shared_ == 0; });
  --waiting_;
  exclusive_ = true;
}

void DNSDomainReconciler::Gate::release() {
  std::lock_guard lock(mu_);
  exclusive_ = false;
  if (waiting_ > 0) cv_.notify_all();
}

namespace {

template <class Release>
struct Releasing {
  Release release;
  ~Releasing() { release(); }
};
template <class Release>
Releasing(Release) -> Releasing<Release>;

}  // namespace

dnsDomainReconcileResult DNSDomainReconciler::reconcileDNSDomainCache(std::string_view domain,
                                                                      const std::vector<std::string>& addresses,
                                                                      std::uint32_t minTTL, const VeskConfig& config,
                                                                      DNSCacheHold hold) {
  dnsReconcileMu.acquire();
  Releasing unlock{[this] { dnsReconcileMu.release(); }};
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

std::optional<dnsDomainReconcileResult> DNSDomainReconciler::reconcileWithoutWaiting(
    std::string_view domain, const std::vector<std::string>& addresses, std::uint32_t minTTL,
    const VeskConfig& config) {
  const std::string name = normalizeDNSCacheDomain(domain);
  if (name.empty()) return dnsDomainReconcileResult{};
  if (!dnsReconcileMu.trySharedNow()) return std::nullopt;
  Releasing unlock{[this] { dnsReconcileMu.releaseShared(); }};
  if (routes_.staleRouteDue()) return std::nullopt;
  // Stored as the full reconciliation stores it first; when a route then turns out to need a
  // fix, that reconciliation stores the same answer again (changing nothing) and goes on.
  std::optional<DNSDomainCache::StoredAnswer> stored =
      cache_.storeAnswerUnlessItRemoves(name, normalizeDNSCacheIPs(addresses), minTTL);
  if (!stored) return std::nullopt;
  dnsDomainReconcileResult result;
  result.added = std::move(stored->added);
  result.changed = !result.added.empty();
  for (const std::string& address : stored->addresses) {
    std::optional<DNSRouteOutcome> outcome = routes_.addRouteForIPWithoutWaiting(address, config);
    if (!outcome) return std::nullopt;
    result.routeResults.push_back(dnsRouteResultText(address, *outcome));
  }
  return result;
}

void DNSDomainReconciler::retryStaleDNSProxyRoutes(const VeskConfig& config) {
  dnsReconcileMu.acquire();
  Releasing unlock{[this] { dnsReconcileMu.release(); }};
  routes_.retryStaleDNSProxyRoutes(config);
}

}  // namespace vk
