#include "core/live_config.h"

#include <mutex>

#include "base/text.h"
#include "core/config_files.h"
#include "core/service_log.h"
#include "domainrules/rule_lists.h"

namespace vk {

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
    gatewayChanged = dnsProxyConfigRevision_ != 0 &&
                     (normalized.Gateway != config_->Gateway || normalized.MatchDNS != config_->MatchDNS);
    changed = dnsProxyConfigRevision_ == 0 || !dnsProxyConfigEqual(*config_, normalized);
    config_ = std::make_shared<const VeskConfig>(normalized);
    if (changed) {
      ++dnsProxyConfigRevision_;
      appliedAt_ = now;
      reason_ = std::string(trimSpace(reason));
    }
    result.revision = dnsProxyConfigRevision_;
    result.appliedAt = appliedAt_;
  }
  result.changed = changed;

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
  result.config = std::move(normalized);
  return result;
}

LiveConfigSnapshot ActiveDNSProxyConfig::currentServiceDNSProxyConfig() {
  LiveConfigSnapshot snap;
  std::shared_ptr<const VeskConfig> live;
  {
    std::shared_lock lock(activeDNSProxyConfigMu);
    snap.revision = dnsProxyConfigRevision_;
    snap.appliedAt = appliedAt_;
    snap.reason = reason_;
    live = config_;
  }
  if (snap.revision != 0) snap.config = std::move(live);
  if (snap.revision == 0) {
    LiveConfigApplyResult installed = applyServiceDNSProxyConfig("runtime_init", loadServiceConfig());
    snap.revision = installed.revision;
    snap.appliedAt = installed.appliedAt;
    std::shared_lock lock(activeDNSProxyConfigMu);
    snap.config = config_;
    snap.reason = reason_;
  }
  return snap;
}

}  // namespace vk
