// The DNS proxy's status record as GET /dns-proxy/status sends it, shared by the service, which
// fills it, and the GUI, which reads it back.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/result.h"
#include "dnsproxy/dns_health.h"
#include "dnsproxy/dns_queue.h"
#include "dnsproxy/softether_protection.h"
#include "systemdns/dns_backup_recovery.h"
#include "systemdns/dns_ipv6_status.h"

namespace vk {

// How long a stop waits for a start under way to see it and undo what it made.
inline constexpr std::chrono::seconds kDNSProxyStopWaitsForStart{90};
// How long POST /dns-proxy/stop may take to answer: that wait, then the restores, whose
// commands may each run to their deadlines (80 s with one netsh that hangs).
inline constexpr std::chrono::seconds kDNSProxyStopAnswersWithin =
    kDNSProxyStopWaitsForStart + std::chrono::seconds(180);

struct ServiceDNSProxyStatus {
  DNSBackupRecoveryStatus BackupRecovery;
  bool OK = true;
  bool Enabled = false;
  bool Running = false;
  bool Starting = false;
  // The proxy's phase: "stopped", "starting", "serving", "kept_serving" (asked to stop, but the
  // Windows DNS could not be given back, so it answers on), "stopping"; empty from an older service.
  std::string State;
  std::string StartStage;
  std::string StartStartedAt;
  std::string Build;
  std::int64_t PID = 0;
  std::string Listen;
  std::string ListenMode;
  bool CompatibleMode = false;
  std::string CompatibilityText;
  std::string LastError;
  bool IPv6Required = false;
  bool IPv6Ready = false;
  bool IPv6AutoEnableAllowed = false;
  std::vector<DNSIPv6InterfaceStatus> IPv6Interfaces;  // left out when empty
  std::string Gateway;
  std::string MatchDNS;
  std::string OtherDNS;
  std::vector<std::string> SystemUpstreams;  // null on the wire when empty
  std::string SystemDNSSource;
  std::string ParallelLANs;  // left out when empty
  std::vector<DNSUpstreamHealth> UpstreamHealth;
  DNSQueueStatus ForwardQueue;
  std::uint64_t ConfigRevision = 0;
  std::string ConfigAppliedAt;
  std::string ConfigApplyReason;
  std::int64_t DomainRules = 0;
  std::int64_t CommonRules = 0;
  std::int64_t PersonalRules = 0;
  std::uint64_t QueryCount = 0;
  std::uint64_t MatchCount = 0;
  // From the last recovery check; false before the first.
  bool SystemDNSLocalhost = false;
  std::int64_t ManagedRoutes = 0;
  std::int64_t CachedDomains = 0;
  std::string CacheLastCheckedAt;
  bool PortConflict = false;
  std::int64_t PortConflictCount = 0;
  std::string PortConflictText;
  SoftEtherProtectionStatus SoftEtherProtection;
  std::string Message;
  bool operator==(const ServiceDNSProxyStatus&) const = default;
};

nlohmann::ordered_json serviceDNSProxyStatusJSON(const ServiceDNSProxyStatus& status);
// One value as the service writes it: unknown keys are ignored, keys match without regard to
// case, a missing or null key stays zero (so "ok" is false), a value of the wrong type fails
// naming its key.
Result<ServiceDNSProxyStatus> decodeServiceDNSProxyStatus(const nlohmann::ordered_json& value);

}  // namespace vk
