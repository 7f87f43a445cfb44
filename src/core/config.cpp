/*
 * Supplies the default configuration, checks the addresses people enter and brings a record to its
 * canonical form. There are two paths: the check functions return an error for the user and change
 * nothing, while the normalising ones replace a bad match DNS server or lifetime without reporting
 * it. Both judge the DNS server through nonHostAddressReason, so what the check accepts,
 * normalisation keeps.
 */
#include "core/config.h"

#include <algorithm>
#include <unordered_set>

#include "base/format.h"
#include "base/ip_address.h"
#include "base/text.h"
#include "grammar/domain_rule_lines.h"
#include "grammar/domain_rules.h"
#include "grammar/rule_lists.h"
#include "grammar/tracked_apps.h"
#include "platform/own_loopback.h"

namespace vk {

const std::vector<std::string>& defaultDomainSuffixes() {
  static const std::vector<std::string> suffixes = {
      "chatgpt.com", "ggpht.com", "googlevideo.com", "instagram.com", "openai.com", "youtube.com", "ytimg.com",
  };
  return suffixes;
}

// The switches stay off and the common and personal lists empty, from the member initialisers;
// only the effective list is filled.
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
  if (auto ip = parseIPv4OrMapped(trimmed); ip && isUsableMatchDNSAddress(*ip)) return formatIPv4(*ip);
  return kDefaultMatchDNS;
}

}  // namespace

std::string nonHostAddressReason(const IPv4Bytes& ip) {
  if (ip[0] == 0) return "это нулевой адрес";
  // Loopback is refused only when the platform reports the address as this machine's own, so the
  // 127 prefix alone does not decide.
  if (ip[0] == 127 && platform::isOwnLoopbackIPv4(ip)) return "это адрес самого компьютера";
  if (ip[0] >= 224 && ip[0] <= 239) return "это групповой адрес";
  // Needs its own test because 255 lies outside the multicast range of 224 to 239.
  if (ip == IPv4Bytes{255, 255, 255, 255}) return "это широковещательный адрес";
  return {};
}

bool isUsableMatchDNSAddress(const IPv4Bytes& ip) { return nonHostAddressReason(ip).empty(); }

// Blank text passes, since normalisation turns it into the default.
Status checkMatchDNSText(std::string_view text) {
  const std::string_view trimmed = trimSpace(text);
  if (trimmed.empty()) return {};
  const auto ip = parseIPv4OrMapped(trimmed);
  if (!ip) {
    return fail(sformat("DNS совпадений «%s» не принят: нужен IPv4-адрес DNS-сервера, например 8.8.8.8", trimmed));
  }
  if (!isUsableMatchDNSAddress(*ip)) {
    return fail(
        sformat("DNS совпадений «%s» не принят: %s, а нужен адрес DNS-сервера, доступного через VPN-шлюз, "
                "например 8.8.8.8",
                trimmed, nonHostAddressReason(*ip)));
  }
  return {};
}

Status checkConfigAddresses(const VeskConfig& config) {
  const std::string_view gateway = trimSpace(config.Gateway);
  // Stricter than the DNS check: parseIPv4 is used here, without the IPv4-mapped form. The gateway
  // is tested first, so when both fields are wrong only its error is returned.
  if (!gateway.empty() && !parseIPv4(gateway)) {
    return fail(sformat("Шлюз VPN «%s» не принят: нужен IPv4-адрес шлюза, например 192.168.101.1", gateway));
  }
  return checkMatchDNSText(config.MatchDNS);
}

std::string normalizedMatchDNS(const VeskConfig& config) { return normalizeMatchDNS(config.MatchDNS); }

// Only a blank gateway is replaced; other text is kept, trimmed, without a check of its form.
std::string normalizedGateway(const VeskConfig& config) {
  const std::string_view gateway = trimSpace(config.Gateway);
  return gateway.empty() ? std::string(kDefaultGateway) : std::string(gateway);
}

VeskConfig normalizeConfigValues(VeskConfig config) {
  config.Gateway = normalizedGateway(config);
  config.MatchDNS = normalizeMatchDNS(config.MatchDNS);
  config.OtherDNS.clear();
  config.DomainSuffixes = normalizeDomainRuleLines(config.DomainSuffixes);
  config.CommonDomainSuffixes = normalizeDomainRuleList(config.CommonDomainSuffixes);
  config.PersonalDomainSuffixes = normalizeDomainRuleList(config.PersonalDomainSuffixes);
  config.TrackedApps = normalizeTrackedApps(config.TrackedApps);
  // A lifetime below 1 gives the default, not the minimum: 0 becomes 60, while 5000 is cut to
  // 1440.
  if (config.AppRouteTTLMinutes < 1) config.AppRouteTTLMinutes = kDefaultAppRouteTTLMinutes;
  if (config.AppRouteTTLMinutes > kMaxAppRouteTTLMinutes) config.AppRouteTTLMinutes = kMaxAppRouteTTLMinutes;
  return config;
}

}  // namespace vk
