// Fakes of the ports the proxy's start and the recovery check reach the world through. Each
// names the calls that change something (or that a test orders) to the note it is given, with
// the argument where one matters, and answers from its fields.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dnsproxy/system_dns_port.h"

namespace vk::testing {

using PortNoteFn = std::function<void(const std::string& call)>;

// One record of the Windows DNS: Ethernet (index 7), static, IPv4, with the server given.
inline DNSBackupItem fakeDNSRecord(const std::string& server) {
  DNSBackupItem item;
  item.InterfaceIndex = 7;
  item.InterfaceAlias = "Ethernet";
  item.AddressFamily = 2;
  item.AdapterStatus = "Up";
  item.HasDefaultRoute = true;
  item.InterfaceGUID = "{6B29FC40-CA47-1067-B31D-00DD01066207}";
  item.DNSMode = "static";
  item.ServerAddresses = std::vector<std::string>{server};
  return item;
}

// Notes: "backup", "switch <address>", "restore dns" (its reason in restoreReason), "reconcile",
// "read dns" (whether Windows lists the proxy), "inspect required" / "inspect", "enable ipv6",
// "restore ipv6".
class FakeSystemDNSPort final : public SystemDNSPort {
 public:
  explicit FakeSystemDNSPort(PortNoteFn note = {}) : note_(std::move(note)) {}

  DNSBackupRecoveryStatus backup;   // the verdict a preparation gives
  DNSBackupRecoveryStatus verdict;  // the one the last restore left
  bool upstreamsKnown = true;
  bool switchOK = true;
  bool restoreOK = true;
  // A restore that goes through gives Windows back: the proxy's address, the guard and the
  // backup's records go.
  bool restoreClears = true;
  // Windows lists the proxy's address (the reading shows 127.0.0.1, else 192.0.2.7).
  bool onProxy = false;
  bool readFails = false;  // the listing's reading fails
  bool backupRecords = false;
  DNSGuardState guard;
  Result<bool> reconciled = false;
  DNSIPv6SupportStatus ipv6;         // what an inspection finds (its Required as asked)
  DNSIPv6SupportStatus ipv6Enabled;  // what the enabling leaves
  bool ipv6Consent = false;
  bool bindingsOK = true;
  std::string restoreReason;

  DNSBackupRecoveryStatus prepareBackup(bool) override {
    note("backup");
    return backup;
  }
  DNSBackupRecoveryStatus currentBackupRecovery() override { return verdict; }
  bool rememberOriginalUpstreams() override { return upstreamsKnown; }
  bool switchToProxy(const std::string& address) override {
    note("switch " + address);
    return switchOK;
  }
  bool ensureRestored(const std::string& reason) override {
    restoreReason = reason;
    note("restore dns");
    if (restoreOK && restoreClears) onProxy = guard.Active = backupRecords = false;
    return restoreOK;
  }
  Result<bool> reconcile(const std::string&, const VeskConfig&) override {
    note("reconcile");
    return reconciled;
  }
  bool windowsMayListTheProxy() override {
    note("read dns");
    return readFails || onProxy;
  }
  std::vector<DNSBackupItem> readSystemDNS() override { return {fakeDNSRecord(onProxy ? "127.0.0.1" : "192.0.2.7")}; }
  std::vector<DNSBackupItem> readBackup() override {
    return backupRecords ? std::vector<DNSBackupItem>{fakeDNSRecord("192.0.2.7")} : std::vector<DNSBackupItem>{};
  }
  DNSGuardState readGuard() override { return guard; }
  DNSIPv6SupportStatus inspectIPv6Support(bool required) override {
    note(required ? "inspect required" : "inspect");
    DNSIPv6SupportStatus s = ipv6;
    s.Required = required;
    return s;
  }
  DNSIPv6SupportStatus enableRequiredIPv6Support() override {
    note("enable ipv6");
    return ipv6Enabled;
  }
  bool ipv6AutoEnableAllowed() override { return ipv6Consent; }
  bool restoreIPv6Bindings() override {
    note("restore ipv6");
    return bindingsOK;
  }

 private:
  void note(const std::string& call) {
    if (note_) note_(call);
  }
  PortNoteFn note_;
};

}  // namespace vk::testing
