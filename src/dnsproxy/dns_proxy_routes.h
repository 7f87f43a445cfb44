// The proxy's host routes: the routes of matched answers and of the match DNS server, the set
// of routes the proxy itself put in place (only those are ever deleted), the hand-over from
// the application routing, and the readiness verdict of matched queries.
//
// Blocking: route.exe runs and route look-ups happen on the calling thread; call from a
// worker, never from an I/O thread. Lock order: the maintainer's lock is never held while
// dnsProxyStateMu or the application routes' lock is taken.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>

#include "core/base/clock.h"
#include "core/config.h"
#include "core/live_config.h"
#include "dnsproxy/dns_domain_cache.h"
#include "dnsproxy/dns_route_maintainer.h"
#include "dnsproxy/proxy_state.h"

namespace vk {

// What the proxy's routes need of the rest of the service. Empty members are skipped.
struct DNSProxyRoutesHooks {
  // The system's route choice; nativeDNSSelectedRoute when empty.
  dnsRouteLookup lookup;
  // route.exe for additions and changes (3 s deadline) and for deletions.
  dnsRouteExeRunner routeExe;
  // The gateway probe with a maximum age; the gateway counts as available when empty.
  std::function<bool(const std::string& gateway, std::chrono::nanoseconds maxAge)> gatewayAvailable;
  // Whether a managed application route holds this route key (loads the journal first).
  std::function<bool(const std::string& routeKey)> appRouteManaged;
  std::function<void(const std::string& line)> log;  // the service log when empty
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
  DNSProxyRoutes(DNSProxyRunState& state, DNSDomainCache& cache, ActiveDNSProxyConfig& liveConfig, const Clock& clock,
                 DNSProxyRoutesHooks hooks);

  dnsRouteOutcome ensureActualDNSRoute(const std::string& address, const std::string& gateway);
  dnsRouteOutcome addRouteForIP(const std::string& address, const std::string& domain, const VeskConfig& config);
  dnsRouteOutcome removeDNSProxyRouteIfUnused(const std::string& address, const std::string& domain,
                                              const VeskConfig& config);
  bool retainRouteForDNS(const std::string& address);
  dnsRouteOutcome ensureDNSProxyMatchUpstreamRouteWithGateway(bool gatewayAvailable, const VeskConfig& config);
  dnsRouteOutcome ensureDNSProxyMatchUpstreamRoute(const VeskConfig& config);
  Status dnsProxyUpstreamReadinessError(const dnsRouteOutcome& outcome, const VeskConfig& config) const;

  // "managed_routes" of the proxy status.
  std::size_t currentDNSProxyRoutesCount() const;
  std::set<std::string> ownedRoutes() const;
  // The gateway or the match DNS server changed: the routes stay in the table, unowned.
  void forgetOwnedRoutes();
  DNSUpstreamRouteStatus currentDNSUpstreamRouteStatus() const;

  // The application routing's answer, filled in before the proxy starts.
  void setAppRouteManaged(std::function<bool(const std::string& routeKey)> managed) {
    hooks_.appRouteManaged = std::move(managed);
  }

 private:
  void log(const std::string& line) const;
  void own(const std::string& routeKey);
  void noteUpstreamRoute(const std::string& target, const std::string& gateway, const dnsRouteOutcome& outcome);

  DNSProxyRunState& state_;
  DNSDomainCache& cache_;
  ActiveDNSProxyConfig& liveConfig_;
  const Clock& clock_;
  DNSProxyRoutesHooks hooks_;
  dnsRouteMaintainer liveDNSRouteMaintainer;
  // Under dnsProxyStateMu.
  std::set<std::string> dnsProxyOwnedRoutes;
  DNSUpstreamRouteStatus upstreamRoute_;
};

}  // namespace vk
