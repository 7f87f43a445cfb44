/*
 * Answers from earlier verdicts where their age allows, and inspects otherwise.
 */
#include "dnsproxy/vpn_driver_cache.h"

#include "base/text.h"

namespace vk {

VPNDriverRiskStatus VPNDriverRiskInspector::inspectVPNGatewayDriverRiskCached(std::string_view gateway,
                                                                              std::chrono::nanoseconds maxAge) {
  const std::string key = toLower(trimSpace(gateway));
  // Taken before the inspection, so an entry's age counts from its start.
  const auto now = clock_.now();
  {
    std::lock_guard lock(vpnDriverRiskCacheMu);
    auto it = vpnDriverRiskCache.find(key);
    if (it != vpnDriverRiskCache.end() && maxAge > std::chrono::nanoseconds::zero() &&
        now - it->second.CheckedAt < maxAge) {
      return it->second.Status;
    }
  }
  // Without the lock, two callers may inspect one gateway at once; the later to finish leaves its
  // entry.
  VPNDriverRiskStatus status = inspect_(std::string(gateway));
  std::lock_guard lock(vpnDriverRiskCacheMu);
  vpnDriverRiskCache[key] = vpnGatewayDriverRiskCacheEntry{status, now};
  return status;
}

}  // namespace vk
