#include "approuting/app_route_table.h"

#include <algorithm>
#include <unordered_set>

#include "approuting/app_records_json.h"
#include "base/format.h"
#include "base/ip_address.h"
#include "base/text.h"
#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/build_info.h"
#include "core/config_files.h"
#include "core/file_bytes.h"
#include "core/host_route_command.h"
#include "core/service_log.h"
#include "grammar/tracked_apps.h"
#include "platform/session.h"

namespace vk {
namespace {

// The journal is ours, but a file is outside input: a bound before it is parsed.
constexpr std::size_t kMaxJournalBytes = 16u << 20;

std::string routeKeyOf(std::string_view address) { return std::string(address) + "/32"; }

std::string gatewayOf(const VeskConfig& config) {
  const std::string_view g = trimSpace(config.Gateway);
  return g.empty() ? std::string(kDefaultGateway) : std::string(g);
}

std::vector<std::string> hostRouteArgs(HostRouteVerb verb, const std::string& address, const std::string& gateway) {
  return routeExeArgs({.verb = verb, .address = address, .gateway = gateway, .metric = 1});
}

std::string errorText(const CommandRun& run) { return run.ok() ? std::string("<nil>") : run.status.error().message(); }

// route.exe says "Element not found." ("Элемент не найден." on a Russian Windows) when there is
// no such route; its exit code alone does not tell that from a real failure.
bool deletionFoundNoRoute(const CommandRun& run) {
  const std::string text = toLower(run.output);
  return text.find("element not found") != std::string::npos || text.find("элемент не найден") != std::string::npos;
}

// A journal text in a log line: bounded, and quoted so that it cannot start a line of its own.
std::string journalText(std::string_view text) {
  constexpr std::size_t kMax = 64;
  return sformat("%q", text.size() <= kMax ? text : text.substr(0, kMax));
}

// Why the service cannot have written an entry (empty when it can): it routes only the public
// IPv4 address of a connection, under that address's own key. Anything else would make the
// entry's expiry delete a route of someone else's.
std::string journalEntryFault(const ManagedAppRoute& route) {
  const std::string address = route.IP.empty() ? appRouteIPFromKey(route.Route) : route.IP;
  if (!parseIPv4(address)) return "not an IPv4 address";
  if (route.Route != routeKeyOf(address)) return "route and ip disagree";
  if (!isRoutablePublicIPv4(address)) return "not a public routable IPv4 address";
  // Its expiry deletes only the route through this gateway.
  if (!parseIPv4(trimSpace(route.Gateway))) return "gateway is not an IPv4 address";
  return {};
}

}  // namespace

std::string appRouteIPFromKey(std::string_view key) {
  key = trimSpace(key);
  if (key.size() >= 3 && endsWith(key, "/32")) key.remove_suffix(3);
  return std::string(key);
}

std::chrono::minutes appRouteTTL(const VeskConfig& config) {
  std::int64_t m = config.AppRouteTTLMinutes;
  if (m < 1) m = kDefaultAppRouteTTLMinutes;
  if (m > kMaxAppRouteTTLMinutes) m = kMaxAppRouteTTLMinutes;
  return std::chrono::minutes(m);
}

AppRouteTable::AppRouteTable(const Clock& clock, AppRoutingHooks& hooks) : clock_(clock), hooks_(hooks) {}

VeskConfig AppRouteTable::loadConfig() const {
  return hooks_.loadServiceConfig ? hooks_.loadServiceConfig() : loadServiceConfig();
}

void AppRouteTable::log(const std::string& line) const {
  if (hooks_.log) {
    hooks_.log(line);
  } else {
    writeServiceLogLine(line);
  }
}

std::int64_t AppRouteTable::processID() const {
  return hooks_.processID != 0 ? hooks_.processID : platform::currentProcessId();
}

void AppRouteTable::ensureAppRoutesLoaded() {
  std::call_once(loadOnce_, [this] { load(); });
}

void AppRouteTable::load() {
  const std::string path = hooks_.journalPath ? hooks_.journalPath() : appRoutesJournalPath();
  auto bytes = readFileBytes(path, kMaxJournalBytes);
  if (!bytes) return;
  auto parsed = parseJSON(*bytes, kMaxJournalBytes);
  std::vector<ManagedAppRoute> entries;
  Status decoded = parsed ? Status{} : Status(fail(parsed.error()));
  if (decoded && !parsed->is_null()) {
    if (!parsed->is_array()) {
      decoded = fail(sformat("json: cannot unmarshal %s into []ManagedAppRoute", jsonTypeName(*parsed)));
    } else {
      for (const JSON& item : *parsed) {
        auto route = fromJSON<ManagedAppRoute>(item);
        if (!route) {
          decoded = fail(route.error());
          break;
        }
        entries.push_back(std::move(*route));
      }
    }
  }
  if (!decoded) {
    // The file stays as it is; the next write replaces it.
    log(sformat("Managed app routes journal parse error: %v", decoded.error()));
    return;
  }
  const auto now = clock_.now();
  std::vector<std::string> dropped;
  {
    std::lock_guard lock(appRoutesMu);
    for (ManagedAppRoute& route : entries) {
      route.Route = std::string(trimSpace(route.Route));
      route.IP = std::string(trimSpace(route.IP));
      if (route.Route.empty() && !route.IP.empty()) route.Route = routeKeyOf(route.IP);
      if (route.Route.empty()) continue;
      if (const std::string fault = journalEntryFault(route); !fault.empty()) {
        dropped.push_back(sformat("Managed app routes journal entry dropped: route=%s ip=%s: %s",
                                  journalText(route.Route), journalText(route.IP), fault));
        continue;
      }
      if (route.ExpiresAt && *route.ExpiresAt <= now - std::chrono::hours(24)) continue;
      unverified_.insert(route.Route);
      managedAppRoutes[route.Route] = std::move(route);
    }
  }
  for (const std::string& line : dropped) log(line);
}

std::int64_t AppRouteTable::currentAppRoutesCount() {
  ensureAppRoutesLoaded();
  std::lock_guard lock(appRoutesMu);
  return static_cast<std::int64_t>(managedAppRoutes.size());
}

AppRouteTable::Snapshot AppRouteTable::snapshotLocked() {
  Snapshot s;
  s.routes.reserve(managedAppRoutes.size());
  for (const auto& [key, route] : managedAppRoutes) s.routes.push_back(route);
  std::sort(s.routes.begin(), s.routes.end(), [](const ManagedAppRoute& a, const ManagedAppRoute& b) {
    if (a.ExpiresAt != b.ExpiresAt) return a.ExpiresAt < b.ExpiresAt;  // never (absent) first
    return a.Route < b.Route;
  });
  s.sequence = ++snapshotSequence_;
  return s;
}

std::vector<ManagedAppRoute> AppRouteTable::appRoutesSnapshot() {
  ensureAppRoutesLoaded();
  std::lock_guard lock(appRoutesMu);
  return snapshotLocked().routes;
}

void AppRouteTable::saveAppRoutesJournal() {
  ensureAppRoutesLoaded();
  Snapshot snapshot;
  {
    std::lock_guard lock(appRoutesMu);
    snapshot = snapshotLocked();
  }
  saveAppRoutesJournalSnapshot(snapshot);
}

void AppRouteTable::saveAppRoutesJournalSnapshot(const Snapshot& snapshot) {
  std::lock_guard lock(journalWriteMu_);
  // A newer copy is already on disk: this one would take back what it recorded.
  if (snapshot.sequence <= journalWritten_) return;
  JSON list = JSON::array();
  for (const ManagedAppRoute& route : snapshot.routes) list.push_back(toJSON(route));
  const std::string path = hooks_.journalPath ? hooks_.journalPath() : appRoutesJournalPath();
  // A failed write is not reported: the table in memory stays authoritative, and the next
  // write tries again.
  if (writeAtomicSettings(path, dumpIndented(list))) journalWritten_ = snapshot.sequence;
}

std::mutex& AppRouteTable::routeKeyMu(const std::string& key) {
  return routeKeyMus_[std::hash<std::string>{}(key) % routeKeyMus_.size()];
}

bool AppRouteTable::appRouteManaged(const std::string& routeKey) {
  ensureAppRoutesLoaded();
  std::lock_guard lock(appRoutesMu);
  return managedAppRoutes.contains(routeKey);
}

ManagedAppRoute AppRouteTable::upsertManagedAppRoute(const std::string& target, const std::string& result,
                                                     const VeskConfig& config, const AppConnection& connection) {
  return recordSighting(target, result, config, connection, true);
}

ManagedAppRoute AppRouteTable::recordSighting(const std::string& target, const std::string& result,
                                              const VeskConfig& config, const AppConnection& connection, bool write) {
  ensureAppRoutesLoaded();
  const auto now = clock_.now();
  const std::string address(trimSpace(connection.RemoteAddress));
  const std::string key = routeKeyOf(address);
  ManagedAppRoute stored;
  Snapshot snapshot;
  {
    std::lock_guard lock(appRoutesMu);
    auto [it, inserted] = managedAppRoutes.try_emplace(key);
    ManagedAppRoute& route = it->second;
    if (inserted) {
      route.Route = key;
      route.IP = address;
      route.AddedAt = now;
      // Deleted since the caller found it: nothing says its route is there.
      if (result == "already") unverified_.insert(key);
    }
    route.Gateway = gatewayOf(config);
    route.Target = target;
    route.ProcessName = connection.ProcessName;
    route.ExePath = connection.ExePath;
    route.RemotePort = connection.RemotePort;
    route.State = connection.State;
    route.LastSeenAt = now;
    route.ExpiresAt = now + appRouteTTL(config);
    ++route.AddCount;
    route.LastResult = result;
    stored = route;
    if (write) snapshot = snapshotLocked();
  }
  if (write) saveAppRoutesJournalSnapshot(snapshot);
  return stored;
}

bool AppRouteTable::routePresent(const std::string& address, const std::string& gateway) {
  if (!hooks_.bestRoute) return false;
  auto choice = hooks_.bestRoute(address);
  return choice && choice->prefixLength == 32 && choice->nextHop == gateway;
}

AppRouteTable::RouteStep AppRouteTable::addAppRouteForConnection(const std::string& target, const VeskConfig& config,
                                                                 const AppConnection& connection, bool* deferred) {
  const std::string address(trimSpace(connection.RemoteAddress));
  if (!isRoutablePublicIPv4(address)) return {"skipped", "not public routable IPv4"};
  const std::string gateway = gatewayOf(config);
  VeskConfig used = config;
  used.Gateway = gateway;
  // A gateway that is no IPv4 address never becomes a route.exe argument.
  const bool available = parseIPv4(gateway).has_value() &&
                         (!hooks_.gatewayAvailable || hooks_.gatewayAvailable(gateway, std::chrono::seconds(3)));
  if (!available) {
    return {"failed", hooks_.gatewayUnavailableMessage ? hooks_.gatewayUnavailableMessage(used) : std::string()};
  }

  ensureAppRoutesLoaded();
  const std::string key = routeKeyOf(address);
  std::lock_guard keyLock(routeKeyMu(key));
  bool known = false;
  bool unverified = false;
  std::string storedGateway;
  {
    std::lock_guard lock(appRoutesMu);
    if (auto it = managedAppRoutes.find(key); it != managedAppRoutes.end()) {
      known = true;
      unverified = unverified_.contains(key);
      storedGateway = it->second.Gateway;
    }
  }
  auto markVerified = [&] {
    std::lock_guard lock(appRoutesMu);
    unverified_.erase(key);
  };
  const long ttl = static_cast<long>(config.AppRouteTTLMinutes);
  // A sighting of a route in place only pushes its expiry: a pass writes those once, at its end.
  auto already = [&]() -> RouteStep {
    recordSighting(target, "already", used, connection, deferred == nullptr);
    if (deferred != nullptr) *deferred = true;
    return {"already", ""};
  };
  // "already" only for a route in the table: another program may have deleted it since. The
  // look-up is the system's cached route choice, no program run. Without one, the record of a
  // route this process has seen is all there is to go by.
  const bool present = hooks_.bestRoute ? routePresent(address, gateway) : !unverified && storedGateway == gateway;
  if (known && present) {
    markVerified();
    return already();
  }

  // A journal entry from before a restart is ours while its route stands through the gateway
  // it was made through.
  if (known && storedGateway != gateway && (!unverified || routePresent(address, storedGateway))) {
    // Our route leads through the old gateway: move it.
    const CommandRun change = hooks_.routeExe(hostRouteArgs(HostRouteVerb::change, address, gateway));
    if (change.ok()) {
      markVerified();
      upsertManagedAppRoute(target, "changed", used, connection);
      log(sformat("App route changed: %s via %s ttl=%dm", key, gateway, ttl));
      return {"changed", ""};
    }
    const CommandRun add = hooks_.routeExe(hostRouteArgs(HostRouteVerb::add, address, gateway));
    if (add.ok()) {
      markVerified();
      upsertManagedAppRoute(target, "added", used, connection);
      log(sformat("App route added: %s via %s ttl=%dm", key, gateway, ttl));
      return {"added", ""};
    }
    return {"failed", sformat("CHANGE: %v %s; ADD: %v %s", errorText(change), trimSpace(change.output), errorText(add),
                              trimSpace(add.output))};
  }

  if (auto standing = standingHostRoute(key, address, gateway)) {
    if (standing->dnsProxys) {
      // Shared from now on: neither side deletes it while the other needs it.
      RouteStep step = already();
      markVerified();
      return step;
    }
    log(sformat("App route existing: %s: %s", key, standing->reason));
    return {"existing", standing->reason};
  }
  const CommandRun add = hooks_.routeExe(hostRouteArgs(HostRouteVerb::add, address, gateway));
  if (add.ok()) {
    markVerified();
    upsertManagedAppRoute(target, "added", used, connection);
    log(sformat("App route added: %s via %s ttl=%dm", key, gateway, ttl));
    return {"added", ""};
  }
  return {"failed", std::string(trimSpace(sformat("ADD: %v %s", errorText(add), trimSpace(add.output))))};
}

std::optional<AppRouteTable::StandingHostRoute> AppRouteTable::standingHostRoute(const std::string& key,
                                                                                 const std::string& address,
                                                                                 const std::string& gateway) {
  if (!hooks_.bestRoute) return std::nullopt;
  auto choice = hooks_.bestRoute(address);
  if (!choice || choice->prefixLength != 32) return std::nullopt;
  if (choice->nextHop == gateway && hooks_.dnsProxyRoute && hooks_.dnsProxyRoute(key, gateway)) {
    return StandingHostRoute{.dnsProxys = true, .reason = {}};
  }
  // Another program's (a VPN client's, the user's): it is left as it stands, and no route of
  // ours beside it takes its traffic or its place.
  return StandingHostRoute{
      .dnsProxys = false,
      .reason = sformat("маршрут %s через %s (интерфейс %d) проложен не службой; оставлен как есть", key,
                        choice->nextHop, choice->interfaceIndex)};
}

ServiceAppRoutesResponse AppRouteTable::applyAppRoutesForTargets(const std::vector<std::string>& targets,
                                                                 bool* journalDue) {
  VeskConfig config = loadConfig();
  std::string targetText;
  if (!targets.empty()) {
    config.TrackedApps = normalizeTrackedApps(targets);
    targetText = join(config.TrackedApps, "; ");
  }
  ServiceAppRoutesResponse answer;
  answer.OK = true;
  answer.Build = std::string(buildLabel);
  answer.PID = processID();
  answer.Target = targetText;
  answer.Gateway = config.Gateway;
  answer.Message = "app routes apply completed";

  const bool available = !hooks_.gatewayAvailable || hooks_.gatewayAvailable(config.Gateway, std::chrono::seconds(10));
  if (!available) {
    answer.OK = false;
    answer.Message = "app routes blocked: VPN gateway unavailable";
    answer.Errors.push_back(hooks_.gatewayUnavailableMessage ? hooks_.gatewayUnavailableMessage(config) : "");
    return answer;
  }

  const TrackedAppReading reading = readTrackedAppMonitor(config, hooks_.system);
  const std::vector<AppConnection> none;
  const std::vector<AppConnection>& connections = reading.connections ? *reading.connections : none;
  answer.Connections = static_cast<std::int64_t>(connections.size());
  std::unordered_set<std::string> handled;
  bool deferred = false;
  for (const AppConnection& c : connections) {
    if (!c.RouteCandidate) {
      ++answer.Skipped;
      continue;
    }
    const std::string key = routeKeyOf(trimSpace(c.RemoteAddress));
    if (!handled.insert(key).second) {
      ++answer.Already;
      continue;
    }
    ++answer.Candidates;
    const RouteStep step = addAppRouteForConnection(targetText, config, c, &deferred);
    if (step.result == "added" || step.result == "already" || step.result == "changed") {
      ++(step.result == "added" ? answer.Added : step.result == "already" ? answer.Already : answer.Changed);
      answer.Routes.push_back(key);
    } else if (step.result == "skipped") {
      ++answer.Skipped;
    } else if (step.result == "existing") {
      ++answer.Skipped;
      answer.Errors.push_back(key + ": existing: " + step.message);
    } else {
      ++answer.Failed;
      if (!step.message.empty()) answer.Errors.push_back(key + ": " + step.message);
    }
  }
  if (journalDue != nullptr) {
    *journalDue = deferred;
  } else if (deferred) {
    saveAppRoutesJournal();
  }
  answer.ManagedRoutes = currentAppRoutesCount();
  return answer;
}

ServiceManagedRoutesResponse AppRouteTable::cleanupExpiredAppRoutes(bool all) {
  ensureAppRoutesLoaded();
  const auto now = clock_.now();
  ServiceManagedRoutesResponse answer;
  answer.OK = true;
  answer.Build = std::string(buildLabel);
  answer.PID = processID();
  answer.Message = "expired managed routes cleanup";

  std::vector<ManagedAppRoute> due;
  {
    std::lock_guard lock(appRoutesMu);
    for (const auto& [key, route] : managedAppRoutes) {
      if (all || (route.ExpiresAt && *route.ExpiresAt < now)) due.push_back(route);
    }
  }
  for (const ManagedAppRoute& listed : due) {
    std::lock_guard keyLock(routeKeyMu(listed.Route));
    ManagedAppRoute route;
    {
      std::lock_guard lock(appRoutesMu);
      auto it = managedAppRoutes.find(listed.Route);
      // Removed, or seen again, since the list was taken.
      if (it == managedAppRoutes.end() || (!all && !(it->second.ExpiresAt && *it->second.ExpiresAt < now))) continue;
      route = it->second;
    }
    const std::string_view ip = trimSpace(route.IP);
    const std::string address = ip.empty() ? appRouteIPFromKey(route.Route) : std::string(ip);
    const bool retained = hooks_.retainRouteForDNS && hooks_.retainRouteForDNS(address);
    if (!retained) {
      CommandRun run;
      const std::string gateway(trimSpace(route.Gateway));
      if (!parseIPv4(address)) {
        run.status = fail(sformat("неверный IPv4-адрес: %s", address));
      } else if (!parseIPv4(gateway)) {
        run.status = fail(sformat("неверный IPv4-адрес шлюза: %s", gateway));
      } else {
        // Through the recorded gateway only: a route to the address through another one is
        // someone else's and stays.
        run = hooks_.routeExe(routeExeArgs({.verb = HostRouteVerb::remove, .address = address, .gateway = gateway}));
      }
      // No route to delete is what a deletion is for.
      if (!run.ok() && !deletionFoundNoRoute(run)) {
        ++answer.Failed;
        answer.Errors.push_back(sformat("%s: %s %s", route.Route, run.status.error().message(), trimSpace(run.output)));
        continue;
      }
    }
    std::lock_guard lock(appRoutesMu);
    auto it = managedAppRoutes.find(route.Route);
    if (it != managedAppRoutes.end() && it->second.ExpiresAt != route.ExpiresAt) {
      // Seen again meanwhile: the entry stays; its next sighting puts back a deleted route.
      if (!retained) unverified_.insert(route.Route);
      continue;
    }
    if (it != managedAppRoutes.end()) managedAppRoutes.erase(it);
    unverified_.erase(route.Route);
    ++answer.Cleared;
    if (!all) ++answer.Expired;
    answer.Routes.push_back(route);
  }
  answer.Count = currentAppRoutesCount();
  saveAppRoutesJournal();
  return answer;
}

ServiceAppRoutesResponse AppRouteTable::clearAppRoutes() {
  const VeskConfig config = loadConfig();
  const ServiceManagedRoutesResponse cleanup = cleanupExpiredAppRoutes(true);
  ServiceAppRoutesResponse answer;
  answer.OK = true;
  answer.Build = std::string(buildLabel);
  answer.PID = processID();
  answer.Gateway = config.Gateway;
  answer.Cleared = cleanup.Cleared;
  answer.Failed = cleanup.Failed;
  answer.Errors = cleanup.Errors;
  answer.ManagedRoutes = cleanup.Count;
  for (const ManagedAppRoute& route : cleanup.Routes) answer.Routes.push_back(route.Route);
  answer.Message = "managed app routes cleared";
  return answer;
}

ServiceManagedRoutesResponse AppRouteTable::managedRoutesResponse(const std::string& message) {
  ServiceManagedRoutesResponse answer;
  answer.OK = true;
  answer.Build = std::string(buildLabel);
  answer.PID = processID();
  answer.Routes = appRoutesSnapshot();
  answer.Count = static_cast<std::int64_t>(answer.Routes.size());
  answer.Message = message;
  return answer;
}

}  // namespace vk
