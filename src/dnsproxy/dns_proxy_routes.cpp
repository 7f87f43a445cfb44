/*
 * Puts /32 host routes through the VPN gateway for the addresses of matched DNS answers and for
 * the match DNS server, and records which of them the proxy may delete. An addition goes through
 * the route maintainer to the wrapped route.exe runner, which marks it pending in the journal;
 * ownership is then taken under the state lock and the journal rewritten. A removal works the
 * other way: ownership is given up under the lock, DELETE runs without it, and a failure puts the
 * route back with a stale entry for a later retry. A change of gateway or match DNS server can
 * overlap either path, so additions compare the routing identity and removals compare an epoch
 * before they touch the owned set again.
 */
#include "dnsproxy/dns_proxy_routes.h"

#include <algorithm>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "core/atomic_file.h"
#include "core/file_bytes.h"
#include "core/host_route_command.h"
#include "core/service_log.h"
#include "dnsproxy/dns_match.h"
#include "dnsproxy/gateway_setting.h"
#include "systemdns/dns_upstreams.h"

namespace vk {

DNSProxyRoutes::DNSProxyRoutes(DNSProxyRunState& state, DNSDomainCache& cache, ActiveDNSProxyConfig& liveConfig,
                               const Clock& clock, DNSProxyRoutesHooks hooks)
    : state_(state), cache_(cache), liveConfig_(liveConfig), clock_(clock), hooks_(std::move(hooks)) {
  // Needed before loadOwnedRoutes at the end of the constructor, which calls the look-up without
  // testing it.
  if (!hooks_.lookup) hooks_.lookup = [](const std::string& a) { return nativeDNSSelectedRoute(a); };
  // The stop's own removal runs after the halt, past the gate.
  stopRouteExe_ = hooks_.routeExe;
  // Every route.exe run of the proxy passes the gate, so a halt leaves none behind it.
  if (hooks_.routeExe) {
    // Moving the runner into the lambda leaves the hook's old content unusable, so stopRouteExe_
    // has to be copied before this. The lambda keeps `this`, which ties the wrapped runner to the
    // life of this object.
    hooks_.routeExe = [this, exe = std::move(hooks_.routeExe)](const std::vector<std::string>& args) {
      // The pass is held until the lambda returns, so it covers the route.exe run and both journal
      // steps around it.
      const DNSRouteWorkGate::Pass pass = routeWork_.enter();
      if (!pass) return CommandRun{.output = {}, .status = fail(kDNSRouteWorkHaltedText)};
      const std::optional<MadeHostRoute> made = hostRouteMadeBy(args);
      // Written before the run: if the process is killed after route.exe made the route but before
      // anyone owned it, the next start still finds it in the journal.
      if (made) markPendingRoute(made->address + "/32", made->gateway);
      CommandRun run = exe(args);
      // A failed run made nothing to remember. After a successful one the mark stays, and the
      // caller settles it once the route is owned, taken back or found not to be an addition.
      if (made && !run.ok()) settlePendingRoute(made->address + "/32");
      return run;
    };
  }
  loadOwnedRoutes();
}

void DNSProxyRoutes::log(const std::string& line) const {
  if (hooks_.log) {
    hooks_.log(line);
  } else {
    writeServiceLogLine(line);
  }
}

namespace {

// 4u << 20 is 4,194,304 bytes (4 MiB); the same limit is given to the file read and to the JSON
// parser.
constexpr std::size_t kMaxOwnedRoutesJournalBytes = 4u << 20;

// The two settings the routes depend on. Configurations that differ in anything else compare equal
// here, so such a change does not cost a route its ownership.
std::pair<std::string, std::string> routingIdentity(const VeskConfig& config) {
  return {normalizedGateway(config), dnsProxyMatchUpstreamIP(config)};
}

}  // namespace

// Rebuilds the owned set from the journal, checking each entry against the system's present route
// choice. The "pending" flag is not read: a pending entry passes the same test as an owned one and
// counts as ours only if its route stands through the listed gateway.
void DNSProxyRoutes::loadOwnedRoutes() {
  if (hooks_.ownedRoutesJournal.empty()) return;
  auto bytes = readFileBytes(hooks_.ownedRoutesJournal, kMaxOwnedRoutesJournalBytes);
  if (!bytes) return;  // none yet
  auto parsed = parseJSON(*bytes, kMaxOwnedRoutesJournalBytes);
  if (!parsed || !parsed->is_array()) {
    log(sformat("DNS Proxy owned routes journal unreadable; routes left as they stand: %s",
                parsed ? std::string("not a JSON array") : parsed.error().message()));
    // Returns before the rewrite at the end, so an unreadable journal stays on disk until the next
    // change of the routes replaces it.
    return;
  }
  std::map<std::string, std::string> owned;
  for (const JSON& entry : *parsed) {
    // A malformed entry is dropped by itself and the rest still load; the rewrite at the end then
    // leaves it out of the file.
    if (!entry.is_object() || !entry.contains("route") || !entry["route"].is_string() || !entry.contains("gateway") ||
        !entry["gateway"].is_string()) {
      continue;
    }
    const std::string key = entry["route"].get<std::string>();
    const std::string gateway = entry["gateway"].get<std::string>();
    if (!key.ends_with("/32") || !checkGatewayAddress(gateway)) continue;
    const std::string address = key.substr(0, key.size() - 3);
    if (!parseIPv4(address)) continue;
    // Ours only while it stands as we made it: a route taken out or changed since is another's.
    auto choice = hooks_.lookup(address);
    if (!choice || choice->prefixLength != 32 || choice->nextHop != gateway) continue;
    // One key can be listed twice, as owned through gateway A and pending through gateway B. The
    // look-up gives one next hop, so the entry that matches it is the one that gets here.
    owned[key] = gateway;
  }
  {
    // Taken only now, so the state lock is not held across the file read and the system look-ups
    // above.
    MutexLock lock(stateMu());
    for (const auto& [key, gateway] : owned) {
      dnsProxyOwnedRoutes[key] = gateway;
      // No cached name holds them after a restart: each goes at the next retry unless the run
      // needs it again (the match DNS server's stays for its stop).
      staleRoutes_[key] = {.address = key.substr(0, key.size() - 3),
                           .gateway = gateway,
                           .domain = key.substr(0, key.size() - 3),
                           .retryAt = clock_.steadyNow()};
    }
    staleCountChangedLocked();
  }
  if (!owned.empty()) log(sformat("DNS Proxy owned routes taken over from before the restart: %d", owned.size()));
  // Brings the file in line with what was taken over, dropping entries whose routes are gone or
  // changed.
  persistOwnedRoutes();
}

// Declared before the function's locks, so the journal is written after they are released.
struct DNSProxyRoutes::PersistAfter {
  DNSProxyRoutes& routes;
  // Locals are destroyed in reverse order, so a lock declared after this object is released first.
  // persistOwnedRoutes takes the state lock itself and would deadlock under a lock still held.
  // Early returns past the declaration write the journal too.
  ~PersistAfter() { routes.persistOwnedRoutes(); }
};

// The owned set is copied while the journal lock is already held, so of two concurrent calls the
// later writer also has the later copy and cannot put an older list over a newer one. The state
// lock is let go before the file is written. Order: journal lock first, then state lock; calling
// this with the state lock held breaks it.
void DNSProxyRoutes::persistOwnedRoutes() {
  if (hooks_.ownedRoutesJournal.empty()) return;
  std::lock_guard journal(journalMu_);
  {
    MutexLock lock(stateMu());
    journalOwned_ = dnsProxyOwnedRoutes;
  }
  writeJournalLocked();
}

// Works from the last copy in journalOwned_ rather than the live owned set, since this runs inside
// the maintainer's fix, where the state lock must not be taken.
void DNSProxyRoutes::markPendingRoute(const std::string& key, const std::string& gateway) {
  if (hooks_.ownedRoutesJournal.empty()) return;
  std::lock_guard journal(journalMu_);
  journalPending_[key] = gateway;
  writeJournalLocked();
}

void DNSProxyRoutes::settlePendingRoute(const std::string& key) {
  if (hooks_.ownedRoutesJournal.empty()) return;
  std::lock_guard journal(journalMu_);
  // Callers settle without knowing whether a mark was made; with none erased there is nothing to
  // write.
  if (journalPending_.erase(key) > 0) writeJournalLocked();
}

// Needs journalMu_ held by the caller. Lists the last copy of the owned routes, then the pending
// ones that add something to it.
void DNSProxyRoutes::writeJournalLocked() {
  JSON list = JSON::array();
  for (const auto& [key, gateway] : journalOwned_) list.push_back({{"route", key}, {"gateway", gateway}});
  for (const auto& [key, gateway] : journalPending_) {
    auto owned = journalOwned_.find(key);
    // A pending route already owned through the same gateway would be a duplicate. With another
    // gateway both lines are kept, because either route may be the one standing after a crash.
    if (owned == journalOwned_.end() || owned->second != gateway) {
      list.push_back({{"route", key}, {"gateway", gateway}, {"pending", true}});
    }
  }
  std::string text = dumpIndented(list);
  // Settling a mark just after its route was persisted gives the same text again, so the usual
  // addition ends without a second write here.
  if (text == journalWritten_) return;
  // A failed write is logged and tried again at the next change; the memory stays authoritative.
  if (Status st = writeAtomicSettings(hooks_.ownedRoutesJournal, text); !st) {
    log(sformat("DNS Proxy owned routes journal not written: %v", st.error()));
    return;
  }
  // Set only after a successful write; otherwise the comparison above would take a failed text for
  // one already on disk and skip the next try.
  journalWritten_ = std::move(text);
}

// Takes ownership unless the last forget recorded a different gateway or match DNS server; before
// the first forget any configuration may own. The check and the insertion share one lock, so a
// forget cannot slip in between them.
bool DNSProxyRoutes::own(const std::string& routeKey, const std::string& gateway, const VeskConfig& config) {
  const RoutingIdentity identity = routingIdentity(config);
  MutexLock lock(stateMu());
  if (routingSinceForget_ && *routingSinceForget_ != identity) return false;
  dnsProxyOwnedRoutes[routeKey] = gateway;
  // The route is wanted again, so a retry left over from an earlier failed DELETE must not remove
  // it.
  staleRoutes_.erase(routeKey);
  staleCountChangedLocked();
  return true;
}

// Sets the retry time itself, whatever the caller put there, and replaces an entry of the same
// key; each new failure therefore starts a full hold-back again.
void DNSProxyRoutes::markStaleLocked(const std::string& key, StaleRoute route) {
  route.retryAt = clock_.steadyNow() + kDNSRouteRetryHoldBack;
  staleRoutes_[key] = std::move(route);
  staleCountChangedLocked();
}

// A refusal comes back as a failed run, just like a route.exe error, so callers have one failure
// path that keeps the route listed for a retry. The gateway is checked first, before it can become
// an argument of the command.
CommandRun DNSProxyRoutes::runDelete(const std::string& address, const std::string& gateway, bool pastHalt) {
  const DNSRouteExeRunnerFn& exe = pastHalt ? stopRouteExe_ : hooks_.routeExe;
  CommandRun run;
  if (Status st = checkGatewayAddress(gateway); !st) {
    run.status = fail(st.error());
  } else if (!exe) {
    run.status = fail("route.exe не подключён");
  } else if (!pastHalt && routeWork_.halted()) {
    run.status = fail(kDNSRouteWorkHaltedText);
  } else {
    run = exe(routeExeArgs({.verb = HostRouteVerb::remove, .address = address, .gateway = gateway}));
  }
  return run;
}

// Last step of both addition paths, called only for a route that was really added. Returns the
// given outcome once the route is owned, otherwise a failure whose text says whether the route
// could be taken out again.
DNSRouteOutcome DNSProxyRoutes::ownOrTakeBack(const std::string& address, const std::string& domain,
                                              const std::string& gateway, const VeskConfig& config,
                                              DNSRouteOutcome outcome) {
  const std::string key = address + "/32";
  if (own(key, gateway, config)) {
    // Persisted before the mark is settled, so the route is in the journal at every moment between
    // the two.
    persistOwnedRoutes();
    settlePendingRoute(key);
    return outcome;
  }
  // Added through a configuration that was replaced meanwhile: nobody would ever own or
  // delete this route, so it goes now.
  CommandRun run = runDelete(address, gateway);
  // Dropped only after the DELETE was tried: a kill before that still leaves the route listed.
  settlePendingRoute(key);
  if (!run.ok()) {
    MutexLock lock(stateMu());
    // Listed as stale though it was never owned; the retry works from the stale entry and needs no
    // owned one.
    markStaleLocked(key, {.address = address, .gateway = gateway, .domain = domain, .retryAt = {}});
  }
  const Error error(sformat("конфигурация сменилась во время сверки: маршрут %s через %s %s", key, gateway,
                            run.ok() ? std::string("снят") : sformat("не снят: %v", run.status.error())));
  log(sformat("DNS Proxy route taken back %s -> %s: %v", domain, key, error));
  return {DNSRouteResult::failed, error};
}

std::optional<DNSRouteOutcome> DNSProxyRoutes::systemDNSServerRefusal(const std::string& address) const {
  if (!hooks_.systemDNSServer || !hooks_.systemDNSServer(address)) return std::nullopt;
  return DNSRouteOutcome{
      DNSRouteResult::skipped,
      Error(sformat("%s — системный DNS-сервер этого компьютера; через VPN-шлюз не направляется", address))};
}

DNSRouteOutcome DNSProxyRoutes::ensureActualDNSRoute(const std::string& address, const std::string& gateway) {
  if (!hooks_.routeExe) return {DNSRouteResult::failed, Error("route.exe не подключён")};
  // Asked before the fix, so a halted fix is neither run nor held back as a failure.
  if (routeWork_.halted()) return {DNSRouteResult::retryLater, Error(kDNSRouteWorkHaltedText)};
  return liveDNSRouteMaintainer.ensure(hooks_.lookup, hooks_.routeExe, address, gateway, clock_);
}

// For addresses that come from answers. The match DNS server's route calls ensureActualDNSRoute
// directly, so the refusal of system DNS servers does not apply to it.
DNSRouteOutcome DNSProxyRoutes::ensureRouteBesideOwnNetwork(const std::string& address, const std::string& gateway) {
  if (auto refused = systemDNSServerRefusal(address)) return std::move(*refused);
  // The maintainer refuses the machine's own addresses and links.
  return ensureActualDNSRoute(address, gateway);
}

std::optional<DNSRouteOutcome> DNSProxyRoutes::ensureRouteBesideOwnNetworkWithoutWaiting(const std::string& address,
                                                                                         const std::string& gateway) {
  if (auto refused = systemDNSServerRefusal(address)) return refused;
  // Without a runner the blocking form reports a failure; none leaves that verdict to it.
  if (!hooks_.routeExe) return std::nullopt;
  return liveDNSRouteMaintainer.ensureWithoutWaiting(hooks_.lookup, address, gateway);
}

// Gives the route of one answer address and owns it only if this call added it. An address that is
// not public and routable is skipped without an error and without a log line.
DNSRouteOutcome DNSProxyRoutes::addRouteForIP(const std::string& address, const std::string& domain,
                                              const VeskConfig& config) {
  if (!isRoutablePublicIPv4(address)) return {DNSRouteResult::skipped, std::nullopt};
  const std::string gateway = normalizedGateway(config);
  DNSRouteOutcome outcome = ensureRouteBesideOwnNetwork(address, gateway);
  // These outcomes never reach ownOrTakeBack, which would settle the mark, so a mark left by a
  // route.exe run inside the fix is cleared here.
  if (outcome.error || outcome.result != DNSRouteResult::added) settlePendingRoute(address + "/32");
  if ((outcome.result == DNSRouteResult::skipped || outcome.result == DNSRouteResult::existing) && outcome.error) {
    log(sformat("DNS Proxy route not made: %s -> %s/32: %v", domain, address, *outcome.error));
  }
  // A route that already stood is reported but not newly owned, so one made by somebody else is
  // not deleted later as ours.
  if (outcome.error || outcome.result != DNSRouteResult::added) return outcome;
  outcome = ownOrTakeBack(address, domain, gateway, config, std::move(outcome));
  if (outcome.error) return outcome;
  log(sformat("DNS Proxy route verified: %s -> %s via %s result=%s", domain, address + "/32", gateway,
              dnsRouteResultWord(outcome.result)));
  return outcome;
}

std::optional<DNSRouteOutcome> DNSProxyRoutes::addRouteForIPWithoutWaiting(const std::string& address,
                                                                           const VeskConfig& config) {
  if (!isRoutablePublicIPv4(address)) return DNSRouteOutcome{DNSRouteResult::skipped, std::nullopt};
  return ensureRouteBesideOwnNetworkWithoutWaiting(address, normalizedGateway(config));
}

// Deletes an owned route that nothing needs any more; the result names what kept it otherwise. The
// match DNS server and application routes are ruled out before the state lock is taken, and an
// address not in the owned set gives "absent" without running route.exe.
DNSRouteOutcome DNSProxyRoutes::removeDNSProxyRouteIfUnused(const std::string& address, const std::string& domain,
                                                            const VeskConfig& config) {
  if (!isRoutablePublicIPv4(address)) return {DNSRouteResult::skipped, std::nullopt};
  if (address == dnsProxyMatchUpstreamIP(config)) return {DNSRouteResult::retainedUpstream, std::nullopt};
  const std::string key = address + "/32";
  if (hooks_.appRouteManaged && hooks_.appRouteManaged(key)) return {DNSRouteResult::retainedApp, std::nullopt};
  const PersistAfter persist{*this};
  std::string gateway;
  std::uint64_t epoch = 0;
  {
    MutexLock lock(stateMu());
    // The cache shares the state lock, so no name can start to hold this address between this
    // check and the erase below.
    if (cache_.holdsAddressLocked(address)) return {DNSRouteResult::retainedShared, std::nullopt};
    auto owned = dnsProxyOwnedRoutes.find(key);
    if (owned == dnsProxyOwnedRoutes.end()) return {DNSRouteResult::absent, std::nullopt};
    // The gateway the route was put in place through: DELETE must name the route's own.
    gateway = owned->second;
    epoch = ownershipEpoch_;
    // Erased before DELETE runs outside the lock: a second caller for the same address finds it
    // absent and does not run another DELETE.
    dnsProxyOwnedRoutes.erase(owned);
  }
  CommandRun run = runDelete(address, gateway);
  if (!run.ok()) {
    {
      MutexLock lock(stateMu());
      // Still owned, and listed for the next tries: nothing else would ever name it again.
      if (epoch == ownershipEpoch_) {
        dnsProxyOwnedRoutes[key] = gateway;
        markStaleLocked(key, {.address = address, .gateway = gateway, .domain = domain, .retryAt = {}});
      }
    }
    const Error error(sformat("DELETE: %v %s", run.status.error(), trimSpace(run.output)));
    log(sformat("DNS Proxy stale route remove failed %s -> %s: %v", domain, key, error));
    return {DNSRouteResult::failed, error};
  }
  {
    MutexLock lock(stateMu());
    // An earlier DELETE of this key may have failed and left an entry; it would otherwise be
    // retried on a route that is gone.
    staleRoutes_.erase(key);
    staleCountChangedLocked();
  }
  log(sformat("DNS Proxy stale route removed: %s -> %s via %s", domain, key, gateway));
  return {DNSRouteResult::removed, std::nullopt};
}

void DNSProxyRoutes::retryStaleDNSProxyRoutes(const VeskConfig& config) {
  const PersistAfter persist{*this};
  const std::string gateway = normalizedGateway(config);
  const std::string upstream = dnsProxyMatchUpstreamIP(config);
  // A copy, because DELETE runs without the lock and the stale list may change meanwhile.
  std::vector<std::pair<std::string, StaleRoute>> due;
  std::uint64_t epoch = 0;
  {
    MutexLock lock(stateMu());
    const auto now = clock_.steadyNow();
    for (const auto& [key, route] : staleRoutes_) {
      if (route.retryAt <= now) due.emplace_back(key, route);
    }
    epoch = ownershipEpoch_;
  }
  for (const auto& [key, route] : due) {
    // A route through the configured gateway may be needed again; one through another gateway
    // serves nothing of this configuration.
    const bool current = route.gateway == gateway;
    // The application routing is asked before the state lock is taken; the cache, which needs that
    // lock, is asked below.
    bool needed = current && (route.address == upstream || (hooks_.appRouteManaged && hooks_.appRouteManaged(key)));
    {
      MutexLock lock(stateMu());
      // After a forget the rest of the copied list belongs to the replaced configuration, so the
      // whole pass ends rather than this one entry.
      if (epoch != ownershipEpoch_) return;
      needed = needed || (current && cache_.holdsAddressLocked(route.address));
      if (needed) {
        // Leaves the retry list only. Its ownership is untouched, so removeDNSProxyRouteIfUnused
        // can still delete it later.
        staleRoutes_.erase(key);
        staleCountChangedLocked();
        continue;
      }
      // Given up for the time of the DELETE, as in removeDNSProxyRouteIfUnused; a failure below
      // puts it back.
      dnsProxyOwnedRoutes.erase(key);
    }
    CommandRun run = runDelete(route.address, route.gateway);
    MutexLock lock(stateMu());
    if (epoch != ownershipEpoch_) return;
    if (run.ok()) {
      staleRoutes_.erase(key);
      staleCountChangedLocked();
      log(sformat("DNS Proxy stale route removed: %s -> %s via %s", route.domain, key, route.gateway));
      continue;
    }
    dnsProxyOwnedRoutes[key] = route.gateway;
    markStaleLocked(key, route);
    log(sformat("DNS Proxy stale route remove failed %s -> %s: %v", route.domain, key,
                Error(sformat("DELETE: %v %s", run.status.error(), trimSpace(run.output)))));
  }
}

void DNSProxyRoutes::haltRouteWork() {
  // Halted before the removal: a fix still allowed to run could put the match DNS server's route
  // back after it was taken out.
  routeWork_.halt();
  dropUpstreamRoute();
}

void DNSProxyRoutes::dropUpstreamRoute() {
  const LiveConfigSnapshot live = liveConfig_.currentServiceDNSProxyConfig();
  const std::string address = dnsProxyMatchUpstreamIP(*live.config);
  const std::string key = address + "/32";
  // The application routing's route stays for its connections.
  if (hooks_.appRouteManaged && hooks_.appRouteManaged(key)) return;
  const PersistAfter persist{*this};
  std::string gateway;
  {
    MutexLock lock(stateMu());
    auto owned = dnsProxyOwnedRoutes.find(key);
    // A route there that the proxy does not own is left alone.
    if (owned == dnsProxyOwnedRoutes.end()) return;
    gateway = owned->second;
    dnsProxyOwnedRoutes.erase(owned);
    staleRoutes_.erase(key);
    staleCountChangedLocked();
  }
  // The gated runner would refuse this after the halt, so the runner kept from before the wrapping
  // is used.
  const CommandRun run = runDelete(address, gateway, /*pastHalt=*/true);
  if (!run.ok()) {
    MutexLock lock(stateMu());
    // Kept as owned and stale, so the removal can be tried again once route work has resumed.
    dnsProxyOwnedRoutes[key] = gateway;
    markStaleLocked(key, {.address = address, .gateway = gateway, .domain = address, .retryAt = {}});
  }
  log(run.ok() ? sformat("DNS Proxy match DNS route removed at stop: %s via %s", key, gateway)
               : sformat("DNS Proxy match DNS route remove at stop failed %s via %s: DELETE: %v %s", key, gateway,
                         run.status.error(), trimSpace(run.output)));
}

void DNSProxyRoutes::staleCountChangedLocked() { staleCount_.store(staleRoutes_.size(), std::memory_order_relaxed); }

bool DNSProxyRoutes::staleRouteDue() const {
  // Asked by every matched answer, and there is almost never a stale route: that case takes no
  // lock the I/O threads would meet on.
  if (staleCount_.load(std::memory_order_relaxed) == 0) return false;
  MutexLock lock(stateMu());
  const auto now = clock_.steadyNow();
  return std::any_of(staleRoutes_.begin(), staleRoutes_.end(),
                     [now](const auto& entry) { return entry.second.retryAt <= now; });
}

std::set<std::string> DNSProxyRoutes::staleRoutes() const {
  MutexLock lock(stateMu());
  std::set<std::string> keys;
  for (const auto& [key, route] : staleRoutes_) keys.insert(key);
  return keys;
}

// Hand-over from the application routing: true means the proxy now owns the standing route, and
// route.exe is not run. False, when the proxy is stopped or neither the match DNS server nor a
// cached name needs the address, changes no ownership.
bool DNSProxyRoutes::retainRouteForDNS(const std::string& address) {
  if (!state_.running()) return false;
  const LiveConfigSnapshot live = liveConfig_.currentServiceDNSProxyConfig();
  const std::string upstream = dnsProxyMatchUpstreamIP(*live.config);
  const PersistAfter persist{*this};
  MutexLock lock(stateMu());
  if (address != upstream && !cache_.holdsAddressLocked(address)) return false;
  // The application routing put it in place through the configured gateway.
  dnsProxyOwnedRoutes[address + "/32"] = normalizedGateway(*live.config);
  staleRoutes_.erase(address + "/32");
  staleCountChangedLocked();
  return true;
}

void DNSProxyRoutes::noteUpstreamRoute(const std::string& target, const std::string& gateway,
                                       const DNSRouteOutcome& outcome) {
  // Every matched query notes its route: made before the lock, swapped in under a lock of its
  // own and the old record freed after it, so the I/O threads share a section of a few moves.
  DNSUpstreamRouteStatus note{.target = target,
                              .gateway = gateway,
                              .result = std::string(dnsRouteResultWord(outcome.result)),
                              .error = outcome.error ? outcome.error->message() : std::string(),
                              .at = clock_.now()};
  std::lock_guard lock(upstreamRouteMu_);
  // `note` was declared before the lock, so it is destroyed after the release and takes the old
  // strings with it.
  std::swap(upstreamRoute_, note);
}

// Runs the checks from the setting outwards: a valid gateway address, one usable on this machine,
// one that answers, then the route itself. A wrong gateway is thus reported as a failure with its
// reason and not as merely unavailable. Each branch ends in the status note.
DNSRouteOutcome DNSProxyRoutes::ensureDNSProxyMatchUpstreamRouteWithGateway(bool gatewayAvailable,
                                                                            const VeskConfig& config) {
  const std::string gateway = normalizedGateway(config);
  const std::string upstream = dnsProxyMatchUpstreamIP(config);
  const std::string key = upstream + "/32";
  DNSRouteOutcome outcome;
  if (Status st = checkGatewayAddress(gateway); !st) {
    outcome = {DNSRouteResult::failed, st.error()};
  } else if (Status own =
                 checkGatewayOnThisMachine(gateway, {.lookup = hooks_.lookup, .ipv4Routes = {}, .vpnAdapter = {}});
             !own) {
    outcome = {DNSRouteResult::failed, own.error()};
  } else if (!gatewayAvailable) {
    log(sformat("DNS Proxy upstream route blocked: gateway %s is unavailable, target=%s", gateway, key));
    outcome = {DNSRouteResult::gatewayUnavailable, std::nullopt};
  } else {
    // The match DNS server may be one the unmatched names go to as well (8.8.8.8 from the
    // router): its route is the proxy's while it runs, and the stop takes it out.
    outcome = ensureActualDNSRoute(upstream, gateway);
    if (outcome.error || outcome.result != DNSRouteResult::added) settlePendingRoute(key);
    if (!outcome.error && outcome.result == DNSRouteResult::added) {
      // No name stands behind this route, so the address also serves as its domain in logs and
      // stale entries.
      outcome = ownOrTakeBack(upstream, upstream, gateway, config, std::move(outcome));
      if (!outcome.error) {
        log(sformat("DNS Proxy matched-query upstream route: %s via %s result=%s", key, gateway,
                    dnsRouteResultWord(outcome.result)));
      }
    }
  }
  noteUpstreamRoute(key, gateway, outcome);
  return outcome;
}

DNSRouteOutcome DNSProxyRoutes::ensureDNSProxyMatchUpstreamRoute(const VeskConfig& config) {
  const std::string gateway = normalizedGateway(config);
  // A gateway that is no address is refused before anything runs, the probe included.
  const bool available = checkGatewayAddress(gateway) &&
                         (!hooks_.gatewayAvailable || hooks_.gatewayAvailable(gateway, kDNSUpstreamGatewayProbeAge));
  return ensureDNSProxyMatchUpstreamRouteWithGateway(available, config);
}

std::optional<DNSRouteOutcome> DNSProxyRoutes::ensureDNSProxyMatchUpstreamRouteWithoutWaiting(
    const VeskConfig& config) {
  const std::string gateway = normalizedGateway(config);
  if (!checkGatewayAddress(gateway) || !hooks_.routeExe) return std::nullopt;
  if (hooks_.gatewayAvailable) {
    // A probe is configured but cannot be asked without waiting, so the blocking form has to
    // decide.
    if (!hooks_.gatewayAvailableWithoutWaiting) return std::nullopt;
    const std::optional<bool> available = hooks_.gatewayAvailableWithoutWaiting(gateway, kDNSUpstreamGatewayProbeAge);
    // Covers both an unknown result and a remembered "unavailable"; neither is turned into a
    // verdict here.
    if (available != true) return std::nullopt;
  }
  const std::string upstream = dnsProxyMatchUpstreamIP(config);
  auto outcome = liveDNSRouteMaintainer.ensureWithoutWaiting(hooks_.lookup, upstream, gateway);
  // Noted only when there is an outcome, so none leaves the last recorded status as it was.
  if (outcome) noteUpstreamRoute(upstream + "/32", gateway, *outcome);
  return outcome;
}

// Turns a route outcome into the error for the user, from the most specific cause to the most
// general; success means the query may go out.
Status DNSProxyRoutes::dnsProxyUpstreamReadinessError(const DNSRouteOutcome& outcome, const VeskConfig& config) const {
  // Asked before every attempt of a matched query: the texts are made only for a refusal.
  if (!outcome.error && dnsRouteInPlace(outcome.result)) return {};
  const std::string gateway = normalizedGateway(config);
  const std::string upstream = dnsProxyMatchUpstreamIP(config);
  if (outcome.error && outcome.result == DNSRouteResult::skipped) {
    // The setting itself names the machine's own network: only the user can mend it.
    return fail(outcome.error->wrapWithin(sformat("DNS совпадений «%s» не подходит", upstream),
                                          sformat("; нужен адрес DNS-сервера, доступного через VPN-шлюз, например %s; "
                                                  "локальный DNS не включён",
                                                  upstream == "8.8.8.8" ? "1.1.1.1" : "8.8.8.8")));
  }
  if (outcome.error) {
    return fail(
        outcome.error->wrap(sformat("не удалось направить DNS совпадений %s через VPN-шлюз %s", upstream, gateway)));
  }
  if (outcome.result == DNSRouteResult::gatewayUnavailable) {
    return fail(sformat("VPN-шлюз %s недоступен; локальный DNS не включён", gateway));
  }
  return fail(
      sformat("маршрут к DNS совпадений %s через VPN-шлюз %s не готов (результат: %s); локальный DNS не включён",
              upstream, gateway, dnsRouteResultWord(outcome.result)));
}

// Uses look-ups alone: the gateway is not probed, no route is added and the upstream status is not
// noted.
Status DNSProxyRoutes::settingsRefusal(const VeskConfig& config) {
  const std::string gateway = normalizedGateway(config);
  if (Status own = checkGatewayOnThisMachine(gateway, {.lookup = hooks_.lookup, .ipv4Routes = {}, .vpnAdapter = {}});
      !own) {
    return own;
  }
  const std::string upstream = dnsProxyMatchUpstreamIP(config);
  const auto seen = liveDNSRouteMaintainer.ensureWithoutWaiting(hooks_.lookup, upstream, gateway);
  // Only a skip with a reason speaks against the setting. No outcome, a route already standing or
  // another result lets the configuration through.
  if (!seen || seen->result != DNSRouteResult::skipped || !seen->error) return {};
  return dnsProxyUpstreamReadinessError(*seen, config);
}

std::size_t DNSProxyRoutes::currentDNSProxyRoutesCount() const {
  MutexLock lock(stateMu());
  return dnsProxyOwnedRoutes.size();
}

std::set<std::string> DNSProxyRoutes::ownedRoutes() const {
  MutexLock lock(stateMu());
  std::set<std::string> keys;
  for (const auto& [key, gateway] : dnsProxyOwnedRoutes) keys.insert(key);
  return keys;
}

bool DNSProxyRoutes::ownsRoute(const std::string& routeKey, const std::string& gateway) const {
  MutexLock lock(stateMu());
  auto owned = dnsProxyOwnedRoutes.find(routeKey);
  return owned != dnsProxyOwnedRoutes.end() && owned->second == gateway;
}

// Drops every ownership and retry without touching the routing table; the journal is rewritten to
// match when the function ends.
void DNSProxyRoutes::forgetOwnedRoutes() {
  // Called once the new configuration is installed, so this is the configuration to own by.
  const LiveConfigSnapshot live = liveConfig_.currentServiceDNSProxyConfig();
  const RoutingIdentity identity = routingIdentity(*live.config);
  const PersistAfter persist{*this};
  MutexLock lock(stateMu());
  dnsProxyOwnedRoutes.clear();
  staleRoutes_.clear();
  staleCountChangedLocked();
  // Stops removals and retries in flight from putting their keys back.
  ++ownershipEpoch_;
  // Stops additions in flight: own() refuses a configuration with another identity, and
  // ownOrTakeBack then removes the route.
  routingSinceForget_ = identity;
}

DNSUpstreamRouteStatus DNSProxyRoutes::currentDNSUpstreamRouteStatus() const {
  std::lock_guard lock(upstreamRouteMu_);
  return upstreamRoute_;
}

}  // namespace vk
