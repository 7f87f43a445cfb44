// The records of application routing that cross the service API and the journal file. Their
// JSON forms are in app_records_json.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vk {

// One running process matched to a tracked entry. Equality compares every field, so the same
// process with another MatchKind counts as different.
struct AppProcess {
  std::uint32_t ProcessID = 0;
  std::string ProcessName;
  std::string ExePath;
  std::string MatchKind;  // "full-path", "exe-name", "process-name"
  std::string Target;
  bool operator==(const AppProcess&) const = default;
};

struct AppConnection {
  std::uint32_t ProcessID = 0;
  std::string ProcessName;
  std::string ExePath;
  std::string LocalAddress;
  int LocalPort = 0;
  std::string RemoteAddress;
  int RemotePort = 0;
  std::string State;  // "ESTABLISHED/iphlpapi"
  bool RouteCandidate = false;
  // The default holds for records built in code; one read from JSON without this key gets an empty
  // string.
  std::string Protocol = "TCP";
  bool operator==(const AppConnection&) const = default;
};

// OK starts out true here, whereas in ServiceAppRoutesResponse it starts out false and has to be
// set.
struct ServiceAppConnectionsResponse {
  bool OK = true;
  std::string Build;
  std::int64_t PID = 0;
  bool Enabled = false;
  bool AutoRouteEnabled = false;
  bool AutoRouteRunning = false;
  std::int64_t TrackedApps = 0;
  std::int64_t MatchedProcesses = 0;
  std::int64_t Count = 0;
  std::int64_t ManagedRoutes = 0;
  // Absent (null on the wire) when no tracked entry is left.
  std::optional<std::vector<AppProcess>> Processes;
  // No value and an empty list are different answers: the first is written as null, the second as
  // an empty array.
  std::optional<std::vector<AppConnection>> Connections;
  std::string Message;
  bool operator==(const ServiceAppConnectionsResponse&) const = default;
};

// Times: absent is the zero time (no time; in ExpiresAt: never).
using OptionalTime = std::optional<std::chrono::system_clock::time_point>;

// One route kept in the journal. An absent time is written as the zero time, not left out.
struct ManagedAppRoute {
  std::string Route;  // "<ip>/32"
  std::string IP;
  std::string Gateway;
  std::string Target;
  std::string ProcessName;
  std::string ExePath;
  std::int64_t RemotePort = 0;
  std::string State;
  OptionalTime AddedAt;
  OptionalTime LastSeenAt;
  OptionalTime ExpiresAt;
  std::int64_t AddCount = 0;
  std::string LastResult;  // "added", "changed", "already"

  bool operator==(const ManagedAppRoute&) const = default;
};

// The result of one route pass, also used as the auto-route status. The status call treats an
// empty Build as "no pass yet", so a finished pass has to fill it in.
struct ServiceAppRoutesResponse {
  bool OK = false;
  std::string Build;
  std::int64_t PID = 0;
  std::string Target;
  std::string Gateway;
  std::int64_t Connections = 0;
  std::int64_t Candidates = 0;
  std::int64_t Added = 0;
  std::int64_t Already = 0;
  std::int64_t Changed = 0;
  std::int64_t Skipped = 0;
  std::int64_t Failed = 0;
  std::int64_t Cleared = 0;
  // The worker's pass result is taken before its clean-up, so this may be higher than the count
  // afterwards; the status call overwrites it with the table's current count.
  std::int64_t ManagedRoutes = 0;
  std::vector<std::string> Routes;
  std::vector<std::string> Errors;
  std::string Message;
  bool operator==(const ServiceAppRoutesResponse&) const = default;
};

// The worker logs a clean-up when Cleared or Failed is above zero; Expired alone does not cause a
// line.
struct ServiceManagedRoutesResponse {
  bool OK = true;
  std::string Build;
  std::int64_t PID = 0;
  std::int64_t Count = 0;
  std::int64_t Expired = 0;
  std::int64_t Cleared = 0;
  std::int64_t Failed = 0;
  std::vector<ManagedAppRoute> Routes;
  std::vector<std::string> Errors;
  std::string Message;
  bool operator==(const ServiceManagedRoutesResponse&) const = default;
};

}  // namespace vk
