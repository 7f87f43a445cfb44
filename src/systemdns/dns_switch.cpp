#include "systemdns/dns_switch.h"

#include <algorithm>
#include <filesystem>

#include "base/text.h"
#include "base/time_format.h"
#include "core/file_bytes.h"
#include "core/runners.h"
#include "core/service_log.h"
#include "platform/files.h"
#include "platform/session.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_managed.h"
#include "systemdns/dns_transaction.h"

namespace vk {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::seconds kFlushTimeout{5};
constexpr std::size_t kMaxGuardBytes = 64 * 1024;

// The records a restore answers for: those of interfaces the system manages or that are up
// (the scope of the unbacked-local check), and those the backup marked for restore. A down, unmanaged adapter
// with a local server set by something else must not keep every restore unverified.
std::vector<DNSBackupItem> restoreScope(const std::vector<DNSBackupItem>& current,
                                        const std::vector<DNSBackupItem>& backedUp) {
  const std::vector<std::int64_t> managed = dnsManagedInterfaceIndexes(current);
  std::vector<DNSBackupItem> out;
  for (const DNSBackupItem& item : current) {
    bool inScope =
        std::binary_search(managed.begin(), managed.end(), item.InterfaceIndex) || equalFold(item.AdapterStatus, "Up");
    for (const DNSBackupItem& b : backedUp)
      inScope = inScope || (b.RestoreRequired && dnsIdentity(b) == dnsIdentity(item));
    if (inScope) out.push_back(item);
  }
  return out;
}

}  // namespace

JSON dnsGuardStateToJSON(const DNSGuardState& g) {
  JSON j = {{"active", g.Active}, {"owner_pid", g.OwnerPID}, {"heartbeat", g.Heartbeat}};
  if (!g.LocalDNS.empty()) j["local_dns"] = g.LocalDNS;
  return j;
}

void markDNSGuard(bool active, const std::string& localDNS, const Clock& clock) {
  DNSGuardState g;
  g.Active = active;
  g.OwnerPID = platform::currentProcessId();
  g.Heartbeat = formatRFC3339UTC(clock.now());
  g.LocalDNS = std::string(trimSpace(localDNS));
  const std::string path = dnsGuardPath();
  std::error_code ec;
  // Asking for the machine-wide folder's path does not make it.
  fs::create_directories(platform::toFsPath(path).parent_path(), ec);
  if (!platform::writeFileInPlace(path, dumpIndented(dnsGuardStateToJSON(g)))) return;
  fs::permissions(platform::toFsPath(path),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace, ec);
}

namespace {

// Every member the reader can read; one of the wrong type stays zero and leaves its error in r.
DNSGuardState dnsGuardStateFields(JSONObjectReader& r) {
  DNSGuardState g;
  g.Active = r.getBool("active").value_or(false);
  g.OwnerPID = r.getInt("owner_pid").value_or(0);
  g.Heartbeat = r.getString("heartbeat").value_or("");
  g.LocalDNS = r.getString("local_dns").value_or("");
  return g;
}

}  // namespace

Result<DNSGuardState> decodeDNSGuardState(const JSON& value) {
  if (value.is_null()) return DNSGuardState{};
  JSONObjectReader r(value, "DNSGuardState");
  DNSGuardState g = dnsGuardStateFields(r);
  if (Status s = r.finish(); !s) return fail(s.error());
  return g;
}

DNSGuardState readDNSGuard() {
  auto bytes = readFileBytesIfExists(dnsGuardPath(), kMaxGuardBytes);
  if (!bytes || !*bytes) return {};
  auto parsed = parseJSON(**bytes, kMaxGuardBytes);
  if (!parsed || !parsed->is_object()) return {};
  JSONObjectReader r(*parsed, "dns_guard");
  return dnsGuardStateFields(r);
}

Status flushDNSResolverCache(platform::ProcessRunner& runner, const Clock& clock) {
  return runHiddenCommandWithTimeout(runner, kFlushTimeout, "ipconfig.exe", {"/flushdns"}, clock).status;
}

void SystemDNSSwitch::flushDNSCache() { (void)flushDNSResolverCache(runner_, clock_); }

void SystemDNSSwitch::noteOwnDNSChange() {
  state_.rememberedSystemDNS.forgetSystemDNS();
  const bool localhost = dnsIsLocalhost(readSystemDNS(state_.rememberedSystemDNS, runner_, clock_));
  if (hooks_.systemDNSChanged) hooks_.systemDNSChanged(localhost);
}

// Made before a transaction's lock and so run after its release: the reading of the DNS may fall
// back to PowerShell for tens of seconds, which no other transaction must wait for.
struct SystemDNSSwitch::NoteAfterTransaction {
  SystemDNSSwitch& dns;
  ~NoteAfterTransaction() { dns.noteOwnDNSChange(); }
};

bool SystemDNSSwitch::rememberOriginalSystemDNSUpstreams() {
  // The native reading is quick and runs no program; the switch reads again under its lock.
  auto current = readSystemDNSNative();
  if (!current) return false;
  const PrimarySystemDNS primary = primarySystemDNS(originalDNSForActiveLinks(*current, readDNSBackup()));
  if (primary.servers.empty()) return false;
  state_.systemDNSUpstreams.rememberSystemDNSUpstreams(primary.servers, primary.alias);
  return true;
}

