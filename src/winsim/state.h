// The simulated Windows machine behind the posix backend and the stand-in programs.
//
// One folder holds it (VARDELKIN_WINSIM, else a per-user default):
//   registry.json network.json services.json processes.json machine.json   state documents
//   faults.json, fault_counts.json                                          fault rules and counters
//   journal.jsonl                                                           one line per stand-in run
//   winsim.lock                                                             the machine-wide lock
//   C/...                                                                   the drive C: folders
//   bin/                                                                    the stand-in programs
// Every document is replaced atomically under the lock. A missing or empty folder is a fresh
// machine, made on first use; documents a test wrote beforehand are kept.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vk::winsim {

inline constexpr const char* stateDirEnv = "VARDELKIN_WINSIM";
inline constexpr const char* programEnv = "VARDELKIN_WINSIM_PROGRAM";

enum class Doc { registry, network, services, processes, machine };

// The document's name; its file is "<name>.json". Unknown names are refused by docFromName.
std::string_view docName(Doc doc);
Result<Doc> docFromName(std::string_view name);
const std::vector<Doc>& allDocs();

// The names the multi-call program is installed under in <state>/bin.
const std::vector<std::string>& standInNames();

// The folder named by VARDELKIN_WINSIM (made absolute); unset or empty: $XDG_STATE_HOME or
// ~/.local/state, then "vardelkin-winsim".
Result<std::string> stateDirFromEnv();

// The multi-call program: VARDELKIN_WINSIM_PROGRAM, else "winsim" beside the running executable.
Result<std::string> standInProgramPath();

class Machine {
 public:
  // Opens the machine in the folder, making what is missing: folders, documents with their
  // defaults, links of the stand-in programs.
  static Result<Machine> open(const std::string& dir);
  static Result<Machine> openFromEnv();
  // The machine's folder layout, without making anything.
  static Machine at(std::string dir) { return Machine(std::move(dir)); }

  const std::string& dir() const { return dir_; }
  std::string binDir() const { return dir_ + "/bin"; }
  std::string journalPath() const { return dir_ + "/journal.jsonl"; }
  std::string faultsPath() const { return dir_ + "/faults.json"; }
  // The change counter of network.json, moved by every write of it (winsim/change_counter.h).
  std::string networkChangesPath() const { return dir_ + "/network.changes"; }
  std::string docPath(Doc doc) const;

  // "C:\\ProgramData\\x" (either slash, any case of the drive letter) -> <state>/C/ProgramData/x.
  // Other drives, relative paths and ".." segments are refused.
  Result<std::string> hostPath(std::string_view windowsPath) const;
  // ProgramData and LOCALAPPDATA for processes the simulation starts, and VARDELKIN_WINSIM so
  // they share this machine.
  std::vector<std::pair<std::string, std::string>> processEnv() const;

  // A copy of the document under the lock.
  Result<nlohmann::ordered_json> readState(Doc doc) const;
  // Read-modify-write under the lock: fn changes the document; it is written back only when fn
  // succeeds and the document changed. Not re-entrant: fn must not open another transaction.
  Status withState(Doc doc, const std::function<Status(nlohmann::ordered_json&)>& fn) const;

 private:
  // Replaces the document, with the state lock held.
  Status writeDocument(Doc doc, const nlohmann::ordered_json& value) const;
  explicit Machine(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

// This process's environment ("NAME=value" entries) with the given variables put over it: the
// environment of a process the simulation starts.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& overrides);

// The default content of a document on a fresh machine (fresh GUIDs each call).
nlohmann::ordered_json defaultDocument(Doc doc);

}  // namespace vk::winsim
