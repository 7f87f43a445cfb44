// The protective mode for the crash-prone VPN driver: the proxy's DNS work is throttled
// (riskyDriverMode) and the VPN client's service process gets a larger working set, as a hard
// minimum where Windows allows it, so the driver's pinning of user memory fails less often.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/result.h"
#include "core/config.h"
#include "dnsproxy/vpn_driver_cache.h"
#include "platform/working_set.h"

namespace vk {

inline constexpr const char* kSoftEtherServiceName = "SEVPNCLIENT";
inline constexpr std::uint64_t kSoftEtherMinimumWorkingSet = 33554432;   // 32 MiB
inline constexpr std::uint64_t kSoftEtherMaximumWorkingSet = 268435456;  // 256 MiB
inline constexpr std::chrono::seconds kSoftEtherProtectionReuse{10};
inline constexpr int kDNSConcurrencyProtected = 4;
inline constexpr int kDNSConcurrencyNormal = 32;

struct SoftEtherProtectionStatus {
  bool Required = false;
  bool Active = false;
  std::string DriverVersion;
  std::string ServiceName;
  std::uint32_t ProcessID = 0;
  std::uint64_t MinimumWorkingSet = 0;
  std::uint64_t MaximumWorkingSet = 0;
  bool HardMinimum = false;
  int DNSConcurrencyLimit = 0;
  std::string CheckedAt;
  std::string Message;
  std::string Error;
  bool operator==(const SoftEtherProtectionStatus&) const = default;
};

// The limits to ask for: the current minimum but at least 32 MiB; the current maximum but at
// least 256 MiB and never below that minimum.
platform::WorkingSetSize softEtherWorkingSetRequest(const platform::WorkingSetSize& current);

// The process id of the running client service: "служба SEVPNCLIENT не запущена" when it has
// none.
Result<std::uint32_t> querySoftEtherServicePID();
Result<platform::WorkingSetSize> getProcessWorkingSetSize(platform::QuotaProcess& process);
Status setProcessWorkingSetSize(platform::QuotaProcess& process, std::uint64_t minimum, std::uint64_t maximum,
                                std::uint32_t flags);

class SoftEtherProtection {
 public:
  SoftEtherProtection(VPNDriverRiskInspector& inspector, std::atomic<int>& riskyDriverMode,
                      const Clock& clock = systemClock())
      : inspector_(inspector), riskyDriverMode_(riskyDriverMode), clock_(clock) {}

  // Decides the mode, applies the working set and records the outcome. Without force, an
  // active record for the same process younger than 10 s is returned as it is. Every failure
  // is both recorded and returned.
  std::pair<SoftEtherProtectionStatus, Status> ensureSoftEtherProtection(bool force, const VeskConfig& config);
  SoftEtherProtectionStatus currentSoftEtherProtectionStatus() const;
  SoftEtherProtectionStatus storeSoftEtherProtectionStatus(std::chrono::system_clock::time_point checkedAt,
                                                           SoftEtherProtectionStatus status);

 private:
  VPNDriverRiskInspector& inspector_;
  std::atomic<int>& riskyDriverMode_;
  const Clock& clock_;
  std::mutex softEtherProtectionMu;
  mutable std::mutex softEtherProtectionLastMu;
  SoftEtherProtectionStatus softEtherProtectionLast;
  std::chrono::system_clock::time_point softEtherProtectionLastAt{};
};

}  // namespace vk
