/*
 * Connects the proxy's system DNS port to the parts of the service root and to the free functions
 * that read the Windows DNS and its saved state. Most calls are passed straight on, with the part
 * looked up at the time of the call. Preparing the backup is the exception: it first gathers the
 * lock, the recovery memory, the file access and the live readings that the preparation works
 * with.
 */
#include "service/service_system_dns_port.h"

#include "dnsproxy/dns_proxy_graph.h"
#include "service/service_root.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_ipv6_bindings.h"
#include "systemdns/dns_ipv6_consent.h"
#include "systemdns/dns_proxy_listing.h"
#include "systemdns/dns_reconcile.h"
#include "systemdns/dns_windows.h"
#include "systemdns/system_dns_state.h"

namespace vk {

DNSBackupRecoveryStatus ServiceSystemDNSPort::prepareBackup(bool beforeStart) {
  SystemDNSState& dns = root_.systemDNS();
  // Held by reference and read when proxyActive is called, not when the record is built. A start
  // that is only claimed counts as active too, so the preparation also sees a proxy that is still
  // on its way up.
  const DNSProxyRunState& run = root_.dnsProxy().dnsProxyRunState;
  const DNSBackupPreparation prep{
      .systemDNSTransactionMu = dns.systemDNSTransactionMu,
      .memory = dns.backupRecovery,
      .io = liveDNSBackupRecoveryIO(*root_.processRunner, root_.clock()),
      .live = [] { return readSystemDNSNative(); },
      .proxyActive = [&run] { return run.running() || run.startClaimed(); },
  };
  return prepareServiceDNSBackup(prep, beforeStart);
}

// Returns the remembered recovery status without running a preparation, unlike prepareBackup.
DNSBackupRecoveryStatus ServiceSystemDNSPort::currentBackupRecovery() {
  return root_.systemDNS().backupRecovery.currentDNSBackupRecovery();
}

bool ServiceSystemDNSPort::rememberOriginalUpstreams() {
  return root_.systemDNSSwitch().rememberOriginalSystemDNSUpstreams();
}

bool ServiceSystemDNSPort::switchToProxy(const std::string& address) {
  return root_.systemDNSSwitch().switchSystemDNSToLocal(address);
}

bool ServiceSystemDNSPort::ensureRestored(const std::string& reason) {
  return root_.systemDNSSwitch().ensureSystemDNSRestored(reason);
}

Result<bool> ServiceSystemDNSPort::reconcile(const std::string& localDNS, const VeskConfig& config) {
  return root_.dnsReconciler().reconcileRunningSystemDNS(localDNS, config);
}

bool ServiceSystemDNSPort::windowsMayListTheProxy() { return windowsDNSOnProxy().mayList(); }

std::vector<DNSBackupItem> ServiceSystemDNSPort::readSystemDNS() {
  // The namespace is needed here: inside the class the plain name finds this method, which hides
  // the free function of the same name.
  return vk::readSystemDNS(root_.systemDNS().rememberedSystemDNS, *root_.processRunner, root_.clock());
}

std::vector<DNSBackupItem> ServiceSystemDNSPort::readBackup() { return readDNSBackup(); }

DNSGuardState ServiceSystemDNSPort::readGuard() { return readDNSGuard(); }

DNSIPv6SupportStatus ServiceSystemDNSPort::inspectIPv6Support(bool required) {
  return root_.dnsIPv6Bindings().inspectDNSIPv6Support(required);
}

DNSIPv6SupportStatus ServiceSystemDNSPort::enableRequiredIPv6Support() {
  return root_.dnsIPv6Bindings().enableRequiredDNSIPv6Support();
}

bool ServiceSystemDNSPort::ipv6AutoEnableAllowed() { return dnsIPv6AutoEnableAllowed(); }

bool ServiceSystemDNSPort::restoreIPv6Bindings() { return root_.dnsIPv6Bindings().restoreDNSIPv6Bindings(); }

}  // namespace vk
