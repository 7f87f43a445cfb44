// What the proxy's start and stop and the recovery check need of the Windows DNS and the TCP/IPv6
// bindings. The service implements it once over its parts; tests hold a fake.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "core/config.h"
#include "systemdns/dns_backup_item.h"
#include "systemdns/dns_backup_recovery.h"
#include "systemdns/dns_ipv6_status.h"
#include "systemdns/dns_switch.h"

namespace vk {

class SystemDNSPort {
 public:
  virtual ~SystemDNSPort() = default;

  // The backup verdict; beforeStart: a start of the proxy would follow.
  virtual DNSBackupRecoveryStatus prepareBackup(bool beforeStart) = 0;
  // The verdict the last reading or restore left, without reading again.
  virtual DNSBackupRecoveryStatus currentBackupRecovery() = 0;
  // The ordinary servers as Windows had them before the switch; false when none are known.
  virtual bool rememberOriginalUpstreams() = 0;
  virtual bool switchToProxy(const std::string& address) = 0;
  // Loads the service's configuration and restores exactly, with the reason given.
  virtual bool ensureRestored(const std::string& reason) = 0;
  // Re-points a running proxy's DNS after network changes; true when it switched something.
  virtual Result<bool> reconcile(const std::string& localDNS, const VeskConfig& config) = 0;
  // Whether Windows may still list the proxy; a reading that fails says yes.
  virtual bool windowsMayListTheProxy() = 0;
  virtual std::vector<DNSBackupItem> readSystemDNS() = 0;
  virtual std::vector<DNSBackupItem> readBackup() = 0;
  virtual DNSGuardState readGuard() = 0;

  virtual DNSIPv6SupportStatus inspectIPv6Support(bool required) = 0;
  virtual DNSIPv6SupportStatus enableRequiredIPv6Support() = 0;
  virtual bool ipv6AutoEnableAllowed() = 0;
  virtual bool restoreIPv6Bindings() = 0;
};

}  // namespace vk
