#include "dnsproxy/dns_match.h"

#include "base/ascii.h"
#include "base/ip_address.h"
#include "base/text.h"

namespace vk {
namespace {

bool isASCIIText(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string_view dropTrailingDot(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

std::string normalizeName(std::string_view s) {
  std::string out = toLower(trimSpace(s));
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// The name as rules meet it: trimmed, lower case, no trailing dot. A name read from a query is
// that already, apart from the dot, so it is used in place; `storage` holds any other form.
std::string_view normalizedName(std::string_view s, std::string& storage) {
  const std::string_view trimmed = trimSpace(s);
  bool plain = isASCIIText(trimmed);
  for (std::size_t i = 0; plain && i < trimmed.size(); ++i) plain = !(trimmed[i] >= 'A' && trimmed[i] <= 'Z');
  if (plain) return dropTrailingDot(trimmed);
  storage = normalizeName(trimmed);
  return storage;
}

// name (normalised) equals rule or ends with "." + rule; rule is compared as lower case.
template <class Eq>
bool fallsUnder(std::string_view name, std::string_view rule, Eq eq) {
  if (rule.size() > name.size()) return false;
  const std::size_t at = name.size() - rule.size();
  if (at != 0 && name[at - 1] != '.') return false;
  for (std::size_t i = 0; i < rule.size(); ++i) {
    if (!eq(name[at + i], rule[i])) return false;
  }
  return true;
}

}  // namespace

std::string longestMatchingDomainRule(std::string_view name, const std::vector<std::string>& rules) {
  std::string storage;
  const std::string_view n = normalizedName(name, storage);
  std::string best;
  for (const std::string& raw : rules) {
    const std::string_view trimmed = trimSpace(raw);
    // Most rules are ASCII: compare them in place instead of building their normal form.
    if (isASCIIText(trimmed)) {
      const std::string_view r = dropTrailingDot(trimmed);
      if (r.empty() || r.size() <= best.size()) continue;
      if (!fallsUnder(n, r, [](char a, char b) { return a == asciiLower(b); })) continue;
      best.assign(r);
      for (char& c : best) c = asciiLower(c);
      continue;
    }
    const std::string r = normalizeName(trimmed);
    if (r.empty() || r.size() <= best.size()) continue;
    if (fallsUnder(n, r, [](char a, char b) { return a == b; })) best = r;
  }
  return best;
}

DNSProxyMatch dnsProxyMatch(std::string_view name, const VeskConfig& config) {
  DNSProxyMatch m;
  std::string effective = longestMatchingDomainRule(name, config.DomainSuffixes);
  if (effective.empty()) return m;
  std::string common = longestMatchingDomainRule(name, config.CommonDomainSuffixes);
  std::string personal = longestMatchingDomainRule(name, config.PersonalDomainSuffixes);
  m.matched = true;
  if (!common.empty() && !personal.empty()) {
    m.source = "common_personal";
  } else if (!common.empty()) {
    m.source = "common";
  } else if (!personal.empty()) {
    m.source = "personal";
  } else {
    m.source = "effective";
  }
  // Longest wins; ties go to the earlier layer.
  m.rule = std::move(effective);
  if (common.size() > m.rule.size()) m.rule = std::move(common);
  if (personal.size() > m.rule.size()) m.rule = std::move(personal);
  return m;
}

}  // namespace vk