bool SystemDNSSwitch::switchSystemDNSToLocal(const std::string& localDNS) {
  // Also a failed switch may have set and rolled back interfaces.
  const NoteAfterTransaction note{*this};
  std::lock_guard lock(state_.systemDNSTransactionMu);
  if (hooks_.startClaimed && hooks_.startClaimed() && hooks_.setStartStage) {
    hooks_.setStartStage("Сохранение и переключение DNS обоих протоколов");
  }
  LiveDNSTransactionIO io(runner_, clock_);
  auto switched = configureDNSForActiveLinks(io, localDNS, false);
  state_.rememberedSystemDNS.forgetSystemDNS();
  if (!switched) {
    if (hooks_.setLastError) hooks_.setLastError(switched.error().message());
    serviceLogf("DNS switch-local: %v", switched.error());
    return false;
  }
  state_.systemDNSUpstreams.rememberSystemDNSUpstreams(switched->upstream, switched->primaryAlias);
  markDNSGuard(true, localDNS, clock_);
  flushDNSCache();
  serviceLogf("System DNS exclusively switched to %s; original upstreams=%v interface=%s", localDNS, switched->upstream,
              switched->primaryAlias);
  return true;
}

bool SystemDNSSwitch::restoreSystemDNSFromBackup() {
  const NoteAfterTransaction note{*this};
  std::lock_guard lock(state_.systemDNSTransactionMu);
  const DNSBackupRecoveryStatus v = inspectDNSBackupRecovery(liveDNSBackupRecoveryIO(runner_, clock_), true);
  if (v.Required) {
    state_.backupRecovery.rememberDNSBackupRecovery(v);
    return false;
  }
  const std::vector<DNSBackupItem> backedUp = readDNSBackup();
  LiveDNSTransactionIO io(runner_, clock_);
  auto restored = restoreDNSRecords(io);
  state_.rememberedSystemDNS.forgetSystemDNS();
  if (!restored) {
    serviceLogf("DNS exact restore not completed: %v", restored.error());
    return false;
  }
  auto current = readSystemDNSNative();
  if (!current) return false;
  if (dnsItemsHaveLocalhost(restoreScope(*current, backedUp))) {
    // A proxy address that no backup record covers (the backup was removed while the proxy ran)
    // is not undone by any retry: the verdict asks the user instead of claiming a kept backup.
    if (auto unbacked = unbackedLocalDNS(*current, backedUp); !unbacked.empty()) {
      const DNSReadFn settled = [this] { return readSystemDNSForSnapshot(runner_, clock_); };
      state_.backupRecovery.rememberDNSBackupRecovery(
          unbackedDNSRecoveryStatus(settledUnbackedLocalDNS(unbacked, backedUp, settled)));
    }
    return false;
  }
  if (auto unbacked = unbackedLocalDNS(*current, {}); !unbacked.empty()) {
    state_.backupRecovery.rememberDNSBackupRecovery(unbackedDNSRecoveryStatus(unbacked));
    return false;
  }
  state_.backupRecovery.rememberDNSBackupRecovery(v);
  markDNSGuard(false, "", clock_);
  flushDNSCache();
  serviceLogf("System DNS restored: original static order and automatic DNS verified");
  return true;
}

bool SystemDNSSwitch::ensureSystemDNSRestored(const std::string& reason) {
  if (restoreSystemDNSFromBackup()) return true;
  if (state_.backupRecovery.currentDNSBackupRecovery().Required) return false;
  serviceLogf("CRITICAL: exact DNS restore was not verified, reason=%s; backup retained", reason);
  return false;
}

void SystemDNSSwitch::serviceStartupDNSRecovery(const VeskConfig& config) {
  const DNSBackupPreparation prep{
      .systemDNSTransactionMu = state_.systemDNSTransactionMu,
      .memory = state_.backupRecovery,
      .io = liveDNSBackupRecoveryIO(runner_, clock_),
      .live = [] { return readSystemDNSNative(); },
      .proxyActive = [this] { return hooks_.proxyActive && hooks_.proxyActive(); },
  };
  if (prepareServiceDNSBackup(prep, config.DNSProxyEnabled).Required) return;
  const bool leftBehind = readDNSGuard().Active || dnsSnapshotExists();
  auto restoreBindings = [this] {
    if (hooks_.restoreDNSIPv6Bindings) (void)hooks_.restoreDNSIPv6Bindings();
  };
  if (!leftBehind) {
    if (!config.DNSProxyEnabled) restoreBindings();
    return;
  }
  if (config.DNSProxyEnabled) {
    serviceLogf("DNS crash guard: active, autostart enabled; service will start DNS Proxy");
    return;
  }
  if (dnsItemsHaveLocalhost(readSystemDNS(state_.rememberedSystemDNS, runner_, clock_)) || !readDNSBackup().empty()) {
    serviceLogf("DNS crash guard: restoring DNS because service starts with DNS proxy disabled");
    (void)ensureSystemDNSRestored("восстановление после запуска службы");
  }
  restoreBindings();
}

}  // namespace vk
