// Bringing one domain's cached IPv4 set and its host routes in line with an answer. Route
// changes run under one lock, route.exe runs included, so the proxy changes host routes one at
// a time. A reconciliation holds it for a turn of at most kDNSReconcileStepsPerTurn route steps
// and then queues again behind the others that wait (first come, first served): an answer with
// thousands of addresses delays another matched name by one turn, not by all of its routes.
// Blocking: call from a worker thread, except reconcileWithoutWaiting.
#pragma once

#include <atomic>
#include <chrono>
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

// A route fix costs a few route.exe-sized runs (tens of milliseconds each, up to route.exe's
// 3 s deadline when it hangs); a turn ends at this many steps, or sooner once it has taken
// kDNSReconcileTurnTime, so that a name waiting behind it keeps well inside its forwarding
// time-out.
inline constexpr std::size_t kDNSReconcileStepsPerTurn = 16;
inline constexpr std::chrono::milliseconds kDNSReconcileTurnTime{500};

class DNSDomainReconciler {
 public:
  DNSDomainReconciler(DNSDomainCache& cache, DNSProxyRoutes& routes) : cache_(cache), routes_(routes) {}

  // One reconciliation, done turn by turn (reconcileTurn) so that the caller may give its
  // thread back between turns.
  class Reconciliation {
   public:
    const dnsDomainReconcileResult& result() const { return result_; }
    dnsDomainReconcileResult takeResult() { return std::move(result_); }

   private:
    friend class DNSDomainReconciler;
    std::string name_;
    std::vector<std::string> answer_;
    std::uint32_t minTTL_ = 0;
    DNSCacheHold hold_ = DNSCacheHold::untilTTL;
    bool stored_ = false;
    bool done_ = false;
    std::vector<std::string> toEnsure_;  // the new set
    std::size_t ensured_ = 0;
    std::size_t removedDone_ = 0;
    dnsDomainReconcileResult result_;
  };
  Reconciliation beginReconciliation(std::string_view domain, const std::vector<std::string>& addresses,
                                     std::uint32_t minTTL, DNSCacheHold hold = DNSCacheHold::untilTTL) const;
  // Waits for its turn and takes it; true once the reconciliation is complete. The first turn
  // stores the answer; an address that no cached domain holds any more by a later turn (a
  // newer answer took it out) gets no route.
  bool reconcileTurn(Reconciliation& job, const VeskConfig& config);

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
  // exclusive for the others, in the order they asked. The shared side is one atomic word, so
  // the I/O threads that share it never meet on a lock; the exclusive side queues under mu_.
  class Gate {
   public:
    bool trySharedNow();
    void releaseShared();
    void acquire();
    void release();

   private:
    // Set while an exclusive holder runs or waits; the low bits count the shared holders.
    static constexpr std::uint32_t kClosed = 1u << 31;
    std::atomic<std::uint32_t> word_{0};
    std::mutex mu_;
    std::condition_variable cv_;
    int waiting_ = 0;  // under mu_, as the rest below
    bool exclusive_ = false;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t serving_ = 0;
  };

  DNSDomainCache& cache_;
  DNSProxyRoutes& routes_;
  Gate dnsReconcileMu;
};

}  // namespace vk
