// The TCP/IPv6 binding (ms_tcpip6) of the interfaces used for DNS: inspected, switched on where
// it is present but off when the proxy must listen on "::1", and switched off again once the
// original DNS settings are back. Every binding this system switches on is first recorded in
// "dns_ipv6_binding_backup.json" (index, alias and adapter GUID); no binding is changed without
// its record, and a record goes only when its binding is off again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "platform/process.h"
#include "systemdns/dns_ipv6_status.h"
#include "systemdns/dns_windows.h"

namespace vk {

inline constexpr std::chrono::seconds kDNSIPv6ScriptTimeout{45};
inline constexpr const char* kDNSIPv6BindingBackupFileName = "dns_ipv6_binding_backup.json";

inline constexpr const char* kDNSIPv6NoInterfacesText = "не найдены сетевые интерфейсы с настроенными DNS-серверами";
inline constexpr const char* kDNSIPv6ReadyText = "TCP/IPv6 включён на интерфейсах, используемых для DNS";
inline constexpr const char* kDNSIPv6NotReadyText =
    "TCP/IPv6 отключён хотя бы на одном интерфейсе, используемом для DNS";
inline constexpr const char* kDNSIPv6NoCandidatesText = "нет интерфейсов, на которых программа может включить TCP/IPv6";
inline constexpr const char* kDNSIPv6EnableCancelledText = "Включение IPv6 отменено: DNS-прокси останавливается";
inline constexpr const char* kDNSIPv6EnabledText = "TCP/IPv6 включён; совместимый режим DNS доступен";

// In the machine-wide folder.
std::string dnsIPv6BindingBackupPath();
// A missing file is an empty list. A file that does not read or decode (a torn or empty one
// included) is an error, never "nothing recorded": it may name bindings still on.
Result<std::vector<DNSIPv6InterfaceStatus>> readDNSIPv6BindingBackup();
// A two-space indented list, replaced atomically.
Status writeDNSIPv6BindingBackup(const std::vector<DNSIPv6InterfaceStatus>& records);
// The recorded ones, then the new ones; the first record of each index above 0 stays, the rest
// go. Fails without writing when the existing file does not read.
Status rememberDisabledDNSIPv6Bindings(const std::vector<DNSIPv6InterfaceStatus>& records);

// The three scripts, tagged for the stand-in. Indexes and GUID are written as numbers and as a
// canonical GUID only.
std::string dnsIPv6InspectScript(const std::vector<std::int64_t>& indexes);
std::string dnsIPv6EnableScript(const std::vector<std::int64_t>& indexes);
std::string dnsIPv6DisableScript(std::int64_t index, const std::string& canonicalGUID);

// What the bindings need of the proxy and the service.
struct DNSIPv6BindingHooks {
  // The service stops, or a staged start holding the start slot was asked to stop.
  std::function<bool()> enableCancelled;
  // Keeps the result for the proxy status.
  std::function<void(const DNSIPv6SupportStatus&)> rememberDNSIPv6Support;
};

class DNSIPv6Bindings {
 public:
  const DNSIPv6BindingHooks& hooks() const { return hooks_; }
  DNSIPv6Bindings(RememberedSystemDNS& rememberedSystemDNS, platform::ProcessRunner& runner, DNSIPv6BindingHooks hooks,
                  const Clock& clock = systemClock())
      : remembered_(rememberedSystemDNS), runner_(runner), hooks_(std::move(hooks)), clock_(clock) {}

  // The managed interfaces of the current DNS, else the target interfaces of the DNS backup.
  // Takes no lock; every failure is inside the result.
  DNSIPv6SupportStatus inspectDNSIPv6Support(bool required) const;
  // Records, then switches on, the bindings that are present but off, and inspects again.
  DNSIPv6SupportStatus enableRequiredDNSIPv6Support();
  // Switches off every recorded binding whose adapter still has the recorded GUID; waits (false)
  // while "dns_backup.json" exists. True when every record is done (or there were none); the
  // file then goes, otherwise it stays whole.
  bool restoreDNSIPv6Bindings();

 private:
  void remember(const DNSIPv6SupportStatus& status) const;

  RememberedSystemDNS& remembered_;
  platform::ProcessRunner& runner_;
  DNSIPv6BindingHooks hooks_;
  const Clock& clock_;
  // Serialises enabling and restoring, and with them every change of the bindings and of the
  // record file. Taken after systemDNSTransactionMu and before dnsProxyStateMu.
  std::mutex dnsIPv6BindingMu;
};

}  // namespace vk
