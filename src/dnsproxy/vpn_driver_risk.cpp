/*
 * Judges a described driver from the strings already in its status and builds the Russian text
 * that goes with the verdict. classifyVPNDriverRisk takes the file name from the path and, if it
 * is the bad one, compares the digit runs of the file version with the known bad version. The
 * functions keep no state between calls.
 */
#include "dnsproxy/vpn_driver_risk.h"

#include <charconv>

#include "approuting/windows_path.h"
#include "base/format.h"
#include "base/text.h"

namespace vk {

std::vector<std::int64_t> numericVersionParts(std::string_view version) {
  version = trimSpace(version);
  std::vector<std::int64_t> parts;
  std::size_t i = 0;
  while (i < version.size()) {
    if (version[i] < '0' || version[i] > '9') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < version.size() && version[end] >= '0' && version[end] <= '9') ++end;
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(version.data() + i, version.data() + end, value);
    // A run too large for 64 bits makes from_chars report an error; it is dropped and later parts
    // move up, so "v1.99999999999999999999.3" gives {1, 3}.
    if (ec == std::errc() && ptr == version.data() + end) parts.push_back(value);
    i = end;
  }
  return parts;
}

int compareNumericVersions(std::string_view a, std::string_view b) {
  const std::vector<std::int64_t> pa = numericVersionParts(a), pb = numericVersionParts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::int64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::string vpnDriverFileName(const VPNDriverRiskStatus& status) { return winpath::base(trimSpace(status.Path)); }

VPNDriverRiskStatus classifyVPNDriverRisk(VPNDriverRiskStatus s) {
  s.Detected = !trimSpace(s.Path).empty() || !trimSpace(s.ServiceName).empty();
  const bool badFile = !trimSpace(s.Path).empty() && equalFold(vpnDriverFileName(s), kRiskyVPNDriverFile);
  // A version without digits has to be ruled out first: its empty list would compare as all zeros,
  // below the bad version, and an unknown version would be called risky.
  if (badFile && !numericVersionParts(s.FileVersion).empty() &&
      compareNumericVersions(s.FileVersion, kRiskyVPNDriverVersion) <= 0) {
    s.Risky = true;
    s.RiskReason = std::string(kRiskyVPNDriverReason);
  }
  return s;
}

std::string_view trimBraces(std::string_view s) {
  while (!s.empty() && (s.front() == '{' || s.front() == '}')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '{' || s.back() == '}')) s.remove_suffix(1);
  return s;
}

std::string textOrUnset(std::string_view text) {
  text = trimSpace(text);
  return text.empty() ? std::string("не задан") : std::string(text);
}

std::string vpnDriverInterfaceText(const VPNDriverRiskStatus& s) {
  return formatArgs("; шлюз %s обслуживается интерфейсом %s (индекс %d)",
                    {s.Gateway, textOrUnset(s.GatewayInterfaceAlias), s.GatewayInterfaceIndex});
}

}  // namespace vk
