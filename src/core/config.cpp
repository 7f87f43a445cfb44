#include "core/config.h"

#include <algorithm>
#include <unordered_set>

#include "approuting/tracked_apps.h"
#include "core/base/ip_address.h"
#include "core/base/text.h"
#include "domainrules/domain_rules.h"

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

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::unordered_set<std::string> seenLower;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    // CR LF became LF: the CR ends up at the end of the piece, and trimming removes it too.
    const std::string_view trimmed = trimSpace(piece);
    if (!trimmed.empty() && seenLower.insert(toLower(trimmed)).second) lines.emplace_back(trimmed);
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool equalDomainRuleSlices(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!equalFold(a[i], b[i])) return false;
  }
  return true;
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
