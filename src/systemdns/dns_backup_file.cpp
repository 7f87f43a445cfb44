/*
 * Saves, loads and checks the DNS snapshots kept as JSON in the program's data directory. There
 * are two ways to read: loadDNSSnapshot reports read errors and refuses records that break the
 * rules, while readDNSBackupAt returns whatever can be decoded and an empty list otherwise. Both
 * treat a missing file as an empty list, so the separate existence check is what tells a missing
 * file from an unreadable one.
 */
#include "systemdns/dns_backup_file.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "base/json.h"
#include "base/text.h"
#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/file_bytes.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "systemdns/dns_addresses.h"
#include "systemdns/dns_backup_item_json.h"

namespace vk {
namespace fs = std::filesystem;
namespace {

// The backup is our own small file; this only keeps a broken one from filling memory.
constexpr std::uintmax_t kMaxSnapshotReadBytes = std::uintmax_t{64} << 20;

constexpr const char* kOutdated =
    "резервная копия DNS устарела или неполна; откройте проверку и исправление DNS в программе";
constexpr const char* kBadInterface = "неверный или повторяющийся интерфейс в резервной копии DNS";
constexpr const char* kUnknownMode = "неизвестный режим в резервной копии DNS";
constexpr const char* kLocalInRestore =
    "в копии для восстановления сохранён локальный DNS или недоступное семейство адресов";
constexpr const char* kModeVersusStatics = "режим DNS противоречит сохранённым статическим адресам";

}  // namespace

std::string dnsBackupPath() { return platform::joinPath(programDataDir(), "dns_backup.json"); }
std::string dnsGuardPath() { return platform::joinPath(programDataDir(), "dns_guard.json"); }

// The key is the lower-case GUID with the family, such as "{ab}/2" and "{ab}/23", so one interface
// may have a record for each family, and GUIDs that differ only in case are the same.
std::string dnsIdentity(const DNSBackupItem& item) {
  return toLower(item.InterfaceGUID) + "/" + std::to_string(item.AddressFamily);
}

// Looks at the servers in use and at the static ones. The unspecified address counts as local too,
// and texts that are no address are passed over.
bool dnsRecordHasLoopback(const DNSBackupItem& item) {
  auto local = [](const std::vector<std::string>& servers) {
    for (const std::string& s : servers) {
      const auto ip = dnsAddressIP(s);
      if (ip && (ip->isLoopback() || ip->isUnspecified())) return true;
    }
    return false;
  };
  return local(item.servers()) || local(item.StaticServers);
}

Status saveDNSSnapshot(const std::string& path, const std::vector<DNSBackupItem>& items) {
  return writeAtomicFile(path, dumpIndented(dnsBackupItemsToJSON(items)), ".dns-backup-");
}

// Stops at the first broken rule, and one bad record makes the whole snapshot unusable.
Status checkDNSSnapshotRecords(const std::vector<DNSBackupItem>& items) {
  if (items.empty()) return fail("резервная копия DNS пуста");
  std::set<std::string> seen;
  for (const DNSBackupItem& item : items) {
    if (item.SnapshotVersion != kDNSSnapshotVersion || item.InterfaceGUID.empty() || item.DNSMode.empty()) {
      return fail(kOutdated);
    }
    // The insertion is part of the check: it fails when an earlier record had the same interface
    // and family.
    if (item.InterfaceIndex <= 0 || (item.AddressFamily != 2 && item.AddressFamily != 23) ||
        !seen.insert(dnsIdentity(item)).second || !item.ConfigError.empty()) {
      return fail(kBadInterface);
    }
    if (item.DNSMode != "automatic" && item.DNSMode != "static" && item.DNSMode != "unavailable") {
      return fail(kUnknownMode);
    }
    // Restoring such a record would point Windows back at a local address or at a family that is
    // not there. Records not marked for restoring may hold a loopback address.
    if (item.RestoreRequired && (item.DNSMode == "unavailable" || dnsRecordHasLoopback(item))) {
      return fail(kLocalInRestore);
    }
    if (item.DNSMode == "static") {
      // Joined only to reuse the parser's family check; the parsed list itself is not kept.
      auto parsed = parseConfiguredDNSServers(join(item.StaticServers, ","), static_cast<int>(item.AddressFamily));
      if (!parsed) return fail(parsed.error());
    } else if (!item.StaticServers.empty()) {
      return fail(kModeVersusStatics);
    }
  }
  return {};
}

Result<std::vector<DNSBackupItem>> decodeDNSSnapshot(std::string_view bytes) {
  auto parsed = parseJSON(bytes, bytes.size() + 1);
  if (!parsed) return fail(parsed.error().wrap("резервная копия DNS повреждена"));
  auto items = dnsBackupItemsFromJSON(*parsed);
  if (!items) return fail(items.error().wrap("резервная копия DNS повреждена"));
  if (auto st = checkDNSSnapshotRecords(*items); !st) return fail(st.error());
  return items;
}

Result<std::vector<DNSBackupItem>> loadDNSSnapshot(const std::string& path) {
  auto bytes = readFileBytesIfExists(path, kMaxSnapshotReadBytes);
  if (!bytes) return fail(bytes.error());
  // A missing file is a success with no records. A file holding an empty list is an error instead,
  // so an empty result here means that there was no file.
  if (!*bytes) return std::vector<DNSBackupItem>{};
  return decodeDNSSnapshot(**bytes);
}

// Does not run checkDNSSnapshotRecords, so callers may get records that loadDNSSnapshot would
// refuse, and an empty result does not prove that the file is missing.
std::vector<DNSBackupItem> readDNSBackupAt(const std::string& path) {
  auto bytes = readFileBytesIfExists(path, kMaxSnapshotReadBytes);
  if (!bytes || !*bytes) return {};
  auto parsed = parseJSON(**bytes, (*bytes)->size() + 1);
  if (!parsed) return {};
  auto items = dnsBackupItemsFromJSON(*parsed);
  return items ? std::move(*items) : std::vector<DNSBackupItem>{};
}

std::vector<DNSBackupItem> readDNSBackup() { return readDNSBackupAt(dnsBackupPath()); }

bool dnsSnapshotExistsAt(const std::string& path) {
  std::error_code ec;
  // Looks at the entry itself without following a link, so a link whose target is gone still
  // counts as existing.
  const fs::file_status st = fs::symlink_status(platform::toFsPath(path), ec);
  // Only errors that mean absence give false. With any other error, such as denied access, the
  // snapshot is taken to exist, so one that cannot be examined is not mistaken for none.
  if (ec) return ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
  return st.type() != fs::file_type::not_found;
}

bool dnsSnapshotExists() { return dnsSnapshotExistsAt(dnsBackupPath()); }

Status removeDNSSnapshot(const std::string& path) { return platform::removeFileIfExists(path); }

}  // namespace vk
