#include "dnsproxy/dns_domain_reconcile.h"

namespace vk {

bool DNSDomainReconciler::Gate::trySharedNow() {
  std::uint32_t word = word_.load(std::memory_order_acquire);
  // Waiting full reconciliations go first: they are what the routes wait for.
  while ((word & kClosed) == 0) {
    if (word_.compare_exchange_weak(word, word + 1, std::memory_order_acquire, std::memory_order_acquire)) return true;
  }
  return false;
}

void DNSDomainReconciler::Gate::releaseShared() {
  const std::uint32_t before = word_.fetch_sub(1, std::memory_order_release);
  // The last shared holder out wakes the exclusive one that closed the gate meanwhile. Under
  // mu_, so the wake cannot fall between that waiter's check and its wait.
  if (before == (kClosed | 1u)) {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }
}

void DNSDomainReconciler::Gate::acquire() {
  std::unique_lock lock(mu_);
  const std::uint64_t ticket = nextTicket_++;
  ++waiting_;
  word_.fetch_or(kClosed, std::memory_order_acq_rel);
  cv_.wait(lock, [this, ticket] {
    return !exclusive_ && serving_ == ticket && word_.load(std::memory_order_acquire) == kClosed;
  });
  --waiting_;
  exclusive_ = true;
}

void DNSDomainReconciler::Gate::release() {
  std::lock_guard lock(mu_);
  exclusive_ = false;
  ++serving_;
  if (waiting_ > 0) {
    cv_.notify_all();
  } else {
    word_.fetch_and(~kClosed, std::memory_order_release);
  }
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

DNSDomainReconciler::Reconciliation DNSDomainReconciler::beginReconciliation(std::string_view domain,
                                                                             const std::vector<std::string>& addresses,
                                                                             std::uint32_t minTTL,
                                                                             DNSCacheHold hold) const {
  Reconciliation job;
  job.name_ = normalizeDNSCacheDomain(domain);
  job.answer_ = addresses;
  job.minTTL_ = minTTL;
  job.hold_ = hold;
  job.done_ = job.name_.empty();
  return job;
}

bool DNSDomainReconciler::reconcileTurn(Reconciliation& job, const VeskConfig& config) {
  if (job.done_) return true;
  dnsReconcileMu.acquire();
  Releasing unlock{[this] { dnsReconcileMu.release(); }};
  dnsDomainReconcileResult& result = job.result_;
  const bool firstTurn = !job.stored_;
  if (firstTurn) {
    DNSDomainCache::StoredAnswer stored =
        cache_.storeAnswer(job.name_, normalizeDNSCacheIPs(job.answer_), job.minTTL_, job.hold_);
    job.answer_.clear();
    job.toEnsure_ = std::move(stored.addresses);
    result.added = std::move(stored.added);
    result.removed = std::move(stored.removed);
    result.changed = !result.added.empty() || !result.removed.empty();
    job.stored_ = true;
  }
  const Clock& clock = cache_.clock();
  const auto turnEnds = clock.steadyNow() + kDNSReconcileTurnTime;
  std::size_t steps = 0;
  // A halted proxy's reconciliation ends at the next route: what it has not reached stays
  // cached without a route, as a proxy that answered the name and then stopped leaves it.
  const auto halted = [this] { return routes_.routeWorkHalted(); };
  auto turnOver = [&] {
    return halted() || steps >= kDNSReconcileStepsPerTurn || (steps > 0 && clock.steadyNow() >= turnEnds);
  };
  while (job.ensured_ < job.toEnsure_.size() && !turnOver()) {
    const std::string& address = job.toEnsure_[job.ensured_++];
    ++steps;
    // Between turns a newer answer may have taken the address out and found no route to remove:
    // a route put in place now would be nobody's.
    bool held = true;
    if (!firstTurn) {
      MutexLock lock(cache_.stateMu());
      held = cache_.holdsAddressLocked(address);
    }
    DNSRouteOutcome outcome = held ? routes_.addRouteForIP(address, job.name_, config)
                                   : DNSRouteOutcome{DNSRouteResult::skipped, Error("адрес уже не в кэше доменов")};
    result.routeResults.push_back(dnsRouteResultText(address, outcome));
  }
  while (job.ensured_ == job.toEnsure_.size() && job.removedDone_ < result.removed.size() && !turnOver()) {
    const std::string& address = result.removed[job.removedDone_++];
    ++steps;
    result.routeResults.push_back(
        dnsRouteResultText(address, routes_.removeDNSProxyRouteIfUnused(address, job.name_, config)));
  }
  if (halted()) {
    job.done_ = true;
    return true;
  }
  if (job.ensured_ < job.toEnsure_.size() || job.removedDone_ < result.removed.size()) return false;
  routes_.retryStaleDNSProxyRoutes(config);
  job.done_ = true;
  return true;
}

dnsDomainReconcileResult DNSDomainReconciler::reconcileDNSDomainCache(std::string_view domain,
                                                                      const std::vector<std::string>& addresses,
                                                                      std::uint32_t minTTL, const VeskConfig& config,
                                                                      DNSCacheHold hold) {
  Reconciliation job = beginReconciliation(domain, addresses, minTTL, hold);
  while (!reconcileTurn(job, config)) {
  }
  return job.takeResult();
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
