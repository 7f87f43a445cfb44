// What to do about the DNS backup before anything relies on it: the verdict, the lossless
// upgrade of an older but complete backup, the adoption of the current settings as the new
// original (bound by a token to exactly what was shown), and the archive that keeps every
// replaced backup byte for byte. The system never guesses original settings.
//
// Callers hold systemDNSTransactionMu around inspect, adopt and replace; they take no lock.
#pragma once

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"
#include "platform/process.h"
#include "systemdns/dns_backup_item.h"

namespace vk {

// The zero value: nothing to be done.
struct DNSBackupRecoveryStatus {
  bool Required = false;
  bool CanAdopt = false;
  std::string Message;
  std::string BlockReason;
  std::string Token;  // 64 lower-case hex digits, only with CanAdopt
  std::vector<DNSBackupItem> Interfaces;
  std::string Archive;
  bool operator==(const DNSBackupRecoveryStatus&) const = default;
};

JSON dnsBackupRecoveryStatusToJSON(const DNSBackupRecoveryStatus& status);
// The reply of GET /dns/backup/recovery, also embedded in the proxy status; unknown keys are
// ignored, a value of the wrong type fails naming its key.
Result<DNSBackupRecoveryStatus> decodeDNSBackupRecoveryStatus(const JSON& value);

using DNSReadFn = std::function<Result<std::vector<DNSBackupItem>>()>;

struct dnsBackupRecoveryIO {
  std::string backupPath;
  DNSReadFn readCurrent;
  std::function<Status(const std::string& path, const std::vector<DNSBackupItem>& items)> save;
  std::function<Result<std::string>(const std::string& backupPath, std::string_view content)> archive;
};

// The backup of the machine-wide folder, the snapshot reader, the backup writer, the archive.
dnsBackupRecoveryIO liveDNSBackupRecoveryIO(platform::ProcessRunner& runner, const Clock& clock = systemClock());

inline constexpr std::size_t kMaxDNSBackupBytes = 4u << 20;

// At most 4 MiB; an open error (a missing file included) comes back unchanged.
Result<std::string> readDNSBackupBytes(const std::string& path);
// "dns-backup-archive/original-<sha256>.json" beside the backup; never overwritten: the same
// content again succeeds without writing, other content under that name fails.
Result<std::string> archiveDNSBackup(const std::string& backupPath, std::string_view content);

struct DNSBackupReplacement {
  std::string archive;  // set once the old content is archived
  Status status;
};
// Archives the expected old content, checks the file still holds it, then saves the new list.
DNSBackupReplacement replaceDNSBackup(const dnsBackupRecoveryIO& io, std::string_view expectedOld,
                                      const std::vector<DNSBackupItem>& items);

// The records of an older backup brought to the current format, when every needed field is
// there and at least one record was older; nothing otherwise.
std::optional<std::vector<DNSBackupItem>> losslessDNSBackupUpgrade(std::string_view content);

// The current settings as a proposed new backup, sorted by identity, the primary interface
// marked; refused while any record holds a local address.
Result<std::vector<DNSBackupItem>> dnsAdoptionCandidate(const std::vector<DNSBackupItem>& current);
std::string dnsAdoptionToken(std::string_view oldContent, const std::vector<DNSBackupItem>& candidate);

DNSBackupRecoveryStatus inspectDNSBackupRecovery(const dnsBackupRecoveryIO& io, bool allowWrite);
// Current records of managed or up interfaces with a local address that no restore record of
// the backup would undo.
std::vector<DNSBackupItem> unbackedLocalDNS(const std::vector<DNSBackupItem>& current,
                                            const std::vector<DNSBackupItem>& backup);
// The same list from a reading that tells an empty static list from automatic DNS (`settled`),
// so the switch's empty list beside a proxy address is named; `unbacked` when that reading fails
// or finds nothing.
std::vector<DNSBackupItem> settledUnbackedLocalDNS(const std::vector<DNSBackupItem>& unbacked,
                                                   const std::vector<DNSBackupItem>& backup, const DNSReadFn& settled);
// The last sentence of the unbacked verdict's reason: the check that follows the user's fix.
inline constexpr const char* kDNSBackupCheckAfterFixText = "После этого нажмите «Проверить».";
DNSBackupRecoveryStatus unbackedDNSRecoveryStatus(const std::vector<DNSBackupItem>& items);
DNSBackupRecoveryStatus inspectDNSRecoveryBeforeStart(const dnsBackupRecoveryIO& io, const DNSReadFn& live,
                                                      bool allowWrite);

struct DNSBackupAdoption {
  DNSBackupRecoveryStatus status;
  Status result;  // an error is answered with 409
};
// Never writes before the token matches what the backup and the settings give now.
DNSBackupAdoption adoptDNSBackup(const dnsBackupRecoveryIO& io, const std::string& token);

// The last verdict of the process; each new block and each new archive is logged once.
class DNSBackupRecoveryMemory {
 public:
  void rememberDNSBackupRecovery(const DNSBackupRecoveryStatus& status);
  DNSBackupRecoveryStatus currentDNSBackupRecovery() const;

 private:
  mutable std::shared_mutex rememberedDNSBackupRecoveryMu;
  DNSBackupRecoveryStatus rememberedDNSBackupRecovery;
};

struct DNSBackupPreparation {
  std::mutex& systemDNSTransactionMu;
  DNSBackupRecoveryMemory& memory;
  dnsBackupRecoveryIO io;
  DNSReadFn live;                     // the native reader
  std::function<bool()> proxyActive;  // the proxy runs or its start slot is claimed
};
// Under the transaction lock: the verdict before a start (with the live check) or the plain
// verdict; remembered before a start, when required, or while the proxy is neither running nor
// starting.
DNSBackupRecoveryStatus prepareServiceDNSBackup(const DNSBackupPreparation& prep, bool beforeStart);

}  // namespace vk
