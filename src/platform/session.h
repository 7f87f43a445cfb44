// The signed-in user's session: administrator test, the process's identity and the shell's
// elevated start.
#pragma once

#include <cstdint>
#include <string>

namespace vk::platform {

// IsUserAnAdmin: the process runs with administrator rights.
bool isUserAnAdmin();
// The GUI's elevation test: the same question. posix: the simulated machine's administrator
// flag, or a process that an accepted "runas" started.
inline bool isProcessElevated() { return isUserAnAdmin(); }
std::uint32_t currentProcessId();
// The outcome of the shell's "runas": result is what ShellExecute reports (above 32: started),
// systemError the text of the system's error code, or "<nil>" when there was none.
struct ElevatedStartOutcome {
  bool started = false;
  long long result = 0;
  std::string systemError = "<nil>";
};

// Starts the executable with administrator rights through the shell (verb "runas", hidden
// window), showing the elevation prompt when the user needs one. `parameters` is the quoted
// argument text. posix: the simulated machine's elevation policy accepts or refuses.
ElevatedStartOutcome shellExecuteRunAs(const std::string& executable, const std::string& parameters,
                                       const std::string& workingDir);

// Standard output in binary mode, so CR LF and LF reach it as written.
void setStdoutBinary();

}  // namespace vk::platform
