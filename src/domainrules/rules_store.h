// `currentDomainRulesState`, the one rules state of the GUI process, behind its reader-writer
// lock, and its file. Every writer holds the write lock across its change and the file write,
// so the file always holds a state that existed in memory and writes never overlap. The lock
// is not reentrant: the callbacks given to the mutators must not call back into the store.
//
// The file is never written over when it could not be read at load (a sharing violation, a
// permission problem): its content is unknown and may hold the installation's identity. Such a
// store keeps working in memory and refuses every save. A file that reads but does not decode
// is moved aside, kept, before the fresh state is written.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "core/config.h"
#include "domainrules/rules_state.h"

namespace vk {

// Where the state file lies: "domain_rules_state.json" in the per-user folder.
std::string domainRulesStatePath();

using ReadStateFileFn = std::function<Result<std::optional<std::string>>(const std::string& path)>;
using WriteStateFileFn = std::function<Status(const std::string& path, std::string_view bytes)>;
using StateLogFn = std::function<void(const std::string& line)>;

struct DomainRulesStoreOptions {
  std::string path;              // empty: domainRulesStatePath()
  ReadStateFileFn readFile;      // empty: the file read whole (bounded); nothing when missing
  WriteStateFileFn writeFile;    // empty: writeAtomicSettings
  StateLogFn log;                // empty: the GUI log
  const Clock* clock = nullptr;  // empty: the system clock
};

// How the file looked when it was loaded.
enum class StateFileCondition { Missing, Decoded, Unreadable, Undecodable };

struct LoadedDomainRulesState {
  DomainRulesState state;
  StateFileCondition condition = StateFileCondition::Missing;
  std::string problem;  // the read or decode error, for the log
};

// The load with defaults and migration; touches nothing but the file read.
LoadedDomainRulesState loadDomainRulesState(const VeskConfig& config, const std::string& path,
                                            const ReadStateFileFn& readFile);

class DomainRulesStore {
 public:
  explicit DomainRulesStore(DomainRulesStoreOptions options = {});

  const std::string& path() const { return path_; }
  const Clock& clock() const { return *clock_; }

  // Loads or creates the state, installs it and saves it (a failed save is ignored); returns
  // the configuration with its rule lists filled from the loaded state.
  VeskConfig initializeDomainRules(const VeskConfig& config);

  // A copy under the read lock.
  DomainRulesState domainRulesStateSnapshot() const;
  // Reads the state under the read lock without copying it (the GUI's summary reads the large
  // common list on every keystroke); the reader must not call back into the store.
  void readDomainRulesState(const std::function<void(const DomainRulesState&)>& reader) const;
  std::vector<std::string> personalDomainRules() const;

  // A new personal list as a local change: canonical, revision + 1, pending. A failed save
  // puts the previous state back and returns the error.
  Status setPersonalDomainRules(const std::vector<std::string>& rules);

  // Records a failed exchange with the server; a failed save is ignored.
  void setDomainRulesSyncError(const Error& error);

  // Runs the change under the write lock and saves. With rollbackOnSaveFailure the previous
  // state is put back when the save fails and its error returned; otherwise the change stays
  // in memory and the save's outcome is only returned. A failing change leaves the state as
  // it was and saves nothing.
  Status update(const std::function<Status(DomainRulesState&)>& change, bool rollbackOnSaveFailure);

  // Saves the state as it is: whether what is learnt now can be kept.
  Status saveDomainRulesState();

  // Held across a registration, whichever client over this state runs it: an installation
  // registered twice leaves the clients with different credentials.
  [[nodiscard]] std::unique_lock<std::mutex> lockDomainRulesRegistration() {
    return std::unique_lock(domainRulesRegistrationMu_);
  }

 private:
  // The caller holds the write lock.
  Status saveDomainRulesStateLocked();

  std::string path_;
  ReadStateFileFn readFile_;
  WriteStateFileFn writeFile_;
  StateLogFn log_;
  const Clock* clock_;

  std::mutex domainRulesRegistrationMu_;  // outside domainRulesStateMu_
  mutable std::shared_mutex domainRulesStateMu_;
  DomainRulesState currentDomainRulesState_;
  // Set when the file could not be read at load; no save may write over it.
  std::optional<std::string> unreadFile_;
};

}  // namespace vk
