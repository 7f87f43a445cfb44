// The DNS proxy's status as the service can tell it from memory alone: the run state, the
// configuration in force, the upstream servers with their health, and the counters. The
// configuration hand-over answers with it.
//
// A partial record: the inspections and components that are not part of this build yet (the
// DNS backup verdict, TCP/IPv6 inspection, VPN client protection) have no keys here. The keys
// it has keep the order and meaning of the full record; the port-53 keys hold what the fast
// snapshot always reports (no look-up, no conflict).
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/config.h"
#include "dnsproxy/dns_health.h"
#include "dnsproxy/dns_queue.h"

namespace vk {

class ActiveDNSProxyConfig;
class DNSProxyEventLog;
class DNSProxyRunState;
class SystemDNSUpstreams;
class DNSDomainCache;
class DNSProxyRoutes;

struct ServiceDNSProxyStatus {
  bool OK = true;
  bool Enabled = false;
  bool Running = false;
  bool Starting = false;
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
  std::string Gateway;
  std::string MatchDNS;
  std::string OtherDNS;
  std::vector<std::string> SystemUpstreams;  // null on the wire when empty
  std::string SystemDNSSource;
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
  std::string Message;
};

struct DNSProxyStatusSources {
  ActiveDNSProxyConfig& liveConfig;
  DNSProxyRunState& runState;
  const DNSProxyEventLog& events;
  const dnsHealthTracker& health;
  const SystemDNSUpstreams& upstreams;
  const Clock& clock;
  const DNSProxyRoutes* routes = nullptr;   // null: nothing owned
  const DNSDomainCache* cache = nullptr;    // null: nothing cached
  const dnsPriorityQueue* queue = nullptr;  // null: nothing admitted
};

// The fast snapshot: memory and small locks only.
ServiceDNSProxyStatus currentDNSProxyStatusSnapshot(const DNSProxyStatusSources& sources);
nlohmann::ordered_json serviceDNSProxyStatusJSON(const ServiceDNSProxyStatus& status);

// Health rows of the match DNS server, then of the remembered system servers.
std::vector<DNSUpstreamHealth> currentDNSUpstreamHealth(const dnsHealthTracker& health,
                                                        const SystemDNSUpstreams& upstreams, const VeskConfig& config,
                                                        std::chrono::system_clock::time_point now);

// RFC 3339 in UTC with whole seconds; "" for the zero time.
std::string formatAPITime(std::chrono::system_clock::time_point tp);

}  // namespace vk
