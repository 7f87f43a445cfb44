/*
 * Keeps the last known IPv4 addresses of each domain, decides how long each address stays and
 * tells which domains are due for another look-up. An answer enters through storeAnswer or
 * storeAnswerUnlessItRemoves; both take the run state's lock and either refresh the entry in place
 * or plan a new one and compare it with the old. Due names are claimed as they are handed out, and
 * a later answer or retry sets their next due time. Domain names are used as given, and answers
 * must already be normalised, sorted and free of duplicates.
 */
#include "dnsproxy/dns_domain_cache.h"

#include <algorithm>

#include "base/ip_address.h"
#include "base/text.h"

namespace vk {

std::vector<std::string> normalizeDNSCacheIPs(const std::vector<std::string>& addresses) {
  std::set<std::string> out;
  for (const std::string& a : addresses) {
    const std::string_view text = trimSpace(a);
    // A plain IPv6 address is refused by the mapped parser too.
    if (auto ip = parseIPv4OrMapped(text)) out.insert(formatIPv4(*ip));
  }
  return {out.begin(), out.end()};
}

namespace {

// (added, removed) between two sets of normalised addresses, both sorted.
std::pair<std::vector<std::string>, std::vector<std::string>> diffNormalizedIPSets(
    const std::set<std::string>& old, const std::vector<std::string>& fresh) {
  std::vector<std::string> added, removed;
  // set_difference needs both ranges sorted the same way; unsorted input would report wrong
  // changes. Old {A, B} against fresh {B, C} gives added {C} and removed {A}.
  std::set_difference(fresh.begin(), fresh.end(), old.begin(), old.end(), std::back_inserter(added));
  std::set_difference(old.begin(), old.end(), fresh.begin(), fresh.end(), std::back_inserter(removed));
  return {std::move(added), std::move(removed)};
}

}  // namespace

std::pair<std::vector<std::string>, std::vector<std::string>> diffDNSIPSets(const std::set<std::string>& old,
                                                                            const std::vector<std::string>& fresh) {
  // Only the new side is normalised here; the old set must be so already.
  return diffNormalizedIPSets(old, normalizeDNSCacheIPs(fresh));
}

std::chrono::seconds dnsDomainRecheckDelay(std::uint32_t minTTL) {
  // The lower bound keeps a TTL of 0 from making an entry due again at once. So 30 gives 60 s, 300
  // stays, and 3600 gives 900 s.
  if (minTTL < 60) return std::chrono::seconds(60);
  if (minTTL > 900) return std::chrono::seconds(900);
  return std::chrono::seconds(minTTL);
}

std::string normalizeDNSCacheDomain(std::string_view domain) {
  std::string out = toLower(trimSpace(domain));
  // Just one dot goes: "Example.COM." becomes "example.com", but "a.." becomes "a.".
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

std::pair<std::size_t, std::chrono::system_clock::time_point> DNSDomainCache::currentDNSDomainCacheStatus() const {
  MutexLock lock(stateMu());
  return {dnsDomainIPCache.size(), dnsDomainCacheTouchedAt};
}

void DNSDomainCache::scheduleDNSDomainCacheRetry(const std::string& domain, std::chrono::nanoseconds delay) {
  MutexLock lock(stateMu());
  const auto now = clock_.now();
  const auto steadyNow = clock_.steadyNow();
  auto it = dnsDomainIPCache.find(domain);
  // An unknown name gets an entry without addresses so that it can fall due at all. At the limit
  // it is left out, though the touched time still moves. The limit holds for this path only, not
  // for stored answers.
  if (it == dnsDomainIPCache.end() && dnsDomainIPCache.size() < kDNSDomainCacheRetryLimit) {
    it = dnsDomainIPCache.emplace(domain, dnsDomainIPCacheEntry{.Domain = domain}).first;
  }
  if (it != dnsDomainIPCache.end()) {
    it->second.NextCheckAt = steadyNow + std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay);
  }
  dnsDomainCacheTouchedAt = now;
}

std::vector<std::string> DNSDomainCache::dueDNSDomainCacheEntries(std::chrono::steady_clock::time_point at, int count) {
  const std::size_t limit = count <= 0 ? 20 : static_cast<std::size_t>(count);
  std::vector<std::string> due;
  {
    MutexLock lock(stateMu());
    for (auto& [name, entry] : dnsDomainIPCache) {
      if (due.size() >= limit) break;
      if (entry.NextCheckAt > at) continue;
      // The claim keeps another caller from getting the same name while it is being resolved. If
      // no result comes back, the name falls due again by itself: claimed at second 100, it is
      // skipped at 130 and given out again at 160.
      entry.NextCheckAt = at + kDNSDomainCacheClaim;
      due.push_back(name);
    }
  }
  std::sort(due.begin(), due.end());
  return due;
}

void DNSDomainCache::recheckAll() {
  MutexLock lock(stateMu());
  const auto now = clock_.steadyNow();
  // This also overrides running claims and retry delays. Addresses and their holds are left alone.
  for (auto& [name, entry] : dnsDomainIPCache) entry.NextCheckAt = now;
}

std::optional<dnsDomainIPCacheEntry> DNSDomainCache::entry(const std::string& domain) const {
  MutexLock lock(stateMu());
  auto it = dnsDomainIPCache.find(domain);
  if (it == dnsDomainIPCache.end()) return std::nullopt;
  // A copy, so the caller can read it after the lock is released.
  return it->second;
}

void DNSDomainCache::erase(const std::string& domain) {
  MutexLock lock(stateMu());
  // Only the entry goes: routes and the touched time are not changed here, and an unknown name is
  // ignored.
  dnsDomainIPCache.erase(domain);
}

std::set<std::string> DNSDomainCache::replace(dnsDomainIPCacheEntry fresh) {
  MutexLock lock(stateMu());
  std::set<std::string> old;
  // Moving the set out leaves the old entry hollow, which no one can see because it is overwritten
  // under the same lock.
  if (auto it = dnsDomainIPCache.find(fresh.Domain); it != dnsDomainIPCache.end()) old = std::move(it->second.IPs);
  dnsDomainCacheTouchedAt = fresh.LastCheckedAt;
  const std::string key = fresh.Domain;
  // HeldUntil is stored as given. An address without a hold there is dropped by the next answer
  // that does not name it.
  dnsDomainIPCache[key] = std::move(fresh);
  return old;
}

std::pair<dnsDomainIPCacheEntry, DNSDomainCache::StoredAnswer> DNSDomainCache::planAnswerLocked(
    const dnsDomainIPCacheEntry* current, const std::string& domain, const std::vector<std::string>& addresses,
    std::uint32_t minTTL, DNSCacheHold hold) const {
  const auto now = clock_.now();
  const auto steadyNow = clock_.steadyNow();
  dnsDomainIPCacheEntry fresh{.Domain = domain, .LastCheckedAt = now, .MinTTL = minTTL};
  const auto heldUntil = steadyNow + dnsDomainRecheckDelay(minTTL);
  fresh.NextCheckAt = heldUntil;
  static const std::set<std::string> kNone;
  const std::set<std::string>* old = &kNone;  // under the caller's lock, read in place
  if (current != nullptr) {
    old = &current->IPs;
    for (const std::string& address : *old) {
      auto held = current->HeldUntil.find(address);
      // A hold that ends exactly now is over. Say A is held until second 300 and an answer at 100
      // names only B with TTL 600: A stays, B is held until 700, and the entry is due at 300. With
      // DNSCacheHold::none, A would go at 100.
      if (hold == DNSCacheHold::none || held == current->HeldUntil.end() || held->second <= steadyNow) continue;
      fresh.HeldUntil[address] = held->second;
      fresh.NextCheckAt = std::min(fresh.NextCheckAt, held->second);
    }
  }
  // Comes after the carried holds so that an address named again gets the new end instead of its
  // old one.
  for (const std::string& address : addresses) fresh.HeldUntil[address] = heldUntil;
  StoredAnswer stored;
  // IPs is derived from the holds, so both have the same keys, and the map's order gives the
  // sorted list that the diff needs.
  for (const auto& [address, until] : fresh.HeldUntil) {
    fresh.IPs.insert(address);
    stored.addresses.push_back(address);
  }
  // Both sides come from the cache's own sets: normalised already.
  std::tie(stored.added, stored.removed) = diffNormalizedIPSets(*old, stored.addresses);
  return {std::move(fresh), std::move(stored)};
}

std::optional<DNSDomainCache::StoredAnswer> DNSDomainCache::refreshSameAnswerLocked(
    dnsDomainIPCacheEntry& entry, const std::string& domain, const std::vector<std::string>& addresses,
    std::uint32_t minTTL, DNSCacheHold hold) {
  // The same addresses in the same order, each with its hold: then the plan would hold the
  // same keys and the set would not change.
  if (entry.Domain != domain || entry.IPs.size() != addresses.size() || entry.HeldUntil.size() != addresses.size() ||
      !std::equal(addresses.begin(), addresses.end(), entry.IPs.begin()) ||
      !std::equal(addresses.begin(), addresses.end(), entry.HeldUntil.begin(),
                  [](const std::string& a, const auto& held) { return a == held.first; })) {
    return std::nullopt;
  }
  // The set stays as it is: nothing is added or removed.
  StoredAnswer stored;
  stored.addresses = addresses;
  const auto now = clock_.now();
  const auto steadyNow = clock_.steadyNow();
  const auto heldUntil = steadyNow + dnsDomainRecheckDelay(minTTL);
  // As in the plan: a hold still running makes the entry due at its end, even for an address
  // this answer names again.
  auto nextCheck = heldUntil;
  for (auto& [address, until] : entry.HeldUntil) {
    // The old end must be read before the next line replaces it. With a hold until 300 and an
    // answer at 100 with TTL 600, the hold moves to 700 but the entry is still due at 300.
    if (hold != DNSCacheHold::none && until > steadyNow) nextCheck = std::min(nextCheck, until);
    until = heldUntil;
  }
  entry.LastCheckedAt = now;
  entry.NextCheckAt = nextCheck;
  entry.MinTTL = minTTL;
  dnsDomainCacheTouchedAt = now;
  return stored;
}

std::optional<DNSDomainCache::StoredAnswer> DNSDomainCache::storeAnswerLocked(const std::string& domain,
                                                                              const std::vector<std::string>& addresses,
                                                                              std::uint32_t minTTL, DNSCacheHold hold,
                                                                              bool unlessItRemoves,
                                                                              dnsDomainIPCacheEntry& replaced) {
  // One look-up of the name serves the reading, the refresh and the insertion.
  auto it = dnsDomainIPCache.lower_bound(domain);
  const bool found = it != dnsDomainIPCache.end() && it->first == domain;
  if (found) {
    if (auto same = refreshSameAnswerLocked(it->second, domain, addresses, minTTL, hold)) return same;
  }
  auto [fresh, stored] = planAnswerLocked(found ? &it->second : nullptr, domain, addresses, minTTL, hold);
  // Nothing has been written up to here, so a refusal leaves both the entry and the touched time
  // as they were.
  if (unlessItRemoves && !stored.removed.empty()) return std::nullopt;
  dnsDomainCacheTouchedAt = fresh.LastCheckedAt;
  if (found) {
    replaced = std::exchange(it->second, std::move(fresh));
  } else {
    dnsDomainIPCache.emplace_hint(it, domain, std::move(fresh));
  }
  return std::move(stored);
}

DNSDomainCache::StoredAnswer DNSDomainCache::storeAnswer(const std::string& domain,
                                                         const std::vector<std::string>& addresses,
                                                         std::uint32_t minTTL, DNSCacheHold hold) {
  dnsDomainIPCacheEntry replaced;  // freed after the lock
  MutexLock lock(stateMu());
  // Dereferencing is sound because none is returned only when unlessItRemoves is set.
  return *storeAnswerLocked(domain, addresses, minTTL, hold, false, replaced);
}

std::optional<DNSDomainCache::StoredAnswer> DNSDomainCache::storeAnswerUnlessItRemoves(
    const std::string& domain, const std::vector<std::string>& addresses, std::uint32_t minTTL) {
  // Every matched answer is stored here by the I/O threads: what it replaces is freed after
  // the lock they share.
  dnsDomainIPCacheEntry replaced;
  MutexLock lock(stateMu());
  return storeAnswerLocked(domain, addresses, minTTL, DNSCacheHold::untilTTL, true, replaced);
}

bool DNSDomainCache::holdsAddressLocked(const std::string& address) const {
  // Looks through every entry. An address whose hold has run out still counts until an answer, a
  // replacement or an erase takes it out of its set.
  for (const auto& [name, entry] : dnsDomainIPCache) {
    if (entry.IPs.contains(address)) return true;
  }
  return false;
}

}  // namespace vk
