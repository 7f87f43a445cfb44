// One /32 host route through the VPN gateway, fixed and proven: route.exe ADD (never CHANGE: a
// host route already there is another program's), then the system's own route choice must
// lead through the gateway. Fixes run strictly one at a time under the maintainer's lock, and
// a failed fix of the same address, gateway and interface is held back for 10 s.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/clock.h"
#include "dnsproxy/dns_routes.h"

namespace vk {

inline constexpr std::chrono::seconds kDNSRouteRetryHoldBack{10};
inline constexpr std::size_t kDNSRouteFailureMemoLimit = 1024;

class dnsRouteMaintainer {
 public:
  // Results: "added", "already", "existing", "retry_later" and "failed" (the last three with their
  // error). Only ADD runs: a host route on the gateway's adapter that is not through the gateway
  // is another program's and is never changed ("existing", naming it).
  // Times come from the clock's monotonic side, read once the lock is held: a fix that waited
  // for another one, or a step of the wall clock, does not shorten or stretch the hold-back.
  DNSRouteOutcome ensure(const DNSRouteLookupFn& lookup, const DNSRouteExeRunnerFn& runner, const std::string& address,
                         const std::string& gateway, const Clock& clock);

  // An address on one of the machine's own links (its own addresses, its neighbours, the LAN's
  // default gateway) is never sent through the gateway, be it an answer's or the match DNS
  // server: that would cut the machine off its own network. ensure() gives "skipped" with the
  // reason, and runs nothing. A default route on a link (a point-to-point connection's) is no
  // local network: every address would be one. Nor is an address that has a host route on
  // another adapter: the reason names that route.
  //
  // The "already", "existing" and "skipped" of ensure() without the maintainer's lock, for callers
  // that must not wait: the look-ups alone prove that the system routes the address through
  // the gateway, or that it must not. None whenever ensure() would give anything else; it is
  // then the way. Neither needs a fix, so neither waits for one that runs.
  std::optional<DNSRouteOutcome> ensureWithoutWaiting(const DNSRouteLookupFn& lookup, const std::string& address,
                                                      const std::string& gateway);

  std::size_t failureMemoSize() const;

 private:
  // What the look-ups say of the gateway and the address.
  struct Seen {
    std::uint32_t gatewayIndex = 0;
    DNSRouteChoice current;
    bool already = false;
    std::optional<Error> onOwnLink;          // why the address must stay off the gateway
    std::optional<DNSRouteOutcome> another;  // another program's host route on the gateway's adapter
  };
  // A failed look-up or a gateway off the link as an outcome; otherwise what was seen.
  static std::variant<DNSRouteOutcome, Seen> look(const DNSRouteLookupFn& lookup, const std::string& address,
                                                  const std::string& gateway);
  // The failure memo's key; made only where the memo is read or written.
  static std::string failureKey(const std::string& address, const std::string& gateway, std::uint32_t gatewayIndex);
  void forgetFailure(const std::string& address, const std::string& gateway, std::uint32_t gatewayIndex);
  bool failedRecently(const std::string& key, std::chrono::steady_clock::time_point now) const;
  void noteFailure(const std::string& key, std::chrono::steady_clock::time_point now);

  // Held across a whole fix, look-ups and route.exe runs included.
  std::mutex dnsRouteMaintainerMu;
  // A leaf lock for the memo alone, so that an "already" never waits for a fix.
  mutable std::mutex dnsRouteFailureMemoMu;
  std::map<std::string, std::chrono::steady_clock::time_point> dnsRouteFailureMemo;
  // dnsRouteFailureMemo.size(), kept beside it under its lock for the forget that takes none.
  std::atomic<std::size_t> failureCount_{0};
};

}  // namespace vk
