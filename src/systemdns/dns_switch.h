// The service's front door to the Windows DNS settings: the switch to the proxy, the exact
// restore from the backup, and the crash guard "dns_guard.json" that says whether the DNS was
// left pointing at the proxy. Both directions run under systemDNSTransactionMu.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "core/config.h"
#include "platform/process.h"
#include "systemdns/system_dns_state.h"

namespace vk {

struct DNSGuardState {
  bool Active = false;
  std::int64_t OwnerPID = 0;
  std::string Heartbeat;
  std::string LocalDNS;
  bool operator==(const DNSGuardState&) const = default;
};

JSON dnsGuardStateToJSON(const DNSGuardState& guard);
// The guard as the recovery status carries it; unknown keys are ignored, a value of the wrong
// type fails naming its key.
Result<DNSGuardState> decodeDNSGuardState(const JSON& value);

// Written in place; write errors are ignored.
void markDNSGuard(bool active, const std::string& localDNS, const Clock& clock = systemClock());
// The zero guard when the file cannot be read; a member of the wrong type stays zero.
DNSGuardState readDNSGuard();

// ipconfig.exe /flushdns within 5 s.
Status flushDNSResolverCache(platform::ProcessRunner& runner, const Clock& clock = systemClock());

// What the switch needs of the proxy and of the TCP/IPv6 bindings.
struct SystemDNSSwitchHooks {
  std::function<bool()> startClaimed;  // a staged start holds the start slot
  std::function<void(std::string_view)> setStartStage;
  std::function<void(const std::string&)> setLastError;  // the proxy's last error
  std::function<bool()> proxyActive;                     // running, or its start slot claimed
  std::function<bool()> restoreDNSIPv6Bindings;
  // The switch has just changed the Windows DNS; the flag says whether it now points only at
  // the proxy (read again after the change).
  std::function<void(bool)> systemDNSChanged;
};

class SystemDNSSwitch {
 public:
  const SystemDNSSwitchHooks& hooks() const { return hooks_; }
  SystemDNSSwitch(SystemDNSState& state, platform::ProcessRunner& runner, SystemDNSSwitchHooks hooks,
                  const Clock& clock = systemClock())
      : state_(state), runner_(runner), hooks_(std::move(hooks)), clock_(clock) {}

  // Remembers the servers unmatched names go to as Windows had them before any switch: the
  // primary interface's own, from the backup where a switch (or one a crash cut short) changed
  // them. Asked before the proxy's socket answers, so no query finds them unknown.
  // False when none are known.
  bool rememberOriginalSystemDNSUpstreams();
  // Switched and verified.
  bool switchSystemDNSToLocal(const std::string& localDNS);
  // Restored exactly and verified. Must not be called with systemDNSTransactionMu held.
  bool restoreSystemDNSFromBackup();
  bool ensureSystemDNSRestored(const std::string& reason);
  // Once at service start, before the first recovery check.
  void serviceStartupDNSRecovery(const VeskConfig& config);

 private:
  void flushDNSCache();
  // What the service remembered of the Windows DNS is older than its own change: read it again.
  void noteOwnDNSChange();
  struct NoteAfterTransaction;

  SystemDNSState& state_;
  platform::ProcessRunner& runner_;
  SystemDNSSwitchHooks hooks_;
  const Clock& clock_;
};

}  // namespace vk
