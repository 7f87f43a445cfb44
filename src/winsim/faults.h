// Fault rules of the simulated machine, in <state>/faults.json (no file: no faults):
//   {"rules": [{"program": "netsh.exe", "args_contains": "dnsservers", "nth": 2,
//               "action": "fail", "exit_code": 1, "output": "..."}],
//    "file_hooks": [{"path_suffix": "config.json", "op": "rename", "action": "fail"}]}
// program: the stand-in's name (any case, ".exe" optional). args_contains: a text found in the
// arguments joined by blanks, or a list of texts each equal to one whole argument. nth: the nth
// matching run fails (1-based); 0 or absent: every matching run. Program actions: "fail" (exit
// code and output), "hang" (never ends), "noop" (the normal output and exit 0, no effect),
// "kill_caller_before" / "kill_caller_after" (SIGKILL the caller before / after the effect),
// "delay" (waits "delay_ms", then runs as usual).
// File hooks act on a rename (moveFileReplace, moveFileNoReplace), a write (WriteFile::write,
// writeFileInPlace) or a remove (removeFileIfExists) of a path ending in path_suffix, counted
// the same way: "fail" fails it, "kill_caller_before" / "kill_caller_after" SIGKILL the process
// doing it before / after its effect. Match counters live in <state>/fault_counts.json and
// restart when the rules change.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "winsim/state.h"

namespace vk::winsim {

enum class FaultAction { fail, hang, noop, killCallerBefore, killCallerAfter, delay };

struct ProgramFault {
  FaultAction action = FaultAction::fail;
  int exitCode = 1;    // fail
  std::string output;  // fail
  int delayMs = 0;     // delay
};

std::string_view faultActionName(FaultAction action);

// Lower case with ".exe" appended when missing: "NETSH" -> "netsh.exe".
std::string canonicalProgramName(std::string_view name);

// Counts this run against every rule it matches and returns the first rule that fires.
Result<std::optional<ProgramFault>> takeProgramFault(const Machine& machine, std::string_view program,
                                                     const std::vector<std::string>& args);

enum class FileOp { rename, write, remove };

// The action of the hook that fires for this operation (fail, killCallerBefore or
// killCallerAfter), nothing when none does. Reads the machine's folder as it is and makes
// nothing, so it is cheap when there is no rules file.
Result<std::optional<FaultAction>> takeFileFault(const std::string& stateDir, std::string_view path, FileOp op);

}  // namespace vk::winsim
