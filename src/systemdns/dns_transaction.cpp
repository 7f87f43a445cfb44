/*
 * Moves Windows interfaces to a local DNS address and back, with a backup file as the record of
 * what was there before. A switch loads the backup, reads the live records, builds a plan from the
 * two, saves the plan's backup, applies the changes and reads Windows again to confirm them. A
 * failed change or check enters the restore path, which works from the saved file rather than from
 * the plan in memory. RestoreRequired is the state both directions share: it marks a record whose
 * original settings Windows still has to get back.
 */
#include "systemdns/dns_transaction.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "base/text.h"
#include "core/runners.h"
#include "systemdns/dns_addresses.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_backup_recovery.h"
#include "systemdns/dns_managed.h"
#include "systemdns/dns_windows.h"

namespace vk {
namespace {

// The list must be in ascending order, since a binary search over unsorted indexes can miss one
// that is present.
bool contains(const std::vector<std::int64_t>& sorted, std::int64_t v) {
  return std::binary_search(sorted.begin(), sorted.end(), v);
}

// The wanted state of a managed record: the local address alone in its family, nothing in the
// other.
DNSBackupItem desiredConfiguration(const DNSBackupItem& item, const std::string& localDNS) {
  DNSBackupItem want = item;
  want.DNSMode = "static";
  want.StaticServers.clear();
  // When the families differ the list stays empty while the mode is still static;
  // dnsConfigurationCommands turns that pair into address=none, which clears the family.
  if (dnsAddressFamily(localDNS) == item.AddressFamily) want.StaticServers = {localDNS};
  want.ConfigError.clear();
  return want;
}

bool linkLocalUnicast(const DNSAddress& ip) {
  // The IPv4 octets start at byte 12 of the address, so this tests for 169.254.x.x.
  if (ip.v4) return ip.bytes[12] == 169 && ip.bytes[13] == 254;
  return ip.isLinkLocal();
}

}  // namespace

// A zone names an interface by a number that Windows may change, so a saved server such as
// fe80::1%12 would point nowhere once the interface has index 15; here it becomes fe80::1%15.
// Servers that carry no zone, are not link-local, or are zoned to some other interface pass
// through unchanged, and the order is kept.
std::vector<std::string> dnsServersForCurrentInterface(const std::vector<std::string>& servers,
                                                       const DNSBackupItem& oldRecord, const DNSBackupItem& current) {
  std::vector<std::string> out = servers;
  for (std::string& s : out) {
    const auto pct = s.rfind('%');
    // A trailing % with nothing after it counts as having no zone.
    if (pct == std::string::npos || pct + 1 == s.size()) continue;
    const std::string zone = s.substr(pct + 1);
    const auto ip = dnsAddressIP(s);
    if (!ip || !linkLocalUnicast(*ip)) continue;
    if (zone == std::to_string(oldRecord.InterfaceIndex) || zone == oldRecord.InterfaceAlias) {
      s = s.substr(0, pct + 1) + std::to_string(current.InterfaceIndex);
    }
  }
  return out;
}

// The wanted servers are first re-zoned to the current index, so a changed interface number alone
// is no mismatch. A current record that was read with an error matches nothing, and neither does a
// wanted mode other than automatic or static.
bool dnsConfigurationMatches(const DNSBackupItem& wanted, const DNSBackupItem& current) {
  if (!current.ConfigError.empty() || wanted.DNSMode != current.DNSMode) return false;
  // The servers of an automatic interface come from the network and may differ from the saved
  // ones, so only the mode is compared.
  if (wanted.DNSMode == "automatic") return true;
  if (wanted.DNSMode != "static") return false;
  return uniqueStrings(dnsServersForCurrentInterface(wanted.StaticServers, wanted, current)) ==
         uniqueStrings(current.StaticServers);
}

// Matches by GUID, ignoring case, and not by index or alias, which can change between the backup
// and the restore. The result points into the given list, so it is valid only while that list
// lives unchanged; null means the interface or its family is gone, or the backup has no GUID to
// look for.
const DNSBackupItem* resolveDNSRestoreTarget(const std::vector<DNSBackupItem>& current, const DNSBackupItem& backup) {
  if (backup.InterfaceGUID.empty()) return nullptr;
  for (const DNSBackupItem& c : current) {
    if (equalFold(c.InterfaceGUID, backup.InterfaceGUID) && c.AddressFamily == backup.AddressFamily) return &c;
  }
  return nullptr;
}

// After a switch the live records show the local address, so a record marked for restore lends its
// saved servers to the live one. An unmarked record is ignored, because Windows still holds its
// real settings. Only ServerAddresses is replaced; mode, index and alias stay live.
std::vector<DNSBackupItem> originalDNSForActiveLinks(const std::vector<DNSBackupItem>& current,
                                                     const std::vector<DNSBackupItem>& backup) {
  std::vector<DNSBackupItem> out = current;
  for (DNSBackupItem& item : out) {
    for (const DNSBackupItem& b : backup) {
      if (b.RestoreRequired && dnsIdentity(b) == dnsIdentity(item)) {
        item.ServerAddresses = dnsServersForCurrentInterface(b.servers(), b, item);
        break;
      }
    }
  }
  return out;
}

// Works on its arguments alone and changes nothing in Windows or on disk, so a refusal here needs
// no rollback. The backup it returns starts from the old one and keeps records of interfaces that
// are absent now, so that they can be restored when they come back.
Result<ExclusiveDNSPlan> buildExclusiveDNSPlan(const std::vector<DNSBackupItem>& current,
                                               const std::vector<DNSBackupItem>& backup, const std::string& localDNS) {
  const std::vector<std::int64_t> managed = dnsManagedInterfaceIndexes(current);
  if (managed.empty()) return fail("не найден активный интерфейс для DNS");
  // A local address with no saved original would otherwise be stored as the original itself, and a
  // later restore would bring it back.
  if (auto unbacked = unbackedLocalDNS(current, backup); !unbacked.empty()) {
    const DNSBackupRecoveryStatus v = unbackedDNSRecoveryStatus(unbacked);
    return fail(v.Message + " " + v.BlockReason);
  }
  ExclusiveDNSPlan plan;
  plan.backup = backup;
  std::map<std::string, std::size_t> position;
  // Maps an identity to its place in plan.backup; emplace keeps the first place if an identity
  // occurs twice. Places rather than pointers are stored because push_back below may move the
  // records.
  for (std::size_t i = 0; i < plan.backup.size(); ++i) position.emplace(dnsIdentity(plan.backup[i]), i);
  const std::vector<DNSBackupItem> originals = originalDNSForActiveLinks(current, backup);
  const int localFamily = dnsAddressFamily(localDNS);
  std::set<std::int64_t> covered;
  for (const DNSBackupItem& item : current) {
    // Applies to unmanaged interfaces too: one record that cannot be saved faithfully stops the
    // whole switch before anything changes.
    if (item.InterfaceGUID.empty() || item.DNSMode.empty() || !item.ConfigError.empty()) {
      return fail(sformat("не удалось сохранить DNS интерфейса %s: %s", item.InterfaceAlias, item.ConfigError));
    }
    const std::string id = dnsIdentity(item);
    bool changes = false;
    if (contains(managed, item.InterfaceIndex)) {
      if (item.DNSMode == "unavailable" || !item.familyEnabled()) {
        if (item.AddressFamily == localFamily) {
          return fail(sformat("семейство DNS %d недоступно на %s", item.AddressFamily, item.InterfaceAlias));
        }
        if (!position.contains(id)) {
          DNSBackupItem stored = item;
          stored.SnapshotVersion = kDNSSnapshotVersion;
          position.emplace(id, plan.backup.size());
          plan.backup.push_back(std::move(stored));
        }
        continue;
      }
      // An interface already in the wanted state gets no command and no new mark, so repeating a
      // switch does not touch it.
      if (!dnsConfigurationMatches(desiredConfiguration(item, localDNS), item)) {
        plan.apply.push_back(item);
        changes = true;
      }
      if (item.AddressFamily == localFamily) covered.insert(item.InterfaceIndex);
    }
    auto at = position.find(id);
    if (at == position.end()) {
      at = position.emplace(id, plan.backup.size()).first;
      plan.backup.push_back(item);
    } else if (!plan.backup[at->second].RestoreRequired) {
      plan.backup[at->second] = item;
    }
    DNSBackupItem& stored = plan.backup[at->second];
    stored.SnapshotVersion = kDNSSnapshotVersion;
    if (changes) stored.RestoreRequired = true;
  }
  // Catches a managed interface for which the snapshot has no record at all in the local address's
  // family, which the loop above cannot notice.
  for (std::int64_t index : managed) {
    if (!covered.contains(index))
      return fail(sformat("локальный DNS %s недоступен на интерфейсе #%d", localDNS, index));
  }
  // Taken from the originals and not from the live records; on a repeated switch the live ones
  // would name the local address as its own upstream.
  const PrimarySystemDNS primary = primarySystemDNS(originals);
  if (primary.servers.empty()) {
    return fail("исходный DNS основного интерфейса не найден; публичный DNS вместо него не подставляется");
  }
  std::set<std::string> primaryIDs;
  for (const DNSBackupItem& item : originals) {
    if (item.InterfaceIndex == primary.interfaceIndex) primaryIDs.insert(dnsIdentity(item));
  }
  for (DNSBackupItem& stored : plan.backup) stored.PrimaryDNS = primaryIDs.contains(dnsIdentity(stored));
  plan.upstream = primary.servers;
  plan.primaryAlias = primary.alias;
  return plan;
}

// Only the two loopback addresses are accepted. Up to the save, an error returns with Windows
// untouched; after it, every failure goes through the rollback, and the message says whether that
// succeeded.
Result<DNSSwitchResult> configureDNSForActiveLinks(DNSTransactionIO& io, const std::string& localDNS,
                                                   bool attemptOnly) {
  if (localDNS != "::1" && localDNS != "127.0.0.1") return fail("недопустимый локальный DNS");
  auto backup = io.load();
  if (!backup) return fail(backup.error());
  auto current = io.read();
  if (!current) return fail(current.error());
  auto plan = buildExclusiveDNSPlan(*current, *backup, localDNS);
  if (!plan) return fail(plan.error());
  // The originals have to be on disk before the first change, so that an interrupted switch can
  // still be undone from the file.
  if (auto st = io.save(plan->backup); !st) return fail(st.error().wrap("сохранить DNS до переключения"));

  const int localFamily = dnsAddressFamily(localDNS);
  std::stable_partition(plan->apply.begin(), plan->apply.end(),
                        [&](const DNSBackupItem& item) { return item.AddressFamily == localFamily; });
  std::optional<Error> failure;
  for (const DNSBackupItem& item : plan->apply) {
    const DNSBackupItem want = desiredConfiguration(item, localDNS);
    if (auto st = io.apply("static", want.StaticServers, item); !st) {
      failure = st.error();
      break;
    }
  }
  if (!failure) {
    // A command can report success and change nothing, so the result is judged by a new read.
    auto after = io.read();
    if (!after) {
      failure = after.error();
    } else if (!dnsItemsOnlyAddress(*after, localDNS)) {
      failure = Error("в Windows остался внешний DNS или не установлен локальный DNS на нужном интерфейсе");
    }
  }
  if (!failure) return DNSSwitchResult{.upstream = plan->upstream, .primaryAlias = plan->primaryAlias};

  std::optional<std::set<std::string>> only;
  if (attemptOnly) {
    only.emplace();
    // Takes in the whole plan, including items after the failed one, since all of them were marked
    // in the saved backup and need their marks cleared.
    for (const DNSBackupItem& item : plan->apply) only->insert(dnsIdentity(item));
  }
  if (auto rollback = restoreDNSRecords(io, only); !rollback) {
    return fail(
        sformat("%s; восстановление DNS не завершено: %v (копия сохранена)", failure->message(), rollback.error()));
  }
  return fail(Error(failure->message() + "; исходные DNS восстановлены"));
}

// Works in two passes: the first applies the saved settings, the second reads Windows again and
// clears the mark only of records it can confirm. One failing interface does not stop the others;
// the messages are gathered and returned together, one per line. An empty backup counts as
// success.
Status restoreDNSRecords(DNSTransactionIO& io, const std::optional<std::set<std::string>>& only) {
  auto loaded = io.load();
  if (!loaded) return fail(loaded.error());
  if (loaded->empty()) return {};
  auto current = io.read();
  if (!current) return fail(current.error());
  std::vector<std::string> failures;
  std::set<std::string> failed;
  auto takesPart = [&](const DNSBackupItem& b) {
    return b.RestoreRequired && (!only || only->contains(dnsIdentity(b)));
  };
  for (const DNSBackupItem& b : *loaded) {
    if (!takesPart(b)) continue;
    const DNSBackupItem* now = resolveDNSRestoreTarget(*current, b);
    if (now == nullptr) {
      failures.push_back(sformat("интерфейс %s (%s) отсутствует; его настройки сохранены до возвращения",
                                 b.InterfaceAlias, b.InterfaceGUID));
      continue;
    }
    // A static record that already matches is skipped. An automatic one is applied again even so,
    // because its match looks at the mode alone.
    if (b.DNSMode != "automatic" && dnsConfigurationMatches(b, *now)) continue;
    if (auto st = io.apply(b.DNSMode, dnsServersForCurrentInterface(b.StaticServers, b, *now), *now); !st) {
      failures.push_back(st.error().message());
      failed.insert(dnsIdentity(b));
    }
  }
  auto after = io.read();
  // If the second read fails, no mark is cleared, so a later restore tries the same records again.
  if (!after) {
    failures.push_back(after.error().message());
  } else {
    for (DNSBackupItem& b : *loaded) {
      if (!takesPart(b)) continue;
      const DNSBackupItem* now = resolveDNSRestoreTarget(*after, b);
      if (now != nullptr && !failed.contains(dnsIdentity(b)) && dnsConfigurationMatches(b, *now)) {
        b.RestoreRequired = false;
      } else {
        failures.push_back(sformat("восстановление DNS %s / %d не подтверждено", b.InterfaceAlias, b.AddressFamily));
      }
    }
    if (auto unbacked = unbackedLocalDNS(*after, *loaded); !unbacked.empty()) {
      failures.push_back(unbackedDNSRecoveryStatus(unbacked).BlockReason);
    }
  }
  // The file goes away only after a full restore without failures. A restore limited to some
  // identities saves it instead, as other records may still be marked.
  if (!only && failures.empty()) return io.remove();
  // Saved after failures as well, so that confirmed records are not restored a second time while
  // the rest stay marked.
  if (auto st = io.save(*loaded); !st) failures.push_back(st.error().message());
  if (failures.empty()) return {};
  return fail(join(failures, "\n"));
}

// Builds the argument lists without running them. Everything is checked before the first list is
// made, so a bad server yields an error and never half a sequence. In automatic mode the servers
// are ignored.
Result<std::vector<std::vector<std::string>>> dnsConfigurationCommands(const std::string& mode,
                                                                       const std::vector<std::string>& servers,
                                                                       const DNSBackupItem& item) {
  // 2 and 23 are the Windows values of AF_INET and AF_INET6.
  if (item.InterfaceIndex <= 0 || (item.AddressFamily != 2 && item.AddressFamily != 23)) {
    return fail("неверный интерфейс DNS");
  }
  const std::string family = item.AddressFamily == 23 ? "ipv6" : "ipv4";
  const std::string name = "name=" + std::to_string(item.InterfaceIndex);
  if (mode == "automatic")
    return std::vector<std::vector<std::string>>{{"interface", family, "set", "dnsservers", name, "source=dhcp"}};
  if (mode != "static") return fail("исходный режим DNS неизвестен");
  for (const std::string& s : servers) {
    if (dnsAddressFamily(s) != item.AddressFamily) return fail(sformat("неверный DNS %q", s));
  }
  std::vector<std::vector<std::string>> out;
  // Set replaces the whole server list with the first address, so it must come before the adds.
  // With validate=no netsh does not test whether the server answers, which would slow the change
  // down or fail it.
  out.push_back({"interface", family, "set", "dnsservers", name, "source=static",
                 "address=" + (servers.empty() ? std::string("none") : servers[0]), "validate=no"});
  // netsh counts servers from 1, so servers[1] is added with index=2.
  for (std::size_t i = 1; i < servers.size(); ++i) {
    out.push_back({"interface", family, "add", "dnsservers", name, "address=" + servers[i],
                   "index=" + std::to_string(i + 1), "validate=no"});
  }
  return out;
}

Status applyDNSConfiguration(platform::ProcessRunner& runner, const Clock& clock, const std::string& mode,
                             const std::vector<std::string>& servers, const DNSBackupItem& given) {
  DNSBackupItem item = given;
  if (!item.InterfaceGUID.empty()) {
    auto now = readSystemDNSNative();
    if (!now) return fail(now.error());
    const DNSBackupItem* found = resolveDNSRestoreTarget(*now, item);
    if (found == nullptr) return fail(sformat("интерфейс %s исчез перед изменением DNS", item.InterfaceGUID));
    // Copied, because the list that found points into ends with this block. The index used in the
    // commands is thus the one just read.
    item = *found;
  }
  auto commands = dnsConfigurationCommands(mode, servers, item);
  if (!commands) return fail(commands.error());
  // Commands that ran before a failing one stay in effect; undoing them is left to the caller.
  for (const std::vector<std::string>& args : *commands) {
    CommandRun run = runHiddenCommandWithTimeout(runner, kNetshChangeTimeout, "netsh.exe", args, clock);
    if (!run.ok()) {
      return fail(run.status.error().wrap(sformat("DNS %s / %d", item.InterfaceAlias, item.AddressFamily)).message() +
                  " " + std::string(trimSpace(run.output)));
    }
  }
  return {};
}

LiveDNSTransactionIO::LiveDNSTransactionIO(platform::ProcessRunner& runner, const Clock& clock)
    : runner_(runner), clock_(clock), path_(dnsBackupPath()) {}

Result<std::vector<DNSBackupItem>> LiveDNSTransactionIO::read() { return readSystemDNSForSnapshot(runner_, clock_); }

Result<std::vector<DNSBackupItem>> LiveDNSTransactionIO::load() { return loadDNSSnapshot(path_); }

Status LiveDNSTransactionIO::save(const std::vector<DNSBackupItem>& items) { return saveDNSSnapshot(path_, items); }

Status LiveDNSTransactionIO::apply(const std::string& mode, const std::vector<std::string>& servers,
                                   const DNSBackupItem& item) {
  return applyDNSConfiguration(runner_, clock_, mode, servers, item);
}

Status LiveDNSTransactionIO::remove() { return removeDNSSnapshot(path_); }

}  // namespace vk
