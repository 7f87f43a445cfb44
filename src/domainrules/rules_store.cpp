/*
 * Turns the state file, or the configuration when there is no usable record, into the domain rules
 * held in memory, and writes changes back. initializeDomainRules comes first: it installs the
 * loaded state and settles whether the file may be written at all. Later changes go through
 * update, which edits the state in place and hands it to saveDomainRulesStateLocked. There the
 * state is made canonical, the write ban in unreadFile_ is checked, and the file is written.
 */
#include "domainrules/rules_store.h"

#include <filesystem>
#include <mutex>

#include "base/text.h"
#include "base/time_format.h"
#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/file_bytes.h"
#include "domainrules/rule_layers.h"
#include "grammar/domain_rules.h"
#include "platform/files.h"

namespace vk {
namespace {

// Canonical personal list, minimal common list, schema 1: the form every save writes.
void canonicalise(DomainRulesState& s) {
  // loadDomainRulesState keeps a schema of 2 as read; it becomes 1 here, at the save.
  s.SchemaVersion = 1;
  s.PersonalRules = normalizeDomainRuleList(s.PersonalRules);
  s.CommonRules = minimizeDomainRules(s.CommonRules);
}

// A free name beside the file for keeping an undecodable copy.
std::string asideName(const std::string& path, std::chrono::system_clock::time_point now) {
  std::string stamp = formatRFC3339UTC(now);
  // A colon cannot stand in a Windows file name: 2026-01-02T03:04:05Z becomes 20260102T030405Z.
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  const std::string base = path + ".unreadable-" + stamp;
  std::error_code ec;
  std::string candidate = base;
  // The plain name is tried first, then "-2", "-3" and so on. This form of exists does not throw,
  // and a failed check reads as a free name.
  for (int i = 2; std::filesystem::exists(candidate, ec) && i < 1000; ++i) candidate = base + "-" + std::to_string(i);
  return candidate;
}

}  // namespace

std::string domainRulesStatePath() {
  return (std::filesystem::path(appDataDir()) / "domain_rules_state.json").string();
}

LoadedDomainRulesState loadDomainRulesState(const VeskConfig& config, const std::string& path,
                                            const ReadStateFileFn& readFile) {
  LoadedDomainRulesState out;
  DomainRulesState read;
  auto bytes = readFile(path);
  if (!bytes) {
    out.condition = StateFileCondition::Unreadable;
    out.problem = bytes.error().message();
  } else if (!bytes->has_value()) {
    out.condition = StateFileCondition::Missing;
  } else if (auto decoded = decodeDomainRulesState(**bytes); !decoded) {
    out.condition = StateFileCondition::Undecodable;
    out.problem = decoded.error().message();
  } else {
    out.condition = StateFileCondition::Decoded;
    read = std::move(*decoded);
  }

  // Schema 0 is what read has when nothing was decoded, and a decoded record may carry it too;
  // both go on to the defaults below. For the decoded one the condition still says Decoded.
  if (read.SchemaVersion != 0) {
    read.PersonalRules = normalizeDomainRuleList(read.PersonalRules);
    // An empty common list gets the seed when no version comes with it. With a version such as "
    // v3 " it counts as a real list that is empty, and stays so.
    if (read.CommonRules.empty() && trimSpace(read.CommonVersion).empty()) {
      read.CommonRules = seedCommonDomainRules();
      read.CommonVersion = std::string(kSeedCommonVersion);
    }
    read.CommonRules = minimizeDomainRules(read.CommonRules);
    out.state = std::move(read);
    return out;
  }
  // The template supplies the schema and the common version; the personal list comes from the
  // suffixes in the configuration.
  out.state = domainRulesStateTemplate();
  out.state.PersonalRules = normalizeDomainRuleList(config.DomainSuffixes);
  out.state.CommonRules = seedCommonDomainRules();
  return out;
}

// Takes the given functions or fills in the real ones. The clock is kept as a plain pointer, so a
// caller's clock must outlive the store. The state file is not read before initializeDomainRules.
DomainRulesStore::DomainRulesStore(DomainRulesStoreOptions options)
    : path_(options.path.empty() ? domainRulesStatePath() : std::move(options.path)),
      readFile_(options.readFile ? std::move(options.readFile) : ReadStateFileFn([](const std::string& p) {
        return readFileBytesIfExists(p, kMaxDomainRulesStateBytes);
      })),
      writeFile_(options.writeFile ? std::move(options.writeFile) : WriteStateFileFn(writeAtomicSettings)),
      log_(options.log ? std::move(options.log) : StateLogFn([](const std::string& line) { writeAppLogLine(line); })),
      clock_(options.clock != nullptr ? options.clock : &systemClock()) {}

VeskConfig DomainRulesStore::initializeDomainRules(const VeskConfig& config) {
  LoadedDomainRulesState loaded = loadDomainRulesState(config, path_, readFile_);
  // A separate copy, because the returned configuration is built from it after the lock is
  // released.
  const DomainRulesState state = loaded.state;
  std::unique_lock lock(domainRulesStateMu_);
  currentDomainRulesState_ = loaded.state;
  if (loaded.condition == StateFileCondition::Unreadable) {
    // Set before the save further down, which is then refused and leaves the unread file alone.
    unreadFile_ = loaded.problem;
    // The log function runs under the write lock, so it must not call back into the store.
    log_(sformat("Файл состояния доменных правил не прочитан (%s); он не будет перезаписан до перезапуска",
                 loaded.problem));
  } else if (loaded.condition == StateFileCondition::Undecodable) {
    const std::string aside = asideName(path_, clock_->now());
    // A successful move frees the path for the fresh state. After a failed one the undecodable
    // file is still in place, so it gets the same write ban as an unread file.
    if (Status moved = platform::moveFileReplace(path_, aside); !moved) {
      unreadFile_ = moved.error().message();
      log_(sformat("Файл состояния доменных правил не распознан (%s) и не отложен (%s); он не будет перезаписан",
                   loaded.problem, moved.error().message()));
    } else {
      log_(sformat("Файл состояния доменных правил не распознан (%s); он сохранён как %s", loaded.problem, aside));
    }
  }
  (void)saveDomainRulesStateLocked();
  lock.unlock();
  return configWithDomainRuleLayers(config, DomainRuleLayers{state.CommonRules, state.PersonalRules});
}

void DomainRulesStore::readDomainRulesState(const std::function<void(const DomainRulesState&)>& reader) const {
  std::shared_lock lock(domainRulesStateMu_);
  reader(currentDomainRulesState_);
}

DomainRulesState DomainRulesStore::domainRulesStateSnapshot() const {
  std::shared_lock lock(domainRulesStateMu_);
  return currentDomainRulesState_;
}

std::vector<std::string> DomainRulesStore::personalDomainRules() const {
  return domainRulesStateSnapshot().PersonalRules;
}

Status DomainRulesStore::saveDomainRulesStateLocked() {
  // Runs ahead of the ban check, so the state in memory becomes canonical even when the save is
  // refused.
  canonicalise(currentDomainRulesState_);
  if (unreadFile_) {
    return fail(sformat("файл состояния доменных правил не удалось прочитать при запуске, он не перезаписывается: %s",
                        *unreadFile_));
  }
  return writeFile_(path_, encodeDomainRulesState(currentDomainRulesState_));
}

Status DomainRulesStore::saveDomainRulesState() {
  std::unique_lock lock(domainRulesStateMu_);
  return saveDomainRulesStateLocked();
}

Status DomainRulesStore::update(const std::function<Status(DomainRulesState&)>& change, bool rollbackOnSaveFailure) {
  std::unique_lock lock(domainRulesStateMu_);
  // The change edits the live state, so this copy is what undoes a change that fails halfway or,
  // on request, one whose save fails.
  DomainRulesState kept = currentDomainRulesState_;
  if (Status s = change(currentDomainRulesState_); !s) {
    currentDomainRulesState_ = std::move(kept);
    return s;
  }
  Status saved = saveDomainRulesStateLocked();
  if (!saved && rollbackOnSaveFailure) currentDomainRulesState_ = std::move(kept);
  return saved;
}

Status DomainRulesStore::setPersonalDomainRules(const std::vector<std::string>& rules) {
  return update(
      [&](DomainRulesState& s) -> Status {
        s.PersonalRules = normalizeDomainRuleList(rules);
        // Counts an unchanged list too. When the save fails, update restores the old number
        // together with the old rules.
        s.PersonalRevision += 1;
        s.PersonalSyncPending = true;
        return {};
      },
      true);
}

void DomainRulesStore::setDomainRulesSyncError(const Error& error) {
  (void)update(
      [&](DomainRulesState& s) -> Status {
        s.LastSyncError = error.message();
        return {};
      },
      false);
}

}  // namespace vk
