/*
 * Keeps recent DNS events and the query counters in shards, so that writing threads rarely meet on
 * a lock. A writer fills in defaults, then takes its id and stores the event under its own shard's
 * lock. Readers and the clearing call lock all shards together, and a read merges them by id into
 * one log. The counters are atomics outside those locks.
 */
#include "dnsproxy/dns_events.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "base/time_format.h"

namespace vk {

DNSProxyEventLog::Shard& DNSProxyEventLog::ownShard() {
  // Threads take the shards in turn as they first write, whichever log they write to.
  static std::atomic<std::size_t> nextShard{0};
  // Fixed for the thread's lifetime. The fifth writing thread gets 4 % 4 = 0 and shares the first
  // shard, so the locks are still needed.
  thread_local const std::size_t shard = nextShard.fetch_add(1) % kShards;
  return shards_[shard];
}

void DNSProxyEventLog::appendDNSProxyEvent(DNSProxyEvent event) {
  if (trimSpace(event.At).empty()) event.At = formatRFC3339Nano(clock_.now());
  if (trimSpace(event.Source).empty()) event.Source = "query";
  Shard& shard = ownShard();
  // The oldest event is freed under the lock: the shard is this thread's, the readers rare.
  std::lock_guard guard(shard.mu);
  event.ID = lastID_.fetch_add(1) + 1;
  if (shard.events.size() < kMaxDNSProxyEvents) {
    shard.events.push_back(std::move(event));
    return;
  }
  // In a full ring, first is the oldest slot: overwrite it and step on, from 399 back to 0.
  shard.events[shard.first] = std::move(event);
  shard.first = (shard.first + 1) % shard.events.size();
}

std::vector<DNSProxyEvent> DNSProxyEventLog::dnsProxyEventsAfter(std::uint64_t after, int limit) const {
  if (limit < 1 || limit > static_cast<int>(kMaxDNSProxyEvents)) limit = 200;
  std::scoped_lock guard(shards_[0].mu, shards_[1].mu, shards_[2].mu, shards_[3].mu);
  static_assert(kShards == 4, "the lock above names every shard");
  // Every id given so far is stored: it was given under a lock held here now.
  std::vector<const DNSProxyEvent*> kept;
  // The pointers lead into the rings, so they hold only while the locks do; the result is copied
  // out before returning.
  for (const Shard& shard : shards_) {
    for (const DNSProxyEvent& e : shard.events) kept.push_back(&e);
  }
  std::sort(kept.begin(), kept.end(), [](const DNSProxyEvent* a, const DNSProxyEvent* b) { return a->ID < b->ID; });
  // Four shards with 150 events each make 600, so the first 200 are skipped.
  const std::size_t oldest = kept.size() > kMaxDNSProxyEvents ? kept.size() - kMaxDNSProxyEvents : 0;
  auto from = std::upper_bound(kept.begin() + static_cast<std::ptrdiff_t>(oldest), kept.end(), after,
                               [](std::uint64_t id, const DNSProxyEvent* e) { return id < e->ID; });
  std::vector<DNSProxyEvent> out;
  for (; from != kept.end() && out.size() < static_cast<std::size_t>(limit); ++from) out.push_back(**from);
  return out;
}

void DNSProxyEventLog::clearDNSProxyEvents() {
  std::scoped_lock guard(shards_[0].mu, shards_[1].mu, shards_[2].mu, shards_[3].mu);
  for (Shard& shard : shards_) {
    shard.events.clear();
    // The refill starts at slot 0, so the oldest event must be looked for there again.
    shard.first = 0;
  }
}

void DNSProxyEventLog::countDNSProxyQuery(bool matched) {
  Shard& shard = ownShard();
  shard.queries.fetch_add(1, std::memory_order_relaxed);
  if (matched) shard.matches.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t DNSProxyEventLog::sumOfShards(std::atomic<std::uint64_t> Shard::*counter) const {
  std::uint64_t sum = 0;
  // No lock is taken, so queries counted during the loop may be missed.
  for (const Shard& shard : shards_) sum += (shard.*counter).load(std::memory_order_relaxed);
  return sum;
}

std::uint64_t DNSProxyEventLog::dnsProxyQueryCount() const { return sumOfShards(&Shard::queries); }

std::uint64_t DNSProxyEventLog::dnsProxyMatchCount() const { return sumOfShards(&Shard::matches); }

std::vector<std::string> appendUniqueMessages(std::vector<std::string> list, const std::vector<std::string>& more) {
  for (const std::string& text : more) {
    const std::string_view trimmed = trimSpace(text);
    // Searching the growing list also drops repeats within more.
    if (trimmed.empty() || std::find(list.begin(), list.end(), trimmed) != list.end()) continue;
    list.emplace_back(trimmed);
  }
  return list;
}

}  // namespace vk
