// The engine that changes Windows DNS: the switch of every managed interface exclusively to the
// local proxy address (backup first, read-back and verification after, rollback on failure),
// and the exact restore of every marked backup record. It reaches Windows and the backup file
// only through DNSTransactionIO; callers hold systemDNSTransactionMu for the whole transaction.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "platform/process.h"
#include "systemdns/dns_backup_item.h"

namespace vk {

// Windows' DNS records and the backup file, as the transaction sees them.
class DNSTransactionIO {
 public:
  virtual ~DNSTransactionIO() = default;
  // A fresh snapshot of every interface's DNS.
  virtual Result<std::vector<DNSBackupItem>> read() = 0;
  // The backup file's records; none when it is absent.
  virtual Result<std::vector<DNSBackupItem>> load() = 0;
  virtual Status save(const std::vector<DNSBackupItem>& items) = 0;
  // Sets one interface's DNS in one family through netsh.exe (applyDNSConfiguration).
  virtual Status apply(const std::string& mode, const std::vector<std::string>& servers, const DNSBackupItem& item) = 0;
  virtual Status remove() = 0;
};

inline constexpr std::chrono::seconds kNetshChangeTimeout{20};

// The snapshot reader, the backup of the machine-wide folder (its path fixed at construction),
// and applyDNSConfiguration.
class LiveDNSTransactionIO final : public DNSTransactionIO {
 public:
  explicit LiveDNSTransactionIO(platform::ProcessRunner& runner, const Clock& clock = systemClock());
  Result<std::vector<DNSBackupItem>> read() override;
  Result<std::vector<DNSBackupItem>> load() override;
  Status save(const std::vector<DNSBackupItem>& items) override;
  Status apply(const std::string& mode, const std::vector<std::string>& servers, const DNSBackupItem& item) override;
  Status remove() override;

 private:
  platform::ProcessRunner& runner_;
  const Clock& clock_;
  const std::string path_;
};

// Re-finds the interface by GUID and family in a fresh native read, then runs the netsh lists
// in order (20 s each); the first failure ends it: "DNS <alias> / <family>: <error> <output>".
Status applyDNSConfiguration(platform::ProcessRunner& runner, const Clock& clock, const std::string& mode,
                             const std::vector<std::string>& servers, const DNSBackupItem& item);

struct ExclusiveDNSPlan {
  std::vector<DNSBackupItem> backup;
  std::vector<DNSBackupItem> apply;
  std::vector<std::string> upstream;
  std::string primaryAlias;
};
Result<ExclusiveDNSPlan> buildExclusiveDNSPlan(const std::vector<DNSBackupItem>& current,
                                               const std::vector<DNSBackupItem>& backup, const std::string& localDNS);

std::vector<DNSBackupItem> originalDNSForActiveLinks(const std::vector<DNSBackupItem>& current,
                                                     const std::vector<DNSBackupItem>& backup);

struct DNSSwitchResult {
  std::vector<std::string> upstream;
  std::string primaryAlias;
};
// attemptOnly: a rollback restores only the records this attempt meant to change.
Result<DNSSwitchResult> configureDNSForActiveLinks(DNSTransactionIO& io, const std::string& localDNS, bool attemptOnly);

// only: the identities to restore; absent: every marked record.
Status restoreDNSRecords(DNSTransactionIO& io, const std::optional<std::set<std::string>>& only = std::nullopt);

const DNSBackupItem* resolveDNSRestoreTarget(const std::vector<DNSBackupItem>& current, const DNSBackupItem& backup);
bool dnsConfigurationMatches(const DNSBackupItem& wanted, const DNSBackupItem& current);
// Link-local servers zoned by the old record's index or alias get the current index.
std::vector<std::string> dnsServersForCurrentInterface(const std::vector<std::string>& servers,
                                                       const DNSBackupItem& oldRecord, const DNSBackupItem& current);
// One netsh.exe argument list per command, in order.
Result<std::vector<std::vector<std::string>>> dnsConfigurationCommands(const std::string& mode,
                                                                       const std::vector<std::string>& servers,
                                                                       const DNSBackupItem& item);

}  // namespace vk
