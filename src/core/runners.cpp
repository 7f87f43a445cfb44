#include "core/runners.h"

#include "base/format.h"

namespace vk {

CommandRun runHiddenCommandWithTimeout(platform::ProcessRunner& runner, std::chrono::milliseconds timeout,
                                       const std::string& program, const std::vector<std::string>& args,
                                       const Clock& clock) {
  const auto started = clock.steadyNow();
  platform::ProcessOutcome outcome = runner.run({.program = program, .args = args, .timeout = timeout});
  CommandRun run{.output = std::move(outcome.output), .status = {}};
  if (outcome.startError) {
    run.status = fail(*outcome.startError);
  } else if (outcome.exitCode != 0) {
    run.status = fail(sformat("exit status %d", outcome.exitCode));
  }
  const bool pastDeadline = timeout.count() > 0 && (outcome.timedOut || clock.steadyNow() - started >= timeout);
  if (pastDeadline) run.status = fail(sformat("%s exceeded %s", program, formatDuration(timeout)));
  return run;
}

CommandRun runPowerShellJSONWithTimeout(platform::ProcessRunner& runner, std::chrono::milliseconds timeout,
                                        const std::string& script, const Clock& clock) {
  return runHiddenCommandWithTimeout(
      runner, timeout, "powershell.exe",
      {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", kPowerShellPreamble + script}, clock);
}

}  // namespace vk
