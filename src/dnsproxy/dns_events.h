// The live DNS event log: one event per client query, domain test and cache re-check, the
// newest 400 kept in memory for the GUI's live view; and the records of the two replies the
// GUI's live view reads (GET /dns-proxy/events and the rule test of GET /dns-proxy/test).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "dnsproxy/dns_health.h"

namespace vk {

struct DNSProxyEvent {
  std::uint64_t ID = 0;
  std::string At;
  std::string Source;
  std::string Domain;
  std::string QueryType;
  bool Matched = false;
  std::string MatchedRule;
  std::string MatchSource;
  std::string Upstream;
  std::uint64_t ConfigRev = 0;
  std::vector<std::string> AnswerIPs;
  std::vector<std::string> RouteResults;
  std::string Error;
  std::string Transport;
  std::int64_t Attempts = 0;
  std::int64_t DurationMS = 0;
  std::string RetryReason;
  // The name matched MatchedRule, but the proxy was kept or stopping, so it went to the
  // ordinary DNS servers (Matched is false) and no route changed.
  bool RoutingStopped = false;

  bool operator==(const DNSProxyEvent&) const = default;
};

inline constexpr std::size_t kMaxDNSProxyEvents = 400;

// The rule test of one domain, as GET /dns-proxy/test answers it.
struct DNSProxyTestResponse {
  bool OK = false;
  std::string Domain;
  bool Matched = false;
  std::string MatchedRule;
  std::string MatchSource;
  std::string Upstream;
  std::uint64_t ConfigRevision = 0;
  std::vector<std::string> AnswerIPs;
  std::string Error;
  std::string Message = "dns proxy rule test";

  bool operator==(const DNSProxyTestResponse&) const = default;
};

// The reply of GET /dns-proxy/events as the GUI reads it (the service also sends "build",
// "pid" and "config_applied_at", which the GUI does not use).
struct ServiceDNSProxyEventsResponse {
  bool OK = false;
  bool Running = false;
  std::uint64_t ConfigRevision = 0;
  std::int64_t DomainRules = 0;
  std::int64_t CommonRules = 0;
  std::int64_t PersonalRules = 0;
  std::uint64_t QueryCount = 0;
  std::uint64_t MatchCount = 0;
  std::int64_t CachedDomains = 0;
  bool PortConflict = false;
  std::string PortConflictText;
  // Asked to stop, but answering every name through the ordinary DNS servers until the Windows
  // DNS can be given back.
  bool KeptServing = false;
  // The id of the newest event the service has handed out.
  std::uint64_t NextID = 0;
  std::vector<DNSProxyEvent> Events;
  std::vector<DNSUpstreamHealth> UpstreamHealth;
  std::string Message;

  bool operator==(const ServiceDNSProxyEventsResponse&) const = default;
};

class DNSProxyEventLog {
 public:
  explicit DNSProxyEventLog(const Clock& clock = systemClock()) : clock_(clock) {}

  // Gives the event its id (numbered under its shard's lock, so a reader, which holds every
  // shard's lock, never passes over one stored later with a smaller id) and its defaults.
  void appendDNSProxyEvent(DNSProxyEvent event);
  // Events with an id above `after`, oldest first, from the newest kMaxDNSProxyEvents; a limit
  // outside 1..400 means 200.
  std::vector<DNSProxyEvent> dnsProxyEventsAfter(std::uint64_t after, int limit) const;
  void clearDNSProxyEvents();
  // The last id given; never reset.
  std::uint64_t lastDNSProxyEventID() const { return lastID_.load(); }

  // One client query, and whether its name matched a rule.
  void countDNSProxyQuery(bool matched);
  std::uint64_t dnsProxyQueryCount() const;
  std::uint64_t dnsProxyMatchCount() const;

 private:
  // Each thread writes to a shard of its own (unless more threads than shards write), so the
  // proxy's I/O threads never share a lock, a counter or a ring between them: an event's
  // strings are freed by the thread that made them. Each keeps its newest kMaxDNSProxyEvents,
  // which always hold the newest of the whole log.
  struct alignas(64) Shard {
    mutable std::mutex mu;
    // A ring: a new event takes the oldest one's place instead of a node of its own.
    std::vector<DNSProxyEvent> events;
    std::size_t first = 0;
    std::atomic<std::uint64_t> queries{0};
    std::atomic<std::uint64_t> matches{0};
  };
  static constexpr std::size_t kShards = 4;
  Shard& ownShard();
  std::uint64_t sumOfShards(std::atomic<std::uint64_t> Shard::*counter) const;

  const Clock& clock_;
  std::array<Shard, kShards> shards_;
  alignas(64) std::atomic<std::uint64_t> lastID_{0};
};

// Appends each further text, trimmed, unless empty or already present (exact comparison).
std::vector<std::string> appendUniqueMessages(std::vector<std::string> list, const std::vector<std::string>& more);

}  // namespace vk
