/*
 * Starts the program's own executable again with administrator rights, in two ways.
 * shellExecuteRunAsSelf starts it without waiting for it to end and logs a failure;
 * runElevatedSelfAndWaitTimeout goes through a PowerShell script that waits, and returns the
 * failure to its caller. Both reach the system through the functions in ElevatedSelfSystem, which
 * liveElevatedSelf fills with the real ones.
 */
#include "core/elevated_self.h"

#include "base/format.h"
#include "base/text.h"
#include "base/windows_command_line.h"
#include "core/app_log.h"
#include "core/runners.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace vk {

ElevatedSelfSystem liveElevatedSelf() {
  return {.executablePath = platform::executablePath,
          .shellRunAs = platform::shellExecuteRunAs,
          .runner = platform::makeProcessRunner(),
          .log = writeAppLogLine,
          .clock = &systemClock()};
}

// Accepts ASCII letters, digits and - _ = . alone, so "--mode=a.b" passes and a path with a
// backslash does not. An empty argument is refused because it would vanish in the unquoted join.
bool plainShellArgument(std::string_view arg) {
  if (arg.empty()) return false;
  for (const char c : arg) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '=' || c == '.';
    if (!plain) return false;
  }
  return true;
}

bool shellExecuteRunAsSelf(const std::vector<std::string>& args, const ElevatedSelfSystem& system) {
  auto self = system.executablePath();
  if (!self) {
    system.log(sformat("ShellExecute runas: %v", self.error()));
    return false;
  }
  // Joined without quotes, a blank or a quote would make more arguments of one.
  for (const std::string& arg : args) {
    if (!plainShellArgument(arg)) {
      system.log(
          sformat("ShellExecute runas: %v", Error(sformat("argument %q holds a character that needs quoting", arg))));
      return false;
    }
  }
  const std::string folder = platform::fromFsPath(platform::toFsPath(*self).parent_path());
  const platform::ElevatedStartOutcome outcome = system.shellRunAs(*self, join(args, " "), folder);
  // ShellExecute reports success by a value above 32; anything up to 32 is an error code.
  if (outcome.result > 32) return true;
  system.log(sformat("ShellExecute runas failed: ret=%d err=%v", outcome.result, outcome.systemError));
  return false;
}

// The arguments are quoted twice: first by the Windows command-line rules into one string, then as
// a PowerShell literal around it. The Stop preference ends the script when the start fails, before
// it reads an exit code from $p.
std::string elevatedRunScript(const std::string& executable, const std::vector<std::string>& args) {
  return sformat(
      "$ErrorActionPreference='Stop'; $p=Start-Process -FilePath %s -ArgumentList %s -Verb RunAs -WindowStyle Hidden "
      "-Wait -PassThru; exit [int]$p.ExitCode",
      quotePowerShellLiteral(executable), quotePowerShellLiteral(quoteWindowsArgs(args)));
}

Status runElevatedSelfAndWaitTimeout(std::chrono::milliseconds timeout, const std::vector<std::string>& args,
                                     const ElevatedSelfSystem& system) {
  auto self = system.executablePath();
  if (!self) return fail(self.error());
  // Zero or less: no deadline.
  const CommandRun run = runHiddenCommandWithTimeout(
      *system.runner, timeout.count() > 0 ? timeout : std::chrono::milliseconds(0), "powershell.exe",
      {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", elevatedRunScript(*self, args)},
      *system.clock);
  if (run.ok()) return {};
  // Text printed by the script explains more than the bare run status, which is returned when the
  // output is blank.
  const std::string_view output = trimSpace(run.output);
  if (!output.empty()) return fail(std::string(output));
  return run.status;
}

}  // namespace vk
