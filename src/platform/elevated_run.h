// A program run with administrator rights through the shell's "runas" and waited for: the GUI
// stays unelevated and asks an elevated copy of itself for one privileged step, judging it by
// its exit code.
#pragma once

#include <chrono>
#include <string>

#include "base/result.h"

namespace vk::platform {

// The program's exit code once it ended within the time. A refused elevation prompt fails with
// the system's text ("The operation was canceled by the user."); past the time the program is
// left running and the call fails. `parameters` is the quoted argument text. posix: the
// simulated machine's elevation policy answers the prompt, and the program runs as
// administrator of the machine.
Result<int> runElevatedAndWait(const std::string& executable, const std::string& parameters,
                               std::chrono::milliseconds timeout);

}  // namespace vk::platform
