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
  const std::vector<std::string> normalized = normalizeDNSCacheIPs(addresses);
  // Decided before anything is stored, so that giving up leaves the cache as it was.
  DNSDomainCache::StoredAnswer planned = cache_.previewAnswer(name, normalized, minTTL, DNSCacheHold::untilTTL);
  if (!planned.removed.empty() || routes_.staleRouteDue()) return std::nullopt;
  dnsDomainReconcileResult result;
  for (const std::string& address : planned.addresses) {
    std::optional<DNSRouteOutcome> outcome = routes_.addRouteForIPWithoutWaiting(address, config);
    if (!outcome) return std::nullopt;
    result.routeResults.push_back(dnsRouteResultText(address, *outcome));
  }
  // Another answer of the domain, or a hold running out, since the plan: the routes proven are
  // not those of the set it would store.
  std::optional<DNSDomainCache::StoredAnswer> stored =
      cache_.storeAnswerIfSetIs(name, normalized, minTTL, planned.addresses);
  if (!stored) return std::nullopt;
  result.added = std::move(stored->added);
  result.changed = !result.added.empty();
  return result;
}

void DNSDomainReconciler::retryStaleDNSProxyRoutes(const VeskConfig& config) {
  dnsReconcileMu.acquire();
  Releasing unlock{[this] { dnsReconcileMu.release(); }};
  routes_.retryStaleDNSProxyRoutes(config);
}

}  // namespace vk
