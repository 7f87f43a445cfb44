// This executable started once more with administrator rights. Two ways: handed to the shell's
// "runas" and not waited for (the GUI's hand-over to an elevated copy of itself), or run hidden
// through PowerShell's Start-Process with the RunAs verb and waited for, when the caller needs
// the exit code (the DNS cache flush, the guided service start).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "platform/process.h"
#include "platform/session.h"

namespace vk {

// What the elevated starts need of the system; tests replace single pieces.
struct ElevatedSelfSystem {
  std::function<Result<std::string>()> executablePath;
  std::function<platform::ElevatedStartOutcome(const std::string& executable, const std::string& parameters,
                                               const std::string& workingDir)>
      shellRunAs;
  // Runs powershell.exe.
  std::shared_ptr<platform::ProcessRunner> runner;
  // One GUI log line.
  std::function<void(const std::string& line)> log;
  const Clock* clock = &systemClock();
};

// The platform's calls and the GUI log.
ElevatedSelfSystem liveElevatedSelf();

// True when the argument may be handed to the shell as it is: the shell start joins the
// arguments with blanks and quotes nothing, so only letters, digits and "-", "_", "=", "."
// pass, and an empty argument does not.
bool plainShellArgument(std::string_view arg);

// Hands this executable with the arguments, joined by single blanks, to the shell's "runas"
// in the executable's folder with a hidden window. True when the shell started it; otherwise
// false and a log line (also for an argument that is not plain).
bool shellExecuteRunAsSelf(const std::vector<std::string>& args, const ElevatedSelfSystem& system = liveElevatedSelf());

// The PowerShell script that starts the executable elevated and hidden, waits for it and ends
// with its exit code; the arguments quoted by the Windows rules.
std::string elevatedRunScript(const std::string& executable, const std::vector<std::string>& args);

// Runs this executable elevated with the arguments and waits for it: within the time-out when
// it is above zero, else without a deadline. No error for exit code 0; otherwise the
// PowerShell output trimmed, or when there is none the run's own error ("exit status 3", the
// deadline's text). A refused elevation prompt is an error as well. Never shows a message.
Status runElevatedSelfAndWaitTimeout(std::chrono::milliseconds timeout, const std::vector<std::string>& args,
                                     const ElevatedSelfSystem& system = liveElevatedSelf());

}  // namespace vk
