/*
 * Holds the configuration in force and hands it out as consistent snapshots. An installation
 * normalizes its input, swaps the pointer and moves the revision under the exclusive lock, then
 * runs the effects with the lock released. Readers take the shared lock, and the first one
 * installs the configuration from file. Revision 0 means that nothing has been installed yet.
 */
#include "core/live_config.h"

#include <mutex>

#include "base/text.h"
#include "core/config_files.h"
#include "core/service_log.h"
#include "grammar/rule_lists.h"

namespace vk {

// Both sides are normalized first, so two spellings that normalize alike do not count as a change.
bool dnsProxyConfigEqual(const VeskConfig& a, const VeskConfig& b) {
  const VeskConfig x = normalizeConfigValues(a), y = normalizeConfigValues(b);
  return x.Gateway == y.Gateway && x.MatchDNS == y.MatchDNS &&
         equalDomainRuleSlices(x.DomainSuffixes, y.DomainSuffixes) &&
         equalDomainRuleSlices(x.CommonDomainSuffixes, y.CommonDomainSuffixes) &&
         equalDomainRuleSlices(x.PersonalDomainSuffixes, y.PersonalDomainSuffixes);
}

LiveConfigApplyResult ActiveDNSProxyConfig::applyServiceDNSProxyConfig(const std::string& reason,
                                                                       const VeskConfig& config) {
  VeskConfig normalized = normalizeConfigValues(config);
  const auto now = clock_.now();
  bool gatewayChanged = false, changed = false;
  LiveConfigApplyResult result;
  {
    std::unique_lock lock(activeDNSProxyConfigMu);
    // Before the first installation config_ holds only defaults, so a differing gateway then is no
    // change and forgets no routes.
    gatewayChanged = dnsProxyConfigRevision_ != 0 &&
                     (normalized.Gateway != config_->Gateway || normalized.MatchDNS != config_->MatchDNS);
    changed = dnsProxyConfigRevision_ == 0 || !dnsProxyConfigEqual(*config_, normalized);
    config_ = std::make_shared<const VeskConfig>(normalized);
    if (changed) {
      ++dnsProxyConfigRevision_;
      appliedAt_ = now;
      reason_ = std::string(trimSpace(reason));
    }
    // Signalled even when the revision stays, because the configuration object was replaced all
    // the same.
    threadCopies_.changed();
    result.revision = dnsProxyConfigRevision_;
    result.appliedAt = appliedAt_;
  }
  result.changed = changed;

  // The effects run outside the lock because they may read or install the configuration
  // themselves, and the mutex is not recursive. A gateway change also sets changed, but its effect
  // already makes the cached domains due, so the second branch is skipped.
  if (gatewayChanged) {
    if (effects_.forgetOwnedRoutesAndRecheck) effects_.forgetOwnedRoutesAndRecheck(now);
  } else if (changed) {
    if (effects_.recheckCachedDomains) effects_.recheckCachedDomains(now);
  }
  if (changed) {
    const std::string line = sformat(
        "DNS Proxy config applied: revision=%d reason=%s rules=%d gateway=%s match_dns=%s other_dns=original-system",
        result.revision, reason, normalized.DomainSuffixes.size(), normalized.Gateway, normalized.MatchDNS);
    if (effects_.log) {
      effects_.log(line);
    } else {
      serviceLogf("%s", line);
    }
    if (effects_.proxyRunning && effects_.proxyRunning() && effects_.prewarmDNSDomainRules) {
      effects_.prewarmDNSDomainRules("config_update");
    }
  }
  // Moved out last, since the log line above still reads it.
  result.config = std::move(normalized);
  return result;
}

LiveConfigSnapshot ActiveDNSProxyConfig::currentServiceDNSProxyConfig() {
  // Revision, time, reason and configuration in one section: an installer running in between
  // must not pair one installation's revision with another's rules.
  auto read = [this] {
    // Built with its members given, so the default configuration is never made only to be
    // replaced: this runs once per DNS query.
    std::shared_lock lock(activeDNSProxyConfigMu);
    return LiveConfigSnapshot{
        .config = config_, .revision = dnsProxyConfigRevision_, .appliedAt = appliedAt_, .reason = reason_};
  };
  LiveConfigSnapshot snap = read();
  if (snap.revision != 0) return snap;
  (void)applyServiceDNSProxyConfig("runtime_init", loadServiceConfig());
  // Read again instead of using the result of the call above: another installation may have
  // followed it, and the snapshot must describe the latest one whole.
  return read();
}

std::shared_ptr<const LiveConfigSnapshot> ActiveDNSProxyConfig::threadServiceDNSProxyConfig() {
  return threadCopies_.read([this] { return currentServiceDNSProxyConfig(); });
}

}  // namespace vk
