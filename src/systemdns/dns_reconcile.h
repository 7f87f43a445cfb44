// Brings the system DNS of a running proxy back in line after network changes: a new interface
// is pointed at the proxy (its original settings kept in the backup), the proxy's upstream
// servers follow the primary active interface, and the Windows DNS cache is flushed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "core/config.h"
#include "systemdns/dns_ipv6_status.h"
#include "systemdns/dns_transaction.h"
#include "systemdns/system_dns_state.h"

namespace vk {

// How long a network change may leave no primary interface before it is an error.
inline constexpr std::chrono::seconds kNoUpstreamGrace{15};

// What the reconciliation needs of the service, the proxy, the gateway fail-safe and the
// TCP/IPv6 bindings.
struct DNSReconcileHooks {
  std::function<bool()> serviceStopping;
  std::function<bool()> proxyRunning;
  std::function<bool()> stopRequested;
  std::function<VeskConfig()> loadServiceConfig;  // the machine-wide file
  std::function<Result<std::vector<DNSBackupItem>>()> readCurrent;
  // A fresh probe of the gateway; whether the fail-safe lets routing through it.
  std::function<bool(const std::string& gateway)> gatewayAvailableFresh;
  std::function<bool(const std::string& gateway)> gatewaySafetyAllows;
  std::function<bool()> ipv6AutoEnableAllowed;
  std::function<DNSIPv6SupportStatus()> inspectRequiredDNSIPv6Support;
  std::function<DNSIPv6SupportStatus()> enableRequiredDNSIPv6Support;
  std::function<void(const DNSIPv6SupportStatus&)> rememberDNSIPv6Support;
  std::function<Status()> flushWindowsDNSCache;
};

class DNSReconciler {
 public:
  const DNSReconcileHooks& hooks() const { return hooks_; }
  DNSReconciler(SystemDNSState& state, std::unique_ptr<DNSTransactionIO> io, DNSReconcileHooks hooks,
                const Clock& clock = systemClock())
      : state_(state), io_(std::move(io)), hooks_(std::move(hooks)), clock_(clock) {}

  // True when some interface was re-pointed at localDNS ("127.0.0.1" or "::1"). Holds
  // systemDNSTransactionMu throughout.
  Result<bool> reconcileRunningSystemDNS(const std::string& localDNS, const VeskConfig& config);

 private:
  void flushCacheAfterDNSLinkChange();
  bool stillWanted();

  SystemDNSState& state_;
  std::unique_ptr<DNSTransactionIO> io_;
  DNSReconcileHooks hooks_;
  const Clock& clock_;
};

}  // namespace vk
