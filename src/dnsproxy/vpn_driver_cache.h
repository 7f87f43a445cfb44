// Driver verdicts per gateway, kept for the life of the process and reused within the age a
// caller allows (the service 10 minutes, the GUI's start and check tasks never).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "dnsproxy/vpn_driver_risk.h"

namespace vk {

inline constexpr std::chrono::minutes kServiceVPNDriverMaxAge{10};

struct vpnGatewayDriverRiskCacheEntry {
  VPNDriverRiskStatus Status;
  std::chrono::system_clock::time_point CheckedAt{};
};

class VPNDriverRiskInspector {
 public:
  using InspectFn = std::function<VPNDriverRiskStatus(const std::string& gateway)>;

  VPNDriverRiskInspector(InspectFn inspect, const Clock& clock = systemClock())
      : inspect_(std::move(inspect)), clock_(clock) {}

  // The entry of the gateway (trimmed, lower-cased) when younger than maxAge (never for a
  // maxAge of 0); else a fresh inspection, run outside the lock, which replaces the entry.
  // Failed inspections are kept like the others.
  VPNDriverRiskStatus inspectVPNGatewayDriverRiskCached(std::string_view gateway, std::chrono::nanoseconds maxAge);

 private:
  InspectFn inspect_;
  const Clock& clock_;
  std::mutex vpnDriverRiskCacheMu;
  std::map<std::string, vpnGatewayDriverRiskCacheEntry> vpnDriverRiskCache;
};

}  // namespace vk
