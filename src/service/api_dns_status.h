// The DNS proxy's one status record: the run state and start stage, where and how it listens,
// the TCP/IPv6 readiness, the configuration in force, the upstream servers with their health,
// the counters, port-53 conflicts, the VPN client protection and the DNS backup verdict.
//
// The fast snapshot reads memory and remembered results only (the GUI polls it during a start);
// the full one also reads the Windows DNS settings and the UDP port-53 owners.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/config.h"
#include "dnsproxy/dns_health.h"
#include "dnsproxy/dns_proxy_status_record.h"
#include "dnsproxy/dns_queue.h"
#include "dnsproxy/softether_protection.h"
#include "systemdns/dns_backup_recovery.h"
#include "systemdns/dns_ipv6_status.h"
#include "systemdns/dns_port_bindings.h"

namespace vk {

class ActiveDNSProxyConfig;
class DNSProxyEventLog;
class DNSProxyRunState;
class SystemDNSUpstreams;
class DNSDomainCache;
class DNSProxyRoutes;

// The sources beyond memory; an empty one gives the zero value (nothing remembered, no owner,
// no consent).
struct DNSProxyStatusProbes {
  std::function<DNSBackupRecoveryStatus()> backupRecovery;
  std::function<bool()> ipv6AutoEnableAllowed;
  std::function<std::string()> parallelLANs;
  std::function<SoftEtherProtectionStatus()> softEtherProtection;
  // Fast mode: "system_dns_localhost" of the last recovery check.
  std::function<bool()> lastRecoverySystemDNSLocalhost;
  // Full mode: every managed interface uses only the proxy address, read from Windows now.
  std::function<bool()> systemDNSLocalhost;
  // Full mode: other processes' port-53 bindings colliding with an address, and all of them.
  std::function<std::vector<DNSPortBinding>(const std::string& address)> portConflictsForAddress;
  std::function<std::vector<DNSPortBinding>()> portConflicts;
};

struct DNSProxyStatusSources {
  ActiveDNSProxyConfig& liveConfig;
  DNSProxyRunState& runState;
  const DNSProxyEventLog& events;
  const dnsHealthTracker& health;
  const SystemDNSUpstreams& upstreams;
  const Clock& clock;
  const DNSProxyRoutes* routes = nullptr;        // null: nothing owned
  const DNSDomainCache* cache = nullptr;         // null: nothing cached
  const dnsPriorityQueue* queue = nullptr;       // null: nothing admitted
  const DNSProxyStatusProbes* probes = nullptr;  // null: every probe empty
};

// The port-53 fields of the full snapshot: the other processes' bindings that collide with the
// listen address while the proxy serves, every other owner of port 53 after a blocked start,
// else none. Reads the owner tables but not the Windows DNS, so the live events poll can ask.
struct DNSPortConflictStatus {
  bool PortConflict = false;
  std::int64_t PortConflictCount = 0;
  std::string PortConflictText;
};
DNSPortConflictStatus currentDNSPortConflicts(const DNSProxyRunState& runState, const DNSProxyStatusProbes* probes);

// Without inspect the fast snapshot: memory and small locks only. A given systemDNSLocalhost
// (the caller has just read the Windows DNS) is taken as it is in either mode.
ServiceDNSProxyStatus currentDNSProxyStatusSnapshot(const DNSProxyStatusSources& sources, bool inspect = false,
                                                    std::optional<bool> systemDNSLocalhost = std::nullopt);

// Health rows of the match DNS server, then of the remembered system servers.
std::vector<DNSUpstreamHealth> currentDNSUpstreamHealth(const dnsHealthTracker& health,
                                                        const SystemDNSUpstreams& upstreams, const VeskConfig& config,
                                                        std::chrono::system_clock::time_point now);

// RFC 3339 in UTC with whole seconds; "" for the zero time.
std::string formatAPITime(std::chrono::system_clock::time_point tp);

}  // namespace vk
