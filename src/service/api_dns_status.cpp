/*
 * Assembles the DNS proxy's status record from the live configuration, the run state, the optional
 * sources and the probes. The run state is copied once per snapshot, and the running flag, the
 * phase name, the listen address and the message are all derived from that copy, so they cannot
 * contradict each other. The inspect flag decides whether port conflicts are looked up and which
 * probe answers for the system DNS. The conflict rule is shared with the lighter query, so both
 * give the same answer for the same run state. A missing source or probe leaves a zero value and
 * is not an error.
 */
#include "service/api_dns_status.h"

#include <tuple>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "base/time_format.h"
#include "core/build_info.h"
#include "core/live_config.h"
#include "dnsproxy/dns_domain_cache.h"
#include "dnsproxy/dns_events.h"
#include "dnsproxy/dns_proxy_routes.h"
#include "dnsproxy/proxy_state.h"
#include "dnsproxy/softether_protection_json.h"
#include "platform/session.h"
#include "systemdns/dns_ipv6_status_json.h"
#include "systemdns/dns_upstreams.h"

namespace vk {
namespace {

std::string listenText(const std::string& address) {
  if (address.empty()) return "";
  if (address.find(':') != std::string::npos) return "[" + address + "]:53";
  return address + ":53";
}

// Calling an empty std::function throws, so an unset probe yields T{} here: false, "" or a record
// with its defaults.
template <class T>
T ask(const std::function<T()>& probe) {
  return probe ? probe() : T{};
}

// A running proxy with a known address asks only about that address. Otherwise the whole port is
// looked up only if the last start failed as blocked, so a plainly stopped proxy costs no lookup.
std::vector<DNSPortBinding> portConflictsOf(const DNSProxyStatusProbes& probes, bool running,
                                            const DNSProxyRuntimeRecord& runtime) {
  if (running && !runtime.listenAddress.empty()) {
    return probes.portConflictsForAddress ? probes.portConflictsForAddress(runtime.listenAddress)
                                          : std::vector<DNSPortBinding>{};
  }
  if (runtime.startFailure == DNSProxyStartFailure::blocked) return ask(probes.portConflicts);
  return {};
}

std::string portConflictText(const std::vector<DNSPortBinding>& bindings) {
  std::string text;
  for (const DNSPortBinding& b : bindings) {
    if (!text.empty()) text += ", ";
    text += sformat("%s PID=%d", listenText(b.Address), b.PID);
  }
  return text;
}

// Flag, count and text come from one list, so they agree even when the port's owners change
// between two calls.
DNSPortConflictStatus portConflictStatusOf(const DNSProxyStatusProbes* probes, bool running,
                                           const DNSProxyRuntimeRecord& runtime) {
  static const DNSProxyStatusProbes noProbes;
  const std::vector<DNSPortBinding> conflicts = portConflictsOf(probes ? *probes : noProbes, running, runtime);
  return {.PortConflict = !conflicts.empty(),
          .PortConflictCount = static_cast<std::int64_t>(conflicts.size()),
          .PortConflictText = portConflictText(conflicts)};
}

}  // namespace

DNSPortConflictStatus currentDNSPortConflicts(const DNSProxyRunState& runState, const DNSProxyStatusProbes* probes) {
  const DNSProxyRuntimeRecord runtime = runState.snapshot();
  return portConflictStatusOf(probes, runState.running(), runtime);
}

// The default time point means "never"; without this test it would be shown as a date in 1970.
std::string formatAPITime(std::chrono::system_clock::time_point tp) {
  if (tp == std::chrono::system_clock::time_point{}) return "";
  return formatRFC3339UTC(tp);
}

std::vector<DNSUpstreamHealth> currentDNSUpstreamHealth(const dnsHealthTracker& health,
                                                        const SystemDNSUpstreams& upstreams, const VeskConfig& config,
                                                        std::chrono::system_clock::time_point now) {
  std::vector<std::string> servers{dnsProxyMatchUpstreamIP(config)};
  const std::vector<std::string> system = upstreams.currentSystemDNSUpstreams().first;
  servers.insert(servers.end(), system.begin(), system.end());
  return health.snapshot(servers, now);
}

ServiceDNSProxyStatus currentDNSProxyStatusSnapshot(const DNSProxyStatusSources& src, bool inspect,
                                                    std::optional<bool> systemDNSLocalhost) {
  static const DNSProxyStatusProbes noProbes;
  const DNSProxyStatusProbes& probes = src.probes ? *src.probes : noProbes;
  const LiveConfigSnapshot live = src.liveConfig.currentServiceDNSProxyConfig();
  std::size_t cachedDomains = 0;
  std::chrono::system_clock::time_point cacheTouchedAt{};
  if (src.cache) std::tie(cachedDomains, cacheTouchedAt) = src.cache->currentDNSDomainCacheStatus();
  const DNSProxyRuntimeSnapshot runtime = src.runState.snapshot();
  // Both from the one phase of the snapshot.
  const bool running = dnsProxyPhaseRunning(runtime.phase);
  const bool starting = dnsProxyPhaseStarting(runtime.phase);

  ServiceDNSProxyStatus s;
  // Without inspect the three conflict fields keep their defaults, which means "not looked up" and
  // not "no conflict".
  if (inspect) {
    DNSPortConflictStatus conflicts = portConflictStatusOf(&probes, running, runtime);
    s.PortConflict = conflicts.PortConflict;
    s.PortConflictCount = conflicts.PortConflictCount;
    s.PortConflictText = std::move(conflicts.PortConflictText);
  }
  // Tests whether a value was given, not what it is: a given false also wins over the probes.
  if (systemDNSLocalhost) {
    s.SystemDNSLocalhost = *systemDNSLocalhost;
  } else {
    s.SystemDNSLocalhost = ask(inspect ? probes.systemDNSLocalhost : probes.lastRecoverySystemDNSLocalhost);
  }
  s.OK = true;
  s.Build = std::string(buildLabel);
  s.Enabled = live.config->DNSProxyEnabled;
  s.Running = running;
  s.Starting = starting;
  s.State = std::string(dnsProxyPhaseName(runtime.phase));
  s.StartStage = runtime.startStage;
  // The record keeps the start time after the start has ended, so the phase decides whether it is
  // shown.
  if (starting && runtime.startStartedAt) s.StartStartedAt = formatRFC3339UTC(*runtime.startStartedAt);
  s.Listen = listenText(runtime.listenAddress);
  s.ListenMode = std::string(dnsProxyListenModeText(runtime));
  s.CompatibleMode = runtime.listenMode == DNSProxyListenMode::ipv6Compatible;
  s.CompatibilityText = runtime.compatibilityText;
  s.LastError = runtime.lastError;
  s.IPv6Required = runtime.ipv6Required;
  s.IPv6Ready = runtime.ipv6Support.Ready;
  s.IPv6Interfaces = runtime.ipv6Support.Interfaces;
  // An error outranks a start under way. An error of white space alone does not count for the
  // message, though LastError still carries it unchanged.
  if (!trimSpace(runtime.lastError).empty()) {
    s.Message = runtime.lastError;
  } else if (starting) {
    const std::string_view stage = trimSpace(runtime.startStage);
    s.Message = "Запуск DNS-прокси: " + (stage.empty() ? std::string("не задан") : std::string(stage));
  } else {
    s.Message = "dns proxy runtime status";
  }

  s.Gateway = live.config->Gateway;
  s.MatchDNS = live.config->MatchDNS;
  auto [system, alias] = src.upstreams.currentSystemDNSUpstreams();
  // The joined text must be built before the list is moved into the record, or it would come out
  // empty.
  s.OtherDNS = join(system, ", ");
  s.SystemDNSSource = alias;
  s.SystemUpstreams = std::move(system);
  s.BackupRecovery = ask(probes.backupRecovery);
  s.PID = static_cast<std::int64_t>(platform::currentProcessId());
  s.IPv6AutoEnableAllowed = ask(probes.ipv6AutoEnableAllowed);
  s.ParallelLANs = ask(probes.parallelLANs);
  s.UpstreamHealth = currentDNSUpstreamHealth(src.health, src.upstreams, *live.config, src.clock.now());
  if (src.queue) s.ForwardQueue = src.queue->snapshot();
  s.ConfigRevision = live.revision;
  s.ConfigAppliedAt = formatAPITime(live.appliedAt);
  s.ConfigApplyReason = std::string(trimSpace(live.reason));
  s.DomainRules = static_cast<std::int64_t>(live.config->DomainSuffixes.size());
  s.CommonRules = static_cast<std::int64_t>(live.config->CommonDomainSuffixes.size());
  s.PersonalRules = static_cast<std::int64_t>(live.config->PersonalDomainSuffixes.size());
  s.QueryCount = src.events.dnsProxyQueryCount();
  s.MatchCount = src.events.dnsProxyMatchCount();
  if (src.routes) s.ManagedRoutes = static_cast<std::int64_t>(src.routes->currentDNSProxyRoutesCount());
  s.SoftEtherProtection = ask(probes.softEtherProtection);
  s.CachedDomains = static_cast<std::int64_t>(cachedDomains);
  s.CacheLastCheckedAt = formatAPITime(cacheTouchedAt);
  return s;
}

}  // namespace vk
