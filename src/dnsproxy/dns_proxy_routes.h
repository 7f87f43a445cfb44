// The proxy's host routes: the routes of matched answers and of the match DNS server, the set
// of routes the proxy itself put in place (only those are ever deleted), the hand-over from
// the application routing, and the readiness verdict of matched queries.
//
// Blocking: route.exe runs and route look-ups happen on the calling thread; call from a
// worker, never from an I/O thread. The "WithoutWaiting" forms are the exception: they only
// look routes up (one system call each) and give none wherever the others would run a
// program, probe the gateway or wait for a lock held across either. Lock order: the
// maintainer's lock is never held while dnsProxyStateMu or the application routes' lock is
// taken.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/clock.h"
#include "core/config.h"
#include "core/live_config.h"
#include "dnsproxy/dns_domain_cache.h"
#include "dnsproxy/dns_route_maintainer.h"
#include "dnsproxy/dns_route_work_gate.h"
#include "dnsproxy/proxy_state.h"

namespace vk {

using DNSServerTestFn = std::function<bool(const std::string& address)>;

// What the proxy's routes need of the rest of the service. Empty members are skipped.
struct DNSProxyRoutesHooks {
  // The system's route choice; nativeDNSSelectedRoute when empty.
  DNSRouteLookupFn lookup;
  // route.exe for additions and changes (3 s deadline) and for deletions.
  DNSRouteExeRunnerFn routeExe;
  // The gateway probe with a maximum age; the gateway counts as available when empty.
  std::function<bool(const std::string& gateway, std::chrono::nanoseconds maxAge)> gatewayAvailable;
  // The probe's remembered result when it is fresh enough and no probe runs; none otherwise
  // (also when empty while gatewayAvailable is set).
  std::function<std::optional<bool>(const std::string& gateway, std::chrono::nanoseconds maxAge)>
      gatewayAvailableWithoutWaiting;
  // Whether a managed application route holds this route key (loads the journal first).
  std::function<bool(const std::string& routeKey)> appRouteManaged;
  // Whether names that match no rule go to this server: neither an answer naming it nor the
  // match DNS server moves its route to the gateway. Asked on the I/O threads, so it must answer
  // from memory.
  DNSServerTestFn systemDNSServer;
  std::function<void(const std::string& line)> log;  // the service log when empty
  // The file that keeps the proxy's own routes across a crash (none when empty): read once at
  // construction, replaced after every change of them.
  std::string ownedRoutesJournal;
};

inline constexpr std::chrono::seconds kDNSUpstreamGatewayProbeAge{10};

// The last outcome of the route to the match DNS server, for the proxy status.
struct DNSUpstreamRouteStatus {
  std::string target;  // route key
  std::string gateway;
  std::string result;  // empty before the first attempt
  std::string error;
  std::chrono::system_clock::time_point at{};
};

class DNSProxyRoutes {
 public:
  const DNSProxyRoutesHooks& hooks() const { return hooks_; }
  DNSProxyRoutes(DNSProxyRunState& state, DNSDomainCache& cache, ActiveDNSProxyConfig& liveConfig, const Clock& clock,
                 DNSProxyRoutesHooks hooks);

  DNSRouteOutcome ensureActualDNSRoute(const std::string& address, const std::string& gateway);
  DNSRouteOutcome addRouteForIP(const std::string& address, const std::string& domain, const VeskConfig& config);
  DNSRouteOutcome removeDNSProxyRouteIfUnused(const std::string& address, const std::string& domain,
                                              const VeskConfig& config);
  bool retainRouteForDNS(const std::string& address);
  // The match DNS server is never routed out of the machine's own network: never its own
  // address or its LAN ("skipped" with the reason). It may be a server of the names that match
  // no rule as well: its route is the proxy's while it runs.
  DNSRouteOutcome ensureDNSProxyMatchUpstreamRouteWithGateway(bool gatewayAvailable, const VeskConfig& config);
  DNSRouteOutcome ensureDNSProxyMatchUpstreamRoute(const VeskConfig& config);
  // The outcome when the address needs nothing done ("skipped", "already"); none otherwise.
  std::optional<DNSRouteOutcome> addRouteForIPWithoutWaiting(const std::string& address, const VeskConfig& config);
  // "already" when the fresh probe result allows the gateway and the route stands; none otherwise.
  std::optional<DNSRouteOutcome> ensureDNSProxyMatchUpstreamRouteWithoutWaiting(const VeskConfig& config);
  Status dnsProxyUpstreamReadinessError(const DNSRouteOutcome& outcome, const VeskConfig& config) const;
  // Why the configuration's gateway or match DNS server cannot serve on this machine, in the
  // start's words, before it is stored; runs no program. A gateway on no link yet (the VPN not
  // connected) leaves the match DNS server to the start.
  Status settingsRefusal(const VeskConfig& config);

  // Owned routes whose DELETE failed stay owned and wait here; each try is held back 10 s.
  // A route something needs again leaves the list and stays; one through a gateway that is no
  // longer configured goes whatever the cache holds.
  void retryStaleDNSProxyRoutes(const VeskConfig& config);
  std::set<std::string> staleRoutes() const;
  // Whether retryStaleDNSProxyRoutes would try a DELETE now.
  bool staleRouteDue() const;

