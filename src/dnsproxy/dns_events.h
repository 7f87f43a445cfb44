// The live DNS event log: one event per client query, domain test and cache re-check, the
// newest 400 kept in memory for the GUI's live view.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"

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

  bool operator==(const DNSProxyEvent&) const = default;
};

inline constexpr std::size_t kMaxDNSProxyEvents = 400;

class DNSProxyEventLog {
 public:
  explicit DNSProxyEventLog(const Clock& clock = systemClock()) : clock_(clock) {}

  // Gives the event its id (numbered under the log's lock, so a reader asking for events after
  // an id never passes over one stored later with a smaller id) and its defaults.
  void appendDNSProxyEvent(DNSProxyEvent event);
  // Events with an id above `after`, oldest first; a limit outside 1..400 means 200.
  std::vector<DNSProxyEvent> dnsProxyEventsAfter(std::uint64_t after, int limit) const;
  void clearDNSProxyEvents();
  // The last id given; never reset.
  std::uint64_t lastDNSProxyEventID() const { return lastID_.load(); }

  std::atomic<std::uint64_t> dnsProxyQueryCount{0};
  std::atomic<std::uint64_t> dnsProxyMatchCount{0};

 private:
  const Clock& clock_;
  mutable std::mutex dnsProxyEventsMu;
  // The newest events in a ring of kMaxDNSProxyEvents places, oldest at first_: a new event
  // takes the oldest one's place instead of a node of its own.
  std::vector<DNSProxyEvent> events_;
  std::size_t first_ = 0;
  std::atomic<std::uint64_t> lastID_{0};
};

// Appends each further text, trimmed, unless empty or already present (exact comparison).
std::vector<std::string> appendUniqueMessages(std::vector<std::string> list, const std::vector<std::string>& more);

}  // namespace vk
