// The managed app routes: one /32 host route through the VPN gateway per public remote address
// of a tracked application's connection, each with a time to live, mirrored in the journal
// "app_routes.json" so that expiries survive service restarts.
//
// Concurrency: appRoutesMu guards the table and is held only for short sections, never while
// route.exe runs, the gateway is probed, the DNS proxy is asked or the journal is written.
// Journal writes are serialised and a snapshot older than one already written is dropped, so
// the file always holds one complete, newest copy (replaced atomically).
//
// A route key's look-up, route command and record are serialised (routeKeyMu, taken before
// appRoutesMu and never two at once), so a clear's DELETE and a pass's sighting of the same
// address never cross: "already" is never the answer for a route being deleted, and a deleted
// entry does not come back without its route.
//
// Every sighting looks at the routing table (the system's route choice, no program run) and
// puts a missing route back: a restart of Windows or of the VPN client, or another program,
// may have removed it. Entries read from the journal are unverified until then. Journal
// entries the service cannot have written (an "ip" that is not the key's address, an address
// that is not public) are dropped at the load, with a log line, and never reach route.exe.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "approuting/app_records.h"
#include "approuting/app_routing_hooks.h"
#include "base/clock.h"

namespace vk {

class AppRouteTable {
 public:
  AppRouteTable(const Clock& clock, AppRoutingHooks& hooks);
  AppRouteTable(const AppRouteTable&) = delete;
  AppRouteTable& operator=(const AppRouteTable&) = delete;

  // Loads the journal once per process; callers meanwhile wait for the load to end.
  void ensureAppRoutesLoaded();
  std::int64_t currentAppRoutesCount();
  // Sorted by "expires_at" (never first), then by route key.
  std::vector<ManagedAppRoute> appRoutesSnapshot();
  void saveAppRoutesJournal();
  // Whether the route key ("<ip>/32") is a managed route; the DNS proxy asks before it deletes.
  bool appRouteManaged(const std::string& routeKey);

  // Records one sighting and rewrites the journal.
  ManagedAppRoute upsertManagedAppRoute(const std::string& target, const std::string& result, const VeskConfig& config,
                                        const AppConnection& connection);
  struct RouteStep {
    std::string result;  // "added", "changed", "already", "existing", "skipped", "failed"
    std::string message;
  };
  // A pass hands in `deferred`: a sighting that changes no route then leaves the journal to
  // the pass's one write at its end (set to true when one is due).
  RouteStep addAppRouteForConnection(const std::string& target, const VeskConfig& config,
                                     const AppConnection& connection, bool* deferred = nullptr);
  // With `journalDue` the caller writes the journal itself when it is set (the worker's clean-up
  // that follows always does).
  ServiceAppRoutesResponse applyAppRoutesForTargets(const std::vector<std::string>& targets,
                                                    bool* journalDue = nullptr);
  ServiceManagedRoutesResponse cleanupExpiredAppRoutes(bool all);
  ServiceAppRoutesResponse clearAppRoutes();
  ServiceManagedRoutesResponse managedRoutesResponse(const std::string& message);

 private:
  struct Snapshot {
    std::vector<ManagedAppRoute> routes;
    std::uint64_t sequence = 0;
  };
  void load();
  ManagedAppRoute recordSighting(const std::string& target, const std::string& result, const VeskConfig& config,
                                 const AppConnection& connection, bool write);
  // Under appRoutesMu.
  Snapshot snapshotLocked();
  void saveAppRoutesJournalSnapshot(const Snapshot& snapshot);
  std::mutex& routeKeyMu(const std::string& key);
  bool routePresent(const std::string& address, const std::string& gateway);
  // The host route to an address that is not in the table: the DNS proxy's own through the
  // gateway, or another program's with why it is left as it stands. None when there is no host
  // route (or nothing to look it up with).
  struct StandingHostRoute {
    bool dnsProxys = false;
    std::string reason;
  };
  std::optional<StandingHostRoute> standingHostRoute(const std::string& key, const std::string& address,
                                                     const std::string& gateway);
  VeskConfig loadConfig() const;
  void log(const std::string& line) const;
  std::int64_t processID() const;

  const Clock& clock_;
  AppRoutingHooks& hooks_;
  std::once_flag loadOnce_;

  std::array<std::mutex, 32> routeKeyMus_;  // by the key's hash
  std::mutex appRoutesMu;
  std::map<std::string, ManagedAppRoute> managedAppRoutes;
  std::set<std::string> unverified_;  // keys whose host route has not been seen since the load
  std::uint64_t snapshotSequence_ = 0;

  std::mutex journalWriteMu_;
  std::uint64_t journalWritten_ = 0;  // sequence of the newest snapshot written
};

// A route key less its "/32" (trimmed first).
std::string appRouteIPFromKey(std::string_view key);

// The time to live of the configuration: below 1 is 60 minutes, above 1440 is 1440.
std::chrono::minutes appRouteTTL(const VeskConfig& config);

}  // namespace vk
