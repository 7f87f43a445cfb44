/*
 * Undoes a stored policy that had SharedAccess switched off, working from two files in the program
 * data folder. The policy is read first, and unless its switch is on nothing else happens. The
 * trigger backup then has to pass its checksum and the ownership check before reg.exe imports it.
 * Setting the service to manual start and deleting the policy follow whatever became of the
 * import, while the backup is deleted only after a successful one. Failures are collected beside
 * the completed actions and do not stop the later steps.
 */
#include "systemdns/dns_conflict_policy.h"

#include <filesystem>
#include <system_error>

#include "base/encoding.h"
#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "core/app_paths.h"
#include "core/binary_fingerprint.h"
#include "core/file_bytes.h"
#include "core/runners.h"
#include "platform/environment.h"
#include "platform/file_owner.h"
#include "platform/files.h"

namespace vk {
namespace {

// The policy is a few hundred bytes; anything far larger is not one.
constexpr std::uintmax_t kMaxPolicyBytes = 1 << 20;

// The checksum of a non-empty regular file; nothing when the backup is not there to import.
struct TriggerBackup {
  // Present without verified covers a digest that differs as well as a file that could not be read
  // for hashing; the caller reports both as a failed checksum.
  bool present = false;
  bool verified = false;
};

TriggerBackup inspectTriggerBackup(const std::string& path, const std::string& recorded) {
  std::error_code ec;
  const auto status = std::filesystem::status(platform::toFsPath(path), ec);
  // A missing path or a directory counts as no backup, which is not an error: the retirement goes
  // on without an import.
  if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return {};
  const auto size = std::filesystem::file_size(platform::toFsPath(path), ec);
  if (ec || size == 0) return {};
  TriggerBackup backup{.present = true};
  const BinaryFingerprintResult digest = binaryFingerprint(path);
  if (!digest.ok) return backup;
  const std::string expected(trimSpace(recorded));
  // A blank recorded checksum accepts any backup that could be hashed. Otherwise the hex digits
  // are compared without regard to case, so "AB" matches "ab".
  backup.verified = expected.empty() || equalFold(expected, hexEncode(digest.sum));
  return backup;
}

// Both files must come from an administrator before reg.exe imports one as LocalSystem.
Status checkAdministratorsOwn(const DNSConflictPolicyRetirementIO& io, const std::vector<std::string>& paths) {
  // Stops at the first path that fails, so the order of the list decides which file the error
  // names. An owner that cannot be read refuses the import just as a wrong one does.
  for (const std::string& path : paths) {
    auto owned = io.ownedByAdministrators(path);
    if (!owned) return fail(owned.error());
    if (!*owned) return fail(path + ": владелец файла не SYSTEM и не Администраторы");
  }
  return {};
}

// "<error> <trimmed output>", as the retirement's error texts show a failed run.
std::string runFailure(const CommandRun& run) {
  // Call it only for a failed run, since it takes the error out of the status. Exit code 1 with
  // the output "ERROR: x\r\n" gives "exit status 1 ERROR: x".
  return sformat("%v %s", run.status.error(), std::string(trimSpace(run.output)));
}

Status removeFileIfPresent(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(platform::toFsPath(path), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
  return {};
}

}  // namespace

std::string dnsConflictPolicyPath() { return platform::joinPath(programDataDir(), kDNSConflictPolicyFileName); }

std::string sharedAccessTriggerBackupPath() {
  return platform::joinPath(programDataDir(), kSharedAccessTriggerBackupFileName);
}

DNSConflictPolicyState readDNSConflictPolicy() {
  auto bytes = readFileBytesIfExists(dnsConflictPolicyPath(), kMaxPolicyBytes);
  // Two tests in one: the read failed, or it succeeded and found no file.
  if (!bytes || !*bytes) return {};
  auto parsed = parseJSON(**bytes, kMaxPolicyBytes);
  if (!parsed || !parsed->is_object()) return {};
  JSONObjectReader r(*parsed, "dns_conflict_policy");
  DNSConflictPolicyState policy;
  // Missing keys fall back to false or empty here. The verdict on wrong types comes from finish(),
  // which therefore has to follow all five reads.
  policy.DisableSharedAccess = r.getBool("disable_shared_access").value_or(false);
  policy.CreatedAt = r.getString("created_at").value_or("");
  policy.OriginalStartMode = r.getString("original_start_mode").value_or("");
  policy.TriggerBackupPath = r.getString("trigger_backup_path").value_or("");
  policy.TriggerBackupSHA256 = r.getString("trigger_backup_sha256").value_or("");
  // A member of the wrong type makes the whole file unreadable, as for the tool that wrote it.
  if (!r.finish()) return {};
  return policy;
}

DNSConflictPolicyRetirementIO liveDNSConflictPolicyRetirementIO(platform::ProcessRunner& runner) {
  // The result holds a reference to the runner, so the runner must outlive it.
  return {.runner = runner,
          .ownedByAdministrators = platform::fileOwnedBySystemOrAdministrators,
          .removeFile = removeFileIfPresent};
}

DNSConflictPolicyRetirement retireLegacyDNSConflictPolicy(const DNSConflictPolicyRetirementIO& io) {
  DNSConflictPolicyRetirement out;
  const DNSConflictPolicyState policy = readDNSConflictPolicy();
  if (!policy.DisableSharedAccess) return out;
  const std::string policyPath = dnsConflictPolicyPath();
  // The import uses this fixed path; the path recorded in the policy is not consulted.
  const std::string backupPath = sharedAccessTriggerBackupPath();
  const std::chrono::milliseconds timeout = kLegacyPolicyCommandTimeout;

  bool imported = false;
  const TriggerBackup backup = inspectTriggerBackup(backupPath, policy.TriggerBackupSHA256);
  if (backup.present && !backup.verified) {
    out.errors.push_back("резервная копия триггеров SharedAccess не прошла проверку контрольной суммы");
  } else if (backup.present) {
    // The policy's owner matters as much as the backup's, because the checksum the backup was
    // measured against comes from the policy.
    if (Status owned = checkAdministratorsOwn(io, {backupPath, policyPath}); !owned) {
      out.errors.push_back("резервная копия триггеров SharedAccess не импортирована: " + owned.error().message());
    } else {
      const CommandRun run = runHiddenCommandWithTimeout(io.runner, timeout, "reg.exe", {"import", backupPath});
      if (run.ok()) {
        imported = true;
        out.actions.push_back("системные триггеры SharedAccess восстановлены из резервной копии");
      } else {
        out.errors.push_back("не удалось восстановить системные триггеры SharedAccess: " + runFailure(run));
      }
    }
  }

  // sc.exe takes "start=" and its value as two separate arguments, so they must not be joined.
  const CommandRun demand =
      runHiddenCommandWithTimeout(io.runner, timeout, "sc.exe", {"config", "SharedAccess", "start=", "demand"});
  if (demand.ok()) {
    out.actions.push_back("SharedAccess возвращён к ручному запуску");
  } else {
    out.errors.push_back("не удалось вернуть SharedAccess ручной тип запуска: " + runFailure(demand));
  }

  // The policy goes even when earlier steps failed; if it stays, the next call repeats the whole
  // clean-up.
  if (Status removed = io.removeFile(policyPath); !removed) {
    out.errors.push_back("не удалось удалить устаревшую политику SharedAccess: " + removed.error().message());
  } else {
    out.actions.push_back("устаревшая политика отключения SharedAccess удалена");
  }

  // A backup that was refused or failed to import stays on disk, and so does an empty one.
  if (imported) {
    if (Status removed = io.removeFile(backupPath); !removed) {
      out.errors.push_back("не удалось удалить использованную резервную копию триггеров SharedAccess: " +
                           removed.error().message());
    } else {
      out.actions.push_back("использованная резервная копия триггеров SharedAccess удалена");
    }
  }
  return out;
}

}  // namespace vk
