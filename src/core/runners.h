// Running outside programs with a hidden window and a deadline, and PowerShell scripts.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "platform/process.h"

namespace vk {

// The captured output always comes back, also with an error, as UTF-8: the runners decode it
// from the console's code page (Windows: the OEM code page) before anyone parses or logs it.
struct CommandRun {
  std::string output;
  Status status;
  bool ok() const { return status.has_value(); }
};

// Errors: "exit status N" for a non-zero exit code; the start failure's own error; and, when
// the deadline passed, "<program> exceeded <timeout>" (timeout as "3s", "2m0s").
CommandRun runHiddenCommandWithTimeout(platform::ProcessRunner& runner, std::chrono::milliseconds timeout,
                                       const std::string& program, const std::vector<std::string>& args,
                                       const Clock& clock = systemClock());

// The preamble makes the first failing command end the script and makes the output UTF-8
// without a byte-order mark, so that output is read as UTF-8 whatever the console's code page.
inline constexpr const char* kPowerShellPreamble =
    "$ErrorActionPreference='Stop'; $enc = New-Object System.Text.UTF8Encoding $false; "
    "[Console]::OutputEncoding = $enc; $OutputEncoding = $enc; ";

CommandRun runPowerShellJSONWithTimeout(platform::ProcessRunner& runner, std::chrono::milliseconds timeout,
                                        const std::string& script, const Clock& clock = systemClock());

}  // namespace vk
