// The Windows DNS and the TCP/IPv6 bindings as the proxy's start and the recovery check reach
// them, over the service root's parts (each looked up per call: some are made after this).
#pragma once

#include "dnsproxy/system_dns_port.h"

namespace vk {

class ServiceRoot;

class ServiceSystemDNSPort final : public SystemDNSPort {
 public:
  explicit ServiceSystemDNSPort(ServiceRoot& root) : root_(root) {}

  DNSBackupRecoveryStatus prepareBackup(bool beforeStart) override;
  DNSBackupRecoveryStatus currentBackupRecovery() override;
  bool rememberOriginalUpstreams() override;
  bool switchToProxy(const std::string& address) override;
  bool ensureRestored(const std::string& reason) override;
  Result<bool> reconcile(const std::string& localDNS, const VeskConfig& config) override;
  bool windowsMayListTheProxy() override;
  std::vector<DNSBackupItem> readSystemDNS() override;
  std::vector<DNSBackupItem> readBackup() override;
  DNSGuardState readGuard() override;
  DNSIPv6SupportStatus inspectIPv6Support(bool required) override;
  DNSIPv6SupportStatus enableRequiredIPv6Support() override;
  bool ipv6AutoEnableAllowed() override;
  bool restoreIPv6Bindings() override;

 private:
  ServiceRoot& root_;
};

}  // namespace vk
