// The system-DNS subsystem's process-wide state, made once by the service root (tests make
// fresh ones).
#pragma once

#include <mutex>

#include "base/clock.h"
#include "systemdns/dns_backup_recovery.h"
#include "systemdns/dns_upstreams.h"
#include "systemdns/dns_windows.h"

namespace vk {

struct SystemDNSState {
  explicit SystemDNSState(const Clock& clock = systemClock()) : rememberedSystemDNS(clock) {}

  // Serialises every change of the Windows DNS and of the backup file.
  std::mutex systemDNSTransactionMu;
  RememberedSystemDNS rememberedSystemDNS;
  SystemDNSUpstreams systemDNSUpstreams;
  DNSBackupRecoveryMemory backupRecovery;
};

}  // namespace vk
