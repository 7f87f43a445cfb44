// The domain IP cache: for every domain whose answers the proxy routed, its last IPv4 set and
// when it is due to be resolved again. Memory only. Guarded by the run state's
// dnsProxyStateMu, like the rest of the proxy's state; held only for map work.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "dnsproxy/proxy_state.h"

namespace vk {

// Due times and holds are monotonic, so a step of the wall clock neither delays a re-check nor
// drops an address early; LastCheckedAt is the wall time shown to people.
struct dnsDomainIPCacheEntry {
  std::string Domain;
  std::set<std::string> IPs;
  std::chrono::system_clock::time_point LastCheckedAt;
  std::chrono::steady_clock::time_point NextCheckAt;
  std::uint32_t MinTTL = 0;
  // Until when each address of IPs stays: the TTL (within the re-check bounds) of the last
  // answer that carried it. A client may still be connected to an address that a round-robin
  // answer left out, so its route must outlive the answer that named it.
  std::map<std::string, std::chrono::steady_clock::time_point> HeldUntil;
};

// Whether addresses missing from a new answer keep their place until their hold runs out.
enum class DNSCacheHold { untilTTL, none };

inline constexpr std::size_t kDNSDomainCacheRetryLimit = 4096;
inline constexpr std::chrono::seconds kDNSDomainCacheClaim{60};

// Trimmed, parsed, IPv4 only (mapped forms in dotted form), no duplicates, sorted as text.
std::vector<std::string> normalizeDNSCacheIPs(const std::vector<std::string>& addresses);
// (added, removed), both sorted.
std::pair<std::vector<std::string>, std::vector<std::string>> diffDNSIPSets(const std::set<std::string>& old,
                                                                            const std::vector<std::string>& fresh);
// 60 s for 0 and below 60 s, 900 s above 900 s, else the TTL.
std::chrono::seconds dnsDomainRecheckDelay(std::uint32_t minTTL);
// Lower case, trimmed, one trailing dot removed.
std::string normalizeDNSCacheDomain(std::string_view domain);

class DNSDomainCache {
 public:
  DNSDomainCache(DNSProxyRunState& state, const Clock& clock) : state_(state), clock_(clock) {}

  // (entries, dnsDomainCacheTouchedAt).
  std::pair<std::size_t, std::chrono::system_clock::time_point> currentDNSDomainCacheStatus() const
      VK_EXCLUDES(stateMu());
  void scheduleDNSDomainCacheRetry(const std::string& domain, std::chrono::nanoseconds delay) VK_EXCLUDES(stateMu());
  // Due names (NextCheckAt not after `at`), each claimed for 60 s; at most `count` (0 or less:
  // 20), sorted.
  std::vector<std::string> dueDNSDomainCacheEntries(std::chrono::steady_clock::time_point at, int count)
      VK_EXCLUDES(stateMu());
  // Every entry due now (a configuration change or a cache flush).
  void recheckAll() VK_EXCLUDES(stateMu());
  // The same; the wall time of the change does not matter.
  void recheckAll(std::chrono::system_clock::time_point) { recheckAll(); }
  std::optional<dnsDomainIPCacheEntry> entry(const std::string& domain) const VK_EXCLUDES(stateMu());
  void erase(const std::string& domain) VK_EXCLUDES(stateMu());

  // Puts an entry in place as it stands and gives the old set.
  std::set<std::string> replace(dnsDomainIPCacheEntry entry) VK_EXCLUDES(stateMu());
  // Stores a domain's answer (normalised addresses and their smallest TTL): the answer's
  // addresses are held for its re-check delay, earlier ones until their own hold ends (with
  // DNSCacheHold::none they go at once). Gives (added, removed) against the old set. The entry
  // falls due at its re-check delay or when a held address runs out, whichever comes first.
  // Caller holds nothing.
  struct StoredAnswer {
    std::vector<std::string> added, removed;
    std::vector<std::string> addresses;  // the new set, sorted
  };
  StoredAnswer storeAnswer(const std::string& domain, const std::vector<std::string>& addresses, std::uint32_t minTTL,
                           DNSCacheHold hold) VK_EXCLUDES(stateMu());
  // storeAnswer (holding addresses until their TTL) only when no address leaves the set; none,
  // and nothing stored, otherwise.
  std::optional<StoredAnswer> storeAnswerUnlessItRemoves(const std::string& domain,
                                                         const std::vector<std::string>& addresses,
                                                         std::uint32_t minTTL) VK_EXCLUDES(stateMu());
  bool holdsAddressLocked(const std::string& address) const VK_REQUIRES(stateMu());

  // The run state's lock, which guards the cache.
  Mutex& stateMu() const VK_RETURN_CAPABILITY(state_.dnsProxyStateMu) { return state_.dnsProxyStateMu; }
  const Clock& clock() const { return clock_; }

 private:
  // storeAnswer's work: nothing stored, and none given, when
  // `unlessItRemoves` is set and an address would leave. The entry the answer replaces goes to
  // `replaced`, for the caller to free after the lock.
  std::optional<StoredAnswer> storeAnswerLocked(const std::string& domain, const std::vector<std::string>& addresses,
                                                std::uint32_t minTTL, DNSCacheHold hold, bool unlessItRemoves,
                                                dnsDomainIPCacheEntry& replaced) VK_REQUIRES(stateMu());
  // The entry an answer makes from the current one (none: a new name) and what it changes.
  std::pair<dnsDomainIPCacheEntry, StoredAnswer> planAnswerLocked(const dnsDomainIPCacheEntry* current,
                                                                  const std::string& domain,
                                                                  const std::vector<std::string>& addresses,
                                                                  std::uint32_t minTTL, DNSCacheHold hold) const
      VK_REQUIRES(stateMu());
  // What the plan and its storing would do, done in place, for an answer that names exactly
  // the addresses the entry holds (the common case of a name asked again): no entry is
  // rebuilt, and nothing is added or removed. Nothing when the answer differs; the caller then
  // takes the general way.
  std::optional<StoredAnswer> refreshSameAnswerLocked(dnsDomainIPCacheEntry& entry, const std::string& domain,
                                                      const std::vector<std::string>& addresses, std::uint32_t minTTL,
                                                      DNSCacheHold hold) VK_REQUIRES(stateMu());

  DNSProxyRunState& state_;
  const Clock& clock_;
  std::map<std::string, dnsDomainIPCacheEntry> dnsDomainIPCache VK_GUARDED_BY(stateMu());
  std::chrono::system_clock::time_point dnsDomainCacheTouchedAt VK_GUARDED_BY(stateMu()){};
};

}  // namespace vk
