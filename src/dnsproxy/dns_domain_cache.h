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

#include "core/base/clock.h"
#include "dnsproxy/proxy_state.h"

namespace vk {

struct dnsDomainIPCacheEntry {
  std::string Domain;
  std::set<std::string> IPs;
  std::chrono::system_clock::time_point LastCheckedAt;
  std::chrono::system_clock::time_point NextCheckAt;
  std::uint32_t MinTTL = 0;
};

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
  std::pair<std::size_t, std::chrono::system_clock::time_point> currentDNSDomainCacheStatus() const;
  void scheduleDNSDomainCacheRetry(const std::string& domain, std::chrono::nanoseconds delay);
  // Due names (NextCheckAt not after `at`), each claimed for 60 s; at most `count` (0 or less:
  // 20), sorted.
  std::vector<std::string> dueDNSDomainCacheEntries(std::chrono::system_clock::time_point at, int count);
  // Every entry due at `now` (a configuration change or a cache flush).
  void recheckAll(std::chrono::system_clock::time_point now);
  std::optional<dnsDomainIPCacheEntry> entry(const std::string& domain) const;
  void erase(const std::string& domain);

  // Stores the domain's new set and gives the old one. Caller holds nothing.
  std::set<std::string> replace(dnsDomainIPCacheEntry entry);
  // With dnsProxyStateMu held by the caller.
  bool holdsAddressLocked(const std::string& address) const;

  DNSProxyRunState& runState() const { return state_; }
  const Clock& clock() const { return clock_; }

 private:
  DNSProxyRunState& state_;
  const Clock& clock_;
  std::map<std::string, dnsDomainIPCacheEntry> dnsDomainIPCache;
  std::chrono::system_clock::time_point dnsDomainCacheTouchedAt{};
};

}  // namespace vk
