// Brings the system DNS of a running proxy back in line after network changes: a new interface
// is pointed at the proxy (its original settings kept in the backup), the proxy's upstream
// servers follow the primary active interface, and the Windows DNS cache is flushed.
#pragma once

#include <chrono>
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
class DNSReconcileHooks {
 public:
  virtual ~DNSReconcileHooks() = default;
  virtual bool serviceStopping() = 0;
  virtual bool proxyRunning() = 0;
  virtual bool stopRequested() = 0;
  virtual VeskConfig loadServiceConfig() = 0;  // the machine-wide file
  virtual Result<std::vector<DNSBackupItem>> readCurrent() = 0;
  // A fresh probe of the gateway; whether the fail-safe lets routing through it.
  virtual bool gatewayAvailableFresh(const std::string& gateway) = 0;
  virtual bool gatewaySafetyAllows(const std::string& gateway) = 0;
  virtual bool ipv6AutoEnableAllowed() = 0;
  virtual DNSIPv6SupportStatus inspectRequiredDNSIPv6Support() = 0;
  virtual DNSIPv6SupportStatus enableRequiredDNSIPv6Support() = 0;
  virtual void rememberDNSIPv6Support(const DNSIPv6SupportStatus& status) = 0;
  virtual Status flushWindowsDNSCache() = 0;
};

class DNSReconciler {
 public:
  DNSReconciler(SystemDNSState& state, std::unique_ptr<DNSTransactionIO> io, std::unique_ptr<DNSReconcileHooks> hooks,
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
  std::unique_ptr<DNSReconcileHooks> hooks_;
  const Clock& clock_;
};

}  // namespace vk
