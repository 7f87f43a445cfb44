/*
 * Runs an outside program through the given process runner and turns its raw outcome into UTF-8
 * text plus one status. The public functions only choose the arguments and how the output is to be
 * read; the shared helper times the run, decodes the output and settles the status, where a later
 * finding overwrites an earlier one.
 */
#include "core/runners.h"

#include "base/format.h"
#include "base/text.h"
#include "platform/code_page.h"

namespace vk {
namespace {

// console: the console's code page. utf8: a program told to print UTF-8; what it printed
// before that took hold (PowerShell's own parse errors) is still in the console's code page.
enum class OutputText { console, utf8 };

CommandRun runDecoded(platform::ProcessRunner& runner, std::chrono::milliseconds timeout, const std::string& program,
                      const std::vector<std::string>& args, const Clock& clock, OutputText text) {
  const auto started = clock.steadyNow();
  platform::ProcessOutcome outcome = runner.run({.program = program, .args = args, .timeout = timeout});
  // The output is judged as a whole: one invalid byte sends all of it through the outcome's code
  // page.
  const bool utf8 = text == OutputText::utf8 && isValidUTF8(outcome.output);
  const std::uint32_t codePage = utf8 ? platform::kUTF8CodePage : outcome.outputCodePage;
  CommandRun run{.output = platform::codePageToUTF8(outcome.output, codePage), .status = {}};
  if (outcome.startError) {
    run.status = fail(*outcome.startError);
  } else if (outcome.exitCode != 0) {
    run.status = fail(sformat("exit status %d", outcome.exitCode));
  }
  // Checked last so that it wins: a timed-out program with exit code -1 reports the deadline, not
  // "exit status -1". A run that exits with 0 but took 5 s of a 5 s timeout fails too, and a
  // timeout of 0 turns the check off.
  const bool pastDeadline = timeout.count() > 0 && (outcome.timedOut || clock.steadyNow() - started >= timeout);
  if (pastDeadline) run.status = fail(sformat("%s exceeded %s", program, formatDuration(timeout)));
  return run;
}

}  // namespace

CommandRun runHiddenCommandWithTimeout(platform::ProcessRunner& runner, std::chrono::milliseconds timeout,
                                       const std::string& program, const std::vector<std::string>& args,
                                       const Clock& clock) {
  return runDecoded(runner, timeout, program, args, clock, OutputText::console);
}

CommandRun runPowerShellJSONWithTimeout(platform::ProcessRunner& runner, std::chrono::milliseconds timeout,
                                        const std::string& script, const Clock& clock) {
  // The preamble must precede the script to cover its first command. Without a profile no profile
  // script can print into the output.
  return runDecoded(
      runner, timeout, "powershell.exe",
      {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", kPowerShellPreamble + script}, clock,
      OutputText::utf8);
}

}  // namespace vk
