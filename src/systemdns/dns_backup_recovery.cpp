/*
 * Decides whether the DNS backup can be relied on and, when it cannot, how to get past that. An
 * inspection runs from the strict reader through a check for newer formats and the lossless
 * upgrade to an offer to adopt the current settings; its verdict carries a token that
 * adoptDNSBackup recomputes before it writes. Both the upgrade and the adoption write through
 * replaceDNSBackup, which archives the old bytes first. Before a start, the live settings are also
 * searched for local addresses the backup would not undo. File and system access goes through
 * dnsBackupRecoveryIO, and prepareServiceDNSBackup takes the lock and remembers the verdict.
 */
#include "systemdns/dns_backup_recovery.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "base/encoding.h"
#include "base/format.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "core/atomic_file.h"
#include "core/file_bytes.h"
#include "core/service_log.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/file_read.h"
#include "platform/files.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_backup_item_json.h"
#include "systemdns/dns_managed.h"
#include "systemdns/dns_windows.h"

namespace vk {
namespace fs = std::filesystem;
namespace {

// 31 printable bytes and a zero byte.
constexpr std::string_view kTokenLabel{"vardelkin dns adoption token v1\0", 32};
static_assert(kTokenLabel.size() == 32);

// For refusals where trying again can help: the upgrade could not be stored, or the adoption is on
// offer.
constexpr const char* kRefusedBackup =
    "Старая или повреждённая копия DNS требует проверки текущих настроек. Нажмите «Проверить» или «Запустить» для "
    "исправления.";

// A refused backup whose current settings cannot be taken as the originals either: neither a
// check nor a start gets past it until the user has put the reason right, so the advice names
// only the check, which then offers the adoption.
constexpr const char* kRefusedBackupBlocked =
    "Старая или повреждённая копия DNS требует проверки текущих настроек, но принять их сейчас нельзя. Устраните "
    "причину и нажмите «Проверить».";

// CanAdopt and Token keep their zero values here; inspectDNSBackupRecovery fills them in once a
// candidate has passed.
DNSBackupRecoveryStatus required(std::string message, std::string blockReason) {
  DNSBackupRecoveryStatus v;
  v.Required = true;
  v.Message = std::move(message);
  v.BlockReason = std::move(blockReason);
  return v;
}

std::string dnsRecordName(const DNSBackupItem& item) {
  return sformat("«%s» (%s)", item.InterfaceAlias, item.AddressFamily == 23 ? "IPv6" : "IPv4");
}

// The empty static list a switch to the proxy sets in the family other than the proxy's.
bool emptyStaticDNS(const DNSBackupItem& item) {
  return item.DNSMode == "static" && item.StaticServers.empty() && item.familyEnabled();
}

// Records of interfaces a switch would point at the proxy: managed, or up.
bool inSwitchScope(const std::vector<std::int64_t>& managed, const DNSBackupItem& item) {
  // The binary search needs the managed indexes in ascending order. An unmanaged adapter that is
  // not up is out of scope.
  return std::binary_search(managed.begin(), managed.end(), item.InterfaceIndex) || equalFold(item.AdapterStatus, "Up");
}

// What a switch to the proxy leaves on the interfaces it changes: the proxy's address in one
// family, an empty static list in the other. With a refused backup the switch is known to have
// run, so an empty list is named even once the user has put the other family back: taken as the
// original, it would leave that family without DNS after the next stop.
std::vector<std::string> switchedDNSRecordNames(const std::vector<DNSBackupItem>& items) {
  const std::vector<std::int64_t> managed = dnsManagedInterfaceIndexes(items);
  std::vector<std::string> names;
  for (const DNSBackupItem& item : items) {
    // A loopback address counts on any record, an empty static list only in scope: an unmanaged
    // adapter that is down and has a static mode without servers is not named.
    if (dnsRecordHasLoopback(item) || (emptyStaticDNS(item) && inSwitchScope(managed, item))) {
      names.push_back(dnsRecordName(item));
    }
  }
  return names;
}

// A bare file name has no parent, so "dns_backup.json" gives "." and the archive lands in the
// working directory.
std::string folderOf(const std::string& path) {
  const fs::path p = platform::toFsPath(path);
  return platform::fromFsPath(p.has_parent_path() ? p.parent_path() : fs::path("."));
}

}  // namespace

// This specialisation has to stand before the first toJSON or fromJSON of the type below, or the
// compiler would already have used the general template.
template <>
struct JSONRecord<DNSBackupRecoveryStatus> {
  using S = DNSBackupRecoveryStatus;
  static constexpr std::string_view name = "DNSBackupRecoveryStatus";
  static constexpr bool nullIsError = true;
  static constexpr auto fields = std::tuple{
      jsonField("required", &S::Required),
      jsonField("can_adopt", &S::CanAdopt),
      jsonField("message", &S::Message),
      jsonField("block_reason", &S::BlockReason).omitEmpty(),
      jsonField("token", &S::Token).omitEmpty(),
      jsonField("interfaces", &S::Interfaces).as(dnsBackupItemsToJSON, dnsBackupItemsFromJSON).omitEmpty().bareErrors(),
      jsonField("archive", &S::Archive).omitEmpty(),
  };
};

JSON dnsBackupRecoveryStatusToJSON(const DNSBackupRecoveryStatus& s) { return toJSON(s); }

Result<DNSBackupRecoveryStatus> decodeDNSBackupRecoveryStatus(const JSON& value) {
  return fromJSON<DNSBackupRecoveryStatus>(value);
}

// The reader keeps references to runner and clock, so both must outlive the returned object and
// its copies.
dnsBackupRecoveryIO liveDNSBackupRecoveryIO(platform::ProcessRunner& runner, const Clock& clock) {
  return dnsBackupRecoveryIO{
      .backupPath = dnsBackupPath(),
      .readCurrent = [&runner, &clock] { return readSystemDNSForSnapshot(runner, clock); },
      .save = saveDNSSnapshot,
      .archive = archiveDNSBackup,
  };
}

Result<std::string> readDNSBackupBytes(const std::string& path) {
  auto content = platform::readFileShared(path, kMaxDNSBackupBytes);
  if (!content && content.error().is(platform::fileTooLarge)) return fail("файл резервной копии DNS превышает 4 МБ");
  return content;
}

Result<std::string> archiveDNSBackup(const std::string& backupPath, std::string_view content) {
  const std::string folder = platform::joinPath(folderOf(backupPath), "dns-backup-archive");
  std::error_code ec;
  const fs::path dir = platform::toFsPath(folder);
  // An error from this look is not reported by itself: it leads to create_directories, which
  // overwrites ec with its own outcome.
  if (!fs::is_directory(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return fail(sformat("mkdir %s: %s", folder, ec.message()));
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  const platform::SHA256Digest digest = platform::sha256(content);
  // The name comes from the content, so a retry after a failed save finds its own archive and goes
  // on instead of piling up copies.
  const std::string target = platform::joinPath(folder, "original-" + hexEncode(digest) + ".json");
  auto existing = readFileBytesIfExists(target, kMaxDNSBackupBytes + 1);
  if (!existing) return fail(existing.error());
  if (*existing) {
    if (**existing == content) return target;
    return fail("содержимое существующего архива DNS не совпадает");
  }
  // keepExisting covers the gap since the look above: a file that has appeared under this name
  // meanwhile is not overwritten.
  if (auto st = writeAtomicFile(target, content, ".archive-", AtomicMove::keepExisting); !st) return fail(st.error());
  return target;
}

DNSBackupReplacement replaceDNSBackup(const dnsBackupRecoveryIO& io, std::string_view expectedOld,
                                      const std::vector<DNSBackupItem>& items) {
  DNSBackupReplacement out;
  // The archive comes before any change of the backup; if it fails, the old file is still in place
  // and untouched.
  auto archived = io.archive(io.backupPath, expectedOld);
  if (!archived) {
    out.status = fail(archived.error().wrap("не удалось сохранить старую копию в архиве"));
    return out;
  }
  out.archive = *archived;
  // The caller decided on bytes it read earlier. Reading them again catches a file that was
  // changed or removed since then, which the save would otherwise overwrite. The archive path
  // stays set on this failure, as that copy already exists.
  auto again = readDNSBackupBytes(io.backupPath);
  if (!again || *again != expectedOld) {
    out.status = fail("резервная копия DNS изменилась; повторите проверку");
    return out;
  }
  if (auto st = io.save(io.backupPath, items); !st) out.status = fail(st.error().wrap("новая копия DNS не сохранена"));
  return out;
}

// Works on the raw JSON and the decoded records side by side, because decoding hides what was
// missing: a record without RestoreRequired and one with an explicit false both decode to false.
// Any doubt about a single record gives up the whole upgrade, and the caller goes on to the
// adoption.
std::optional<std::vector<DNSBackupItem>> losslessDNSBackupUpgrade(std::string_view content) {
  auto parsed = parseJSON(content, content.size() + 1);
  if (!parsed || !parsed->is_array() || parsed->empty()) return std::nullopt;
  auto items = dnsBackupItemsFromJSON(*parsed);
  if (!items) return std::nullopt;
  bool upgraded = false;
  for (std::size_t i = 0; i < items->size(); ++i) {
    const JSON& raw = (*parsed)[i];
    DNSBackupItem& item = (*items)[i];
    if (!raw.is_object()) return std::nullopt;
    // Only 0 (no version) and 2 pass; a record marked 1 or 3 ends the upgrade.
    if (item.SnapshotVersion != 0 && item.SnapshotVersion != kDNSSnapshotVersion) return std::nullopt;
    for (const char* key : {"InterfaceGUID", "AddressFamily", "DNSMode", "RestoreRequired", "ServerAddresses"}) {
      // This lookup is exact in letter case, unlike the decoder, so a key in another case counts
      // as missing.
      auto it = raw.find(key);
      if (it == raw.end()) return std::nullopt;
      // Null is a legitimate value for ServerAddresses, meaning absent, but says nothing usable
      // for the other four keys.
      if (it->is_null() && std::string_view(key) != "ServerAddresses") return std::nullopt;
    }
    // An empty list written out is a known setting; a missing key leaves the static servers
    // unknown.
    if (item.DNSMode == "static" && !raw.contains("StaticServers")) return std::nullopt;
    if (dnsRecordHasLoopback(item)) return std::nullopt;
    upgraded = upgraded || item.SnapshotVersion == 0;
    item.SnapshotVersion = kDNSSnapshotVersion;
  }
  // Every record already had the current format, so the strict reader refused the file for another
  // reason that raising the version cannot cure.
  if (!upgraded) return std::nullopt;
  // The result must pass the strict reader in the form it will be saved in. This catches what the
  // loop does not look at, such as two records with the same GUID and family.
  if (!decodeDNSSnapshot(dumpIndented(dnsBackupItemsToJSON(*items)))) return std::nullopt;
  return std::move(*items);
}

Result<std::vector<DNSBackupItem>> dnsAdoptionCandidate(const std::vector<DNSBackupItem>& current) {
  // Comes first because a proxy address or its empty companion list, once accepted as an original,
  // would be kept as the user's own setting.
  if (const std::vector<std::string> left = switchedDNSRecordNames(current); !left.empty()) {
    return fail(
        sformat("В настройках DNS %s остался DNS-прокси. Сначала укажите исходный DNS или получение DNS "
                "автоматически в Windows для каждого из них; адреса не будут угаданы.",
                join(left, ", ")));
  }
  std::vector<DNSBackupItem> items = current;
  for (DNSBackupItem& item : items) {
    item.SnapshotVersion = kDNSSnapshotVersion;
    // With the mark cleared, unbackedLocalDNS does not count these records as able to undo a local
    // address.
    item.RestoreRequired = false;
    item.PrimaryDNS = false;
  }
  // The strict rules also reject an incomplete reading, for example a record that carries a
  // ConfigError or has no mode.
  if (auto checked = decodeDNSSnapshot(dumpIndented(dnsBackupItemsToJSON(items))); !checked) {
    return fail(checked.error().wrap("Текущие настройки DNS прочитаны не полностью"));
  }
  const PrimarySystemDNS primary = primarySystemDNS(items);
  if (primary.interfaceIndex == 0 || primary.servers.empty()) {
    return fail(
        "На основном активном интерфейсе не найден внешний DNS. Подключите сеть и проверьте настройки DNS Windows.");
  }
  // Marks each record of the primary interface: if that is index 6, both its IPv4 and its IPv6
  // record are marked.
  for (DNSBackupItem& item : items) item.PrimaryDNS = item.InterfaceIndex == primary.interfaceIndex;
  // A fixed order makes the token independent of the order in which Windows lists the adapters.
  // Identities compare as text, so for one GUID "/2" comes before "/23".
  std::stable_sort(items.begin(), items.end(),
                   [](const DNSBackupItem& a, const DNSBackupItem& b) { return dnsIdentity(a) < dnsIdentity(b); });
  return items;
}

std::string dnsAdoptionToken(std::string_view oldContent, const std::vector<DNSBackupItem>& candidate) {
  platform::SHA256Stream hash;
  hash.update(kTokenLabel);
  hash.update(oldContent);
  // The zero byte marks where the file ends and the list begins, so bytes cannot move from one
  // part to the other and leave the hash input unchanged.
  hash.update(std::string_view("\0", 1));
  // Every written field counts: a changed route cost or adapter status gives another token just as
  // a changed server does. The link identity is not written and has no effect.
  hash.update(dumpCompact(dnsBackupItemsToJSON(candidate)));
  const platform::SHA256Digest digest = hash.finish();
  return hexEncode(digest);
}

DNSBackupRecoveryStatus inspectDNSBackupRecovery(const dnsBackupRecoveryIO& io, bool allowWrite) {
  if (!dnsSnapshotExistsAt(io.backupPath)) return {};
  auto content = readDNSBackupBytes(io.backupPath);
  if (!content) return required("Не удаётся прочитать резервную копию DNS", content.error().message());
  if (decodeDNSSnapshot(*content)) return {};

  // Looks only for a newer format, and does so before the upgrade and the adoption so that neither
  // replaces such a file. Content that cannot be parsed or decoded simply falls through to the
  // steps below.
  if (auto parsed = parseJSON(*content, content->size() + 1)) {
    if (auto lenient = dnsBackupItemsFromJSON(*parsed)) {
      for (const DNSBackupItem& item : *lenient) {
        if (item.SnapshotVersion > kDNSSnapshotVersion) {
          return required(kRefusedBackupBlocked, "Копия создана более новой версией программы. Обновите Vardelkin.");
        }
      }
    }
  }
  // Without write permission an upgradable backup is treated like any other refused one and may be
  // offered for adoption.
  if (allowWrite) {
    if (auto upgraded = losslessDNSBackupUpgrade(*content)) {
      DNSBackupReplacement replaced = replaceDNSBackup(io, *content, *upgraded);
      if (!replaced.status) return required(kRefusedBackup, replaced.status.error().message());
      DNSBackupRecoveryStatus v;
      // Required stays false, so a start can go on; the message and archive path only report what
      // was done.
      v.Message = "Формат копии DNS обновлён без изменения исходных настроек";
      v.Archive = replaced.archive;
      return v;
    }
  }
  auto current = io.readCurrent();
  if (!current) {
    return required(kRefusedBackupBlocked, "Не удалось прочитать текущие DNS: " + current.error().message());
  }
  DNSBackupRecoveryStatus v = required(kRefusedBackup, "");
  // The plain reading is set first so that a refused candidate still comes with the interfaces
  // concerned.
  v.Interfaces = *current;
  auto candidate = dnsAdoptionCandidate(*current);
  if (!candidate) {
    v.Message = kRefusedBackupBlocked;
    v.BlockReason = candidate.error().message();
    return v;
  }
  // The token covers exactly this list, and adoptDNSBackup later saves it from here, so what is
  // shown, hashed and written must stay the same.
  v.Interfaces = *candidate;
  v.CanAdopt = true;
  v.Token = dnsAdoptionToken(*content, *candidate);
  return v;
}

std::vector<DNSBackupItem> unbackedLocalDNS(const std::vector<DNSBackupItem>& current,
                                            const std::vector<DNSBackupItem>& backup) {
  std::vector<std::string> restorable;
  for (const DNSBackupItem& b : backup) {
    if (b.RestoreRequired) restorable.push_back(dnsIdentity(b));
  }
  const std::vector<std::int64_t> managed = dnsManagedInterfaceIndexes(current);
  auto unbacked = [&](const DNSBackupItem& item) {
    return inSwitchScope(managed, item) &&
           std::find(restorable.begin(), restorable.end(), dnsIdentity(item)) == restorable.end();
  };
  std::vector<std::int64_t> local;
  for (const DNSBackupItem& item : current) {
    if (unbacked(item) && dnsRecordHasLoopback(item)) local.push_back(item.InterfaceIndex);
  }
  // Beside an unbacked proxy address, an empty static list is the same switch's: put back alone,
  // the proxy's family would let the next start take the empty list as the original. A quick
  // reading shows it as automatic (see settledUnbackedLocalDNS).
  auto emptyBeside = [&](const DNSBackupItem& item) {
    return std::find(local.begin(), local.end(), item.InterfaceIndex) != local.end() && emptyStaticDNS(item);
  };
  std::vector<DNSBackupItem> out;
  for (const DNSBackupItem& item : current) {
    if (unbacked(item) && (dnsRecordHasLoopback(item) || emptyBeside(item))) out.push_back(item);
  }
  return out;
}

std::vector<DNSBackupItem> settledUnbackedLocalDNS(const std::vector<DNSBackupItem>& unbacked,
                                                   const std::vector<DNSBackupItem>& backup, const DNSReadFn& settled) {
  if (unbacked.empty() || !settled) return unbacked;
  auto current = settled();
  if (!current) return unbacked;
  std::vector<DNSBackupItem> again = unbackedLocalDNS(*current, backup);
  // The second reading can sharpen the list but not lift the block: an empty answer keeps the
  // first finding.
  return again.empty() ? unbacked : again;
}

// Offers no adoption and no token: the original settings are unknown, so the way out is a change
// in Windows followed by a new check.
DNSBackupRecoveryStatus unbackedDNSRecoveryStatus(const std::vector<DNSBackupItem>& items) {
  std::vector<std::string> names;
  for (const DNSBackupItem& item : items) names.push_back(dnsRecordName(item));
  DNSBackupRecoveryStatus v =
      required("В Windows остался локальный DNS без подтверждённых исходных настроек.",
               sformat("В свойствах %s уберите локальный DNS и верните исходный способ назначения DNS. Если раньше DNS "
                       "получался автоматически, выберите автоматическое получение. Если он был задан вручную, "
                       "верните прежние адреса. %s",
                       join(names, ", "), kDNSBackupCheckAfterFixText));
  v.Interfaces = items;
  return v;
}

DNSBackupRecoveryStatus inspectDNSRecoveryBeforeStart(const dnsBackupRecoveryIO& io, const DNSReadFn& live,
                                                      bool allowWrite) {
  // The backup is judged first because this step may upgrade it, and the load below has to see the
  // upgraded file.
  DNSBackupRecoveryStatus v = inspectDNSBackupRecovery(io, allowWrite);
  if (v.Required) return v;
  auto current = live();
  if (!current) return required("Не удалось проверить текущие настройки DNS Windows.", current.error().message());
  // A missing backup loads as an empty list, so each local address in scope then counts as
  // unbacked.
  auto backup = loadDNSSnapshot(io.backupPath);
  if (!backup) return required("Не удалось проверить резервную копию DNS.", backup.error().message());
  std::vector<DNSBackupItem> unbacked = unbackedLocalDNS(*current, *backup);
  // The second reading through readCurrent is made only once the live one has found something.
  if (!unbacked.empty()) return unbackedDNSRecoveryStatus(settledUnbackedLocalDNS(unbacked, *backup, io.readCurrent));
  return v;
}

DNSBackupAdoption adoptDNSBackup(const dnsBackupRecoveryIO& io, const std::string& token) {
  DNSBackupAdoption out;
  // Inspects without write permission, so nothing changes on disk before the token has been
  // compared.
  out.status = inspectDNSBackupRecovery(io, false);
  const DNSBackupRecoveryStatus& v = out.status;
  if (!v.Required || !v.CanAdopt || token.empty() || token != v.Token) {
    out.result =
        fail("Настройки DNS или резервная копия изменились. Повторите проверку и подтвердите актуальные значения.");
    return out;
  }
  auto content = readDNSBackupBytes(io.backupPath);
  // The backup may have changed after the inspection read it. Hashing the fresh bytes ties the
  // token to the very content that is handed to replaceDNSBackup as the expected old one.
  if (!content || dnsAdoptionToken(*content, v.Interfaces) != token) {
    out.result = fail("Копия DNS изменилась перед сохранением; операция отменена");
    return out;
  }
  DNSBackupReplacement replaced = replaceDNSBackup(io, *content, v.Interfaces);
  if (!replaced.status) {
    out.result = replaced.status;
    return out;
  }
  // Clears the refusal only after the save; on the failures above, the reply still carries the
  // inspected verdict.
  out.status = DNSBackupRecoveryStatus{};
  out.status.Message = "Текущие настройки приняты как исходные. Старая копия сохранена в архиве.";
  out.status.Archive = replaced.archive;
  return out;
}

void DNSBackupRecoveryMemory::rememberDNSBackupRecovery(const DNSBackupRecoveryStatus& v) {
  DNSBackupRecoveryStatus previous;
  {
    // The lock covers just the exchange; comparing and logging work on the local copy after it is
    // released.
    std::unique_lock lock(rememberedDNSBackupRecoveryMu);
    previous = std::move(rememberedDNSBackupRecovery);
    rememberedDNSBackupRecovery = v;
  }
  // The same block reported twice in a row gives one log line; if a verdict without a block is
  // remembered in between, it is logged again.
  if (v.Required && (!previous.Required || v.Message != previous.Message || v.BlockReason != previous.BlockReason)) {
    serviceLogf("DNS backup recovery: %s; %s", v.Message, v.BlockReason);
  } else if (!v.Archive.empty() && v.Archive != previous.Archive) {
    serviceLogf("DNS backup recovery completed; original archived: %s", v.Archive);
  }
}

// Returns a copy, so the caller can use it after the lock is gone while another thread stores a
// new verdict.
DNSBackupRecoveryStatus DNSBackupRecoveryMemory::currentDNSBackupRecovery() const {
  std::shared_lock lock(rememberedDNSBackupRecoveryMu);
  return rememberedDNSBackupRecovery;
}

DNSBackupRecoveryStatus prepareServiceDNSBackup(const DNSBackupPreparation& prep, bool beforeStart) {
  // The mutex is not recursive: a caller that already holds it must not call this.
  std::lock_guard lock(prep.systemDNSTransactionMu);
  const DNSBackupRecoveryStatus v =
      beforeStart ? inspectDNSRecoveryBeforeStart(prep.io, prep.live, true) : inspectDNSBackupRecovery(prep.io, true);
  // A plain check that asks for nothing while the proxy is active leaves the remembered verdict
  // alone; unlike the check before a start, it has not compared the live DNS with the backup.
  if (beforeStart || v.Required || !prep.proxyActive()) prep.memory.rememberDNSBackupRecovery(v);
  return v;
}

}  // namespace vk
