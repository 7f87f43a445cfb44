// One /32 host route through the VPN gateway, fixed and proven: route.exe ADD (CHANGE for an
// existing /32 route on the gateway's interface), then the system's own route choice must
// lead through the gateway. Fixes run strictly one at a time under the maintainer's lock, and
// a failed fix of the same address, gateway and interface is held back for 10 s.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "dnsproxy/dns_routes.h"

namespace vk {

inline constexpr std::chrono::seconds kDNSRouteRetryHoldBack{10};
inline constexpr std::size_t kDNSRouteFailureMemoLimit = 1024;

class dnsRouteMaintainer {
 public:
  // Results: "added", "changed", "already", "retry_later" and "failed" (both with their error).
  // Times come from the clock's monotonic side, read once the lock is held: a fix that waited
  // for another one, or a step of the wall clock, does not shorten or stretch the hold-back.
  DNSRouteOutcome ensure(const DNSRouteLookupFn& lookup, const DNSRouteExeRunnerFn& runner, const std::string& address,
                         const std::string& gateway, const Clock& clock);

  std::size_t failureMemoSize() const;

 private:
  void noteFailureLocked(const std::string& key, std::chrono::steady_clock::time_point now);

  mutable std::mutex dnsRouteMaintainerMu;
  std::map<std::string, std::chrono::steady_clock::time_point> dnsRouteFailureMemo;
};

}  // namespace vk
