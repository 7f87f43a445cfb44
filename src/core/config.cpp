#include "core/config.h"

#include <algorithm>
#include <unordered_set>

#include "approuting/tracked_apps.h"
#include "base/ip_address.h"
#include "base/text.h"
#include "domainrules/domain_rules.h"
#include "domainrules/rule_lists.h"

namespace vk {

const std::vector<std::string>& defaultDomainSuffixes() {
  static const std::vector<std::string> suffixes = {
      "chatgpt.com", "ggpht.com", "googlevideo.com", "instagram.com", "openai.com", "youtube.com", "ytimg.com",
  };
  return suffixes;
}

VeskConfig defaultConfig() {
  VeskConfig c;
  c.Gateway = kDefaultGateway;
  c.MatchDNS = kDefaultMatchDNS;
  c.AppRouteTTLMinutes = kDefaultAppRouteTTLMinutes;
  c.DomainSuffixes = defaultDomainSuffixes();
  return c;
}

namespace {

// The matched-name server is handed to route.exe and compared as text with answer addresses,
// so an IPv4-mapped IPv6 spelling is brought to its dotted form.
std::string normalizeMatchDNS(std::string_view text) {
  const std::string_view trimmed = trimSpace(text);
  if (auto ip = parseIPv4OrMapped(trimmed)) return formatIPv4(*ip);
  return kDefaultMatchDNS;
}

}  // namespace

std::string normalizedGateway(const VeskConfig& config) {
  const std::string_view gateway = trimSpace(config.Gateway);
  return gateway.empty() ? std::string(kDefaultGateway) : std::string(gateway);
}

VeskConfig normalizeConfigValues(VeskConfig config) {
  config.Gateway = normalizedGateway(config);
  config.MatchDNS = normalizeMatchDNS(config.MatchDNS);
  config.OtherDNS.clear();
  config.DomainSuffixes = splitLines(join(config.DomainSuffixes, "\r\n"));
  for (std::string& rule : config.DomainSuffixes) rule = toLower(rule);
  config.CommonDomainSuffixes = normalizeDomainRuleList(config.CommonDomainSuffixes);
  config.PersonalDomainSuffixes = normalizeDomainRuleList(config.PersonalDomainSuffixes);
  config.TrackedApps = normalizeTrackedApps(config.TrackedApps);
  if (config.AppRouteTTLMinutes < 1) config.AppRouteTTLMinutes = kDefaultAppRouteTTLMinutes;
  if (config.AppRouteTTLMinutes > kMaxAppRouteTTLMinutes) config.AppRouteTTLMinutes = kMaxAppRouteTTLMinutes;
  return config;
}

}  // namespace vk
