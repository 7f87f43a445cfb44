// The processes of the simulated machine, as the process calls of the posix backend and the
// taskkill.exe stand-in see them. Two kinds:
//   - simulated: the entries of processes.json (see process_table.h); they end only when a
//     stand-in removes them;
//   - real: host processes whose environment at start named the machine's folder in
//     VARDELKIN_WINSIM (what a test, the service manager, or a process of the machine started
//     for it). Their image path is their host path.
// A host process outside the machine does not exist for it: nothing here waits for, reads or
// ends one.
#pragma once

#include <sys/types.h>

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/result.h"
#include "winsim/state.h"

namespace vk::winsim {

// Set in the environment of a process started through an accepted "runas": it runs with
// administrator rights whatever machine.json says of the user.
inline constexpr const char* elevatedEnv = "VARDELKIN_WINSIM_ELEVATED";

// The user's answer to an elevation prompt: the machine's "elevationPolicy", "accept" (also
// when it is not set or the document cannot be read) or anything else, which refuses.
bool elevationAccepted(const Machine& machine);

// Whether a host process runs: ended processes linger as zombies until reaped, and for the
// machine they are gone.
bool hostProcessAlive(pid_t pid);

struct MachineProcess {
  bool simulated = false;
  std::optional<std::string> imagePath;  // nothing: the process cannot be opened for queries
};

// The process with this id, when the machine has one. A real process that has ended (also one
// not yet reaped) is none.
std::optional<MachineProcess> findMachineProcess(const Machine& machine, pid_t pid);

// Ending one: a simulated process leaves processes.json (its document given here); a real one
// gets SIGKILL (force) or SIGTERM (a request to end).
void removeSimProcess(nlohmann::ordered_json& processesDoc, pid_t pid);
Status signalHostProcess(pid_t pid, bool force);

}  // namespace vk::winsim