  // "managed_routes" of the proxy status.
  std::size_t currentDNSProxyRoutesCount() const;
  std::set<std::string> ownedRoutes() const;
  // The route key is the proxy's own, made through this gateway.
  bool ownsRoute(const std::string& routeKey, const std::string& gateway) const;
  // The gateway or the match DNS server changed: the routes stay in the table, unowned. A
  // reconciliation still carrying the configuration from before takes no ownership after
  // this; it takes back the routes it adds.
  void forgetOwnedRoutes();
  DNSUpstreamRouteStatus currentDNSUpstreamRouteStatus() const;

  // A stop halts the route work (waiting for the route.exe runs under way) and a start resumes
  // it: while halted, a fix gives "retry_later" and a removal fails, both without running
  // route.exe, and the route stays as it stands. The halt takes the proxy's own route to the
  // match DNS server out first: that server may be the PC's ordinary DNS as well, which the
  // route would cut off once the VPN is gone.
  void haltRouteWork();
  void resumeRouteWork() { routeWork_.resume(); }
  bool routeWorkHalted() const { return routeWork_.halted(); }

  // The application routing's answer, filled in before the proxy starts.
  void setAppRouteManaged(std::function<bool(const std::string& routeKey)> managed) {
    hooks_.appRouteManaged = std::move(managed);
  }

 private:
  struct StaleRoute {
    std::string address;
    std::string gateway;  // the one the route was put in place through
    std::string domain;
    std::chrono::steady_clock::time_point retryAt;
  };
  // Gateway and match DNS server of a configuration, as the routes depend on them.
  using RoutingIdentity = std::pair<std::string, std::string>;

  void log(const std::string& line) const;
  // False (and nothing owned) when the configuration is older than the last forget.
  bool own(const std::string& routeKey, const std::string& gateway, const VeskConfig& config);
  // A route just put in place: owned, or taken back when its configuration is out of date.
  DNSRouteOutcome ownOrTakeBack(const std::string& address, const std::string& domain, const std::string& gateway,
                                const VeskConfig& config, DNSRouteOutcome outcome);
  // route.exe's DELETE through the gateway the route was made through. `pastHalt`: the stop's
  // own removal, which runs after the halt and past the gate.
  CommandRun runDelete(const std::string& address, const std::string& gateway, bool pastHalt = false);
  // "skipped" with the reason for an address that is a server of the names that match no rule;
  // none otherwise.
  std::optional<DNSRouteOutcome> systemDNSServerRefusal(const std::string& address) const;
  // The route of an answer's address, refused for the machine's own network and for the servers
  // of the unmatched names; the maintainer's fix otherwise.
  DNSRouteOutcome ensureRouteBesideOwnNetwork(const std::string& address, const std::string& gateway);
  // The same without waiting: the refusal, "already", or none.
  std::optional<DNSRouteOutcome> ensureRouteBesideOwnNetworkWithoutWaiting(const std::string& address,
                                                                           const std::string& gateway);
  void markStaleLocked(const std::string& key, StaleRoute route) VK_REQUIRES(stateMu());
  void noteUpstreamRoute(const std::string& target, const std::string& gateway, const DNSRouteOutcome& outcome);

  // The journal of the owned routes. A route is listed as pending before route.exe is asked to
  // make it, so a kill at any point leaves no route of ours unlisted; a pending one counts as
  // ours after a crash only when it stands through its gateway. The pending marks are made
  // under the maintainer's lock, so they take only the journal's own.
  void loadOwnedRoutes() VK_EXCLUDES(stateMu());
  void persistOwnedRoutes() VK_EXCLUDES(stateMu());
  struct PersistAfter;
  void markPendingRoute(const std::string& key, const std::string& gateway) VK_EXCLUDES(stateMu());
  void settlePendingRoute(const std::string& key) VK_EXCLUDES(stateMu());
  void writeJournalLocked();
  std::mutex journalMu_;
  std::map<std::string, std::string> journalOwned_;
  std::map<std::string, std::string> journalPending_;
  std::string journalWritten_;

  DNSProxyRunState& state_;
  DNSDomainCache& cache_;
  ActiveDNSProxyConfig& liveConfig_;
  const Clock& clock_;
  DNSProxyRoutesHooks hooks_;
  DNSRouteWorkGate routeWork_;
  DNSRouteExeRunnerFn stopRouteExe_;  // past the gate
  // The stop's removal of the proxy's own route to the match DNS server.
  void dropUpstreamRoute();
  dnsRouteMaintainer liveDNSRouteMaintainer;
  // The run state's lock, which the domain cache shares: it guards the owned routes too.
  Mutex& stateMu() const VK_RETURN_CAPABILITY(cache_.stateMu()) { return cache_.stateMu(); }
  // Route key -> the gateway it went through.
  std::map<std::string, std::string> dnsProxyOwnedRoutes VK_GUARDED_BY(stateMu());
  std::map<std::string, StaleRoute> staleRoutes_ VK_GUARDED_BY(stateMu());
  // staleRoutes_.size(), kept beside it under the state lock for the check that takes no lock.
  std::atomic<std::size_t> staleCount_{0};
  void staleCountChangedLocked() VK_REQUIRES(stateMu());
  // Moves at every forget; an answer in flight across one must not own anything.
  std::uint64_t ownershipEpoch_ VK_GUARDED_BY(stateMu()) = 0;
  std::optional<RoutingIdentity> routingSinceForget_ VK_GUARDED_BY(stateMu());
  mutable std::mutex upstreamRouteMu_;  // a leaf lock for upstreamRoute_ alone
  DNSUpstreamRouteStatus upstreamRoute_;
};

}  // namespace vk
