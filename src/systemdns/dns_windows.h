// Reading the Windows DNS settings: one DNSBackupItem per interface and address family.
//   native:   the IP Helper API (adapters, servers, default routes) and the registry's
//             NameServer values; fails as a whole when the adapters or routes cannot be read.
//   snapshot: native, then netsh.exe settles every record whose blank NameServer does not tell
//             DHCP from a static setting without servers (at most four runs at once, one 5 s
//             deadline for all); no fallback. The DNS transaction and the backup recovery use it.
//   status:   native, else a bounded PowerShell script; remembered for cheap status queries.
// None of them changes anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "platform/process.h"
#include "systemdns/dns_backup_item.h"

namespace vk {

inline constexpr std::chrono::seconds kDNSClarifyDeadline{5};
inline constexpr int kDNSClarifyParallel = 4;
inline constexpr std::chrono::seconds kDNSStatusScriptTimeout{45};

// Sorted by index, then family; two records per adapter (IPv4 first).
Result<std::vector<DNSBackupItem>> readSystemDNSNative();

struct InterfaceDNSConfiguration {
  std::string mode;  // "automatic", "static", "unavailable"
  std::vector<std::string> staticServers;
};
// From the interface's Tcpip (family 2) or Tcpip6 key: no key "unavailable", no or a blank
// NameServer "automatic", servers "static".
Result<InterfaceDNSConfiguration> readInterfaceDNSConfiguration(const std::string& guid, std::int64_t family);

// Per interface index the lowest route metric plus interface metric over its default routes
// of both families, counting only connected interfaces.
Result<std::map<std::uint32_t, std::uint64_t>> nativeDefaultRouteCosts();

// One netsh question about one record: "automatic" or "static".
using DNSModeCheckFn = std::function<Result<std::string>(const DNSBackupItem&)>;
// A copy of the list with every ambiguous record settled by check (at most four at once). Any
// failure fails the whole: the texts sorted and joined with "; ".
Result<std::vector<DNSBackupItem>> clarifyEmptyDNSModes(const std::vector<DNSBackupItem>& items,
                                                        const DNSModeCheckFn& check);
Result<std::vector<DNSBackupItem>> readSystemDNSForSnapshot(platform::ProcessRunner& runner,
                                                            const Clock& clock = systemClock());

// For the listings: dnsInterfaceDescription of each record, every ambiguous one (dnsModeAmbiguous,
// family enabled) asked of netsh.exe as the snapshot asks it, one after another within one 5 s
// deadline. A record netsh could not settle keeps the text that says the reading cannot tell.
std::vector<std::string> settledDNSInterfaceDescriptions(const std::vector<DNSBackupItem>& items,
                                                         platform::ProcessRunner& runner,
                                                         const Clock& clock = systemClock());

// The mode netsh.exe "show dnsservers" prints for one interface, from the words DNS and DHCP
// of its single header line (English and localised layouts alike).
Result<std::string> parseWindowsDNSSource(std::string_view output);

// The last successful status reading, deep-copied in and out. When the service changes the
// Windows DNS itself the copy is forgotten, and a reading begun before that is not remembered
// after it.
class RememberedSystemDNS {
 public:
  explicit RememberedSystemDNS(const Clock& clock = systemClock()) : clock_(clock) {}
  void rememberSystemDNS(const std::vector<DNSBackupItem>& items);
  // The count of forgets so far, taken before a reading begins.
  std::uint64_t forgetCount() const;
  // Remembers items unless the copy has been forgotten since forgetCount gave countBefore.
  void rememberSystemDNSReadAfter(std::uint64_t countBefore, const std::vector<DNSBackupItem>& items);
  void forgetSystemDNS();
  // Nothing before the first reading, or when older than maxAge (0 or less: any age).
  std::optional<std::vector<DNSBackupItem>> cachedSystemDNS(std::chrono::nanoseconds maxAge) const;

 private:
  const Clock& clock_;
  mutable std::shared_mutex rememberedSystemDNSMu;
  std::vector<DNSBackupItem> items_;
  std::optional<std::chrono::steady_clock::time_point> storedAt_;
  std::uint64_t forgets_ = 0;
};

// Never fails: empty when both ways failed (the failure is in the logs).
std::vector<DNSBackupItem> readSystemDNS(RememberedSystemDNS& remembered, platform::ProcessRunner& runner,
                                         const Clock& clock = systemClock());
// Empty on any failure. Records carry no GUID, mode, cost or family flag.
std::vector<DNSBackupItem> readSystemDNSPowerShell(RememberedSystemDNS& remembered, platform::ProcessRunner& runner,
                                                   const Clock& clock = systemClock());
// The status script's output as records; nothing for an empty output, "null", or a single
// object without an interface index.
std::optional<std::vector<DNSBackupItem>> decodeDNSStatusScriptOutput(std::string_view output);

}  // namespace vk
