// Health of the upstream DNS servers: one record per server, fed once per server ladder by the
// forwarder and read as rows whose state is worked out at reading time. At most 32 servers
// are kept, so a changing or hostile server list cannot grow it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vk {

inline constexpr std::size_t kDNSHealthMaxServers = 32;
// Older records say nothing about the server any more.
inline constexpr std::chrono::seconds kDNSHealthStaleAfter{120};
// A failure or a retried success this recent makes the server "degraded".
inline constexpr std::chrono::seconds kDNSHealthProblemWindow{120};
inline constexpr int kDNSHealthUnavailableAfter = 3;

struct DNSUpstreamHealth {
  std::string Server;
  std::string State;  // "ok", "degraded", "unavailable" or "unknown"; set when read
  std::uint64_t Requests = 0;
  std::uint64_t Failures = 0;
  std::uint64_t Recoveries = 0;
  int ConsecutiveFailures = 0;
  std::string CheckedAt;  // RFC 3339 UTC, whole seconds
  std::string Transport;
  std::string LastError;  // "last_error", left out when empty

  bool operator==(const DNSUpstreamHealth&) const = default;
};

nlohmann::ordered_json dnsUpstreamHealthJSON(const DNSUpstreamHealth& row);
// One row as the service writes it; unknown keys are ignored, a missing one stays zero, a
// value of the wrong type fails naming its key.
Result<DNSUpstreamHealth> decodeDNSUpstreamHealth(const nlohmann::ordered_json& value);

// The verdict on an answer's return code: NOERROR and NXDOMAIN are answers, every other code
// (and a message without a whole header) is an error.
Status dnsResponseError(std::span<const std::uint8_t> answer);

// One line for the status panel: each server with the Russian word for its state.
std::string dnsUpstreamHealthText(const std::vector<DNSUpstreamHealth>& rows);
// The summary line, then one CR LF line of counters per server and its last problem, if any.
std::string dnsUpstreamHealthDetails(const std::vector<DNSUpstreamHealth>& rows);

class dnsHealthTracker {
 public:
  // One server ladder's outcome. `outcome` is the ladder's error, if any; without one the
  // answer's return code decides. `durationMS` is not kept.
  void record(std::string_view server, std::span<const std::uint8_t> answer, const Status& outcome,
              std::string_view transport, int attempts, std::int64_t durationMS, std::string_view retryReason,
              std::chrono::system_clock::time_point now);

  // One row per distinct server (trimmed, empty ones dropped), in the given order; a server
  // never recorded gives a row with only its address and the state "unknown".
  std::vector<DNSUpstreamHealth> snapshot(const std::vector<std::string>& servers,
                                          std::chrono::system_clock::time_point now) const;

 private:
  struct dnsHealthEntry {
    DNSUpstreamHealth status;  // State stays empty
    std::chrono::system_clock::time_point lastChecked{};
    std::chrono::system_clock::time_point lastProblem{};  // epoch: none
  };

  mutable std::mutex mu_;
  std::map<std::string, dnsHealthEntry, std::less<>> entries_;
};

}  // namespace vk
