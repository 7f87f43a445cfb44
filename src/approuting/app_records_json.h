// The JSON forms of the application-routing records, with the keys in their documented order:
// toJSON(record) writes one, fromJSON<Record>(value) reads one as the service writes it (keys
// without regard to case, unknown keys ignored, a missing or null key zero, so "ok" is false
// and a connection's "protocol" empty; a value of the wrong type fails naming its key). Lists
// are never null except the two of the connections answer with no tracked entry.
#pragma once

#include <string_view>
#include <tuple>

#include "approuting/app_records.h"
#include "base/json_fields.h"
#include "base/result.h"

namespace vk {

// A route time in the service's local time with its offset and up to nine fractional digits;
// the zero time "0001-01-01T00:00:00Z".
std::string formatAppRouteTime(const OptionalTime& t);
// The zero time (any offset) reads as absent.
Result<OptionalTime> parseAppRouteTime(std::string_view text);
JSON appRouteTimeJSON(const OptionalTime& t);
Result<OptionalTime> appRouteTimeFromJSON(const JSON& value);

template <>
struct JSONRecord<AppProcess> {
  static constexpr std::string_view name = "AppProcess";
  static constexpr auto fields = std::tuple{
      jsonField("process_id", &AppProcess::ProcessID), jsonField("process_name", &AppProcess::ProcessName),
      jsonField("exe_path", &AppProcess::ExePath),     jsonField("match_kind", &AppProcess::MatchKind),
      jsonField("target", &AppProcess::Target),
  };
};

template <>
struct JSONRecord<AppConnection> {
  static constexpr std::string_view name = "AppConnection";
  static constexpr auto fields = std::tuple{
      jsonField("process_id", &AppConnection::ProcessID),
      jsonField("process_name", &AppConnection::ProcessName),
      jsonField("exe_path", &AppConnection::ExePath),
      jsonField("local_address", &AppConnection::LocalAddress),
      jsonField("local_port", &AppConnection::LocalPort),
      jsonField("remote_address", &AppConnection::RemoteAddress),
      jsonField("remote_port", &AppConnection::RemotePort),
      jsonField("state", &AppConnection::State),
      jsonField("route_candidate", &AppConnection::RouteCandidate),
      jsonField("protocol", &AppConnection::Protocol),
  };
};

// GET /apps/connections.
template <>
struct JSONRecord<ServiceAppConnectionsResponse> {
  using R = ServiceAppConnectionsResponse;
  static constexpr std::string_view name = "ServiceAppConnectionsResponse";
  static constexpr auto fields = std::tuple{
      jsonField("ok", &R::OK),
      jsonField("build", &R::Build),
      jsonField("pid", &R::PID),
      jsonField("enabled", &R::Enabled),
      jsonField("auto_route_enabled", &R::AutoRouteEnabled),
      jsonField("auto_route_running", &R::AutoRouteRunning),
      jsonField("tracked_apps", &R::TrackedApps),
      jsonField("matched_processes", &R::MatchedProcesses),
      jsonField("count", &R::Count),
      jsonField("managed_routes", &R::ManagedRoutes),
      jsonField("processes", &R::Processes).bareErrors(),
      jsonField("connections", &R::Connections).bareErrors(),
      jsonField("message", &R::Message),
  };
};

// One element of the journal.
template <>
struct JSONRecord<ManagedAppRoute> {
  static constexpr std::string_view name = "ManagedAppRoute";
  static constexpr auto fields = std::tuple{
      jsonField("route", &ManagedAppRoute::Route),
      jsonField("ip", &ManagedAppRoute::IP),
      jsonField("gateway", &ManagedAppRoute::Gateway),
      jsonField("target", &ManagedAppRoute::Target),
      jsonField("process_name", &ManagedAppRoute::ProcessName),
      jsonField("exe_path", &ManagedAppRoute::ExePath),
      jsonField("remote_port", &ManagedAppRoute::RemotePort),
      jsonField("state", &ManagedAppRoute::State),
      jsonField("added_at", &ManagedAppRoute::AddedAt).as(appRouteTimeJSON, appRouteTimeFromJSON),
      jsonField("last_seen_at", &ManagedAppRoute::LastSeenAt).as(appRouteTimeJSON, appRouteTimeFromJSON),
      jsonField("expires_at", &ManagedAppRoute::ExpiresAt).as(appRouteTimeJSON, appRouteTimeFromJSON),
      jsonField("add_count", &ManagedAppRoute::AddCount),
      jsonField("last_result", &ManagedAppRoute::LastResult),
  };
};

// A route pass's result, as the service writes it (also in the diagnostics report).
template <>
struct JSONRecord<ServiceAppRoutesResponse> {
  using R = ServiceAppRoutesResponse;
  static constexpr std::string_view name = "ServiceAppRoutesResponse";
  static constexpr auto fields = std::tuple{
      jsonField("ok", &R::OK),
      jsonField("build", &R::Build),
      jsonField("pid", &R::PID),
      jsonField("target", &R::Target),
      jsonField("gateway", &R::Gateway),
      jsonField("connections", &R::Connections),
      jsonField("candidates", &R::Candidates),
      jsonField("added", &R::Added),
      jsonField("already", &R::Already),
      jsonField("changed", &R::Changed),
      jsonField("skipped", &R::Skipped),
      jsonField("failed", &R::Failed),
      jsonField("cleared", &R::Cleared),
      jsonField("managed_routes", &R::ManagedRoutes),
      jsonField("routes", &R::Routes),
      jsonField("errors", &R::Errors),
      jsonField("message", &R::Message),
  };
};

// The managed routes' list.
template <>
struct JSONRecord<ServiceManagedRoutesResponse> {
  using R = ServiceManagedRoutesResponse;
  static constexpr std::string_view name = "ServiceManagedRoutesResponse";
  static constexpr auto fields = std::tuple{
      jsonField("ok", &R::OK),           jsonField("build", &R::Build),
      jsonField("pid", &R::PID),         jsonField("count", &R::Count),
      jsonField("expired", &R::Expired), jsonField("cleared", &R::Cleared),
      jsonField("failed", &R::Failed),   jsonField("routes", &R::Routes).bareErrors(),
      jsonField("errors", &R::Errors),   jsonField("message", &R::Message),
  };
};

}  // namespace vk
