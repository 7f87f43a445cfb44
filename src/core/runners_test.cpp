/*
 * Checks how the runners turn a process outcome into decoded text and an error, without starting
 * any process. A scripted runner returns a prepared outcome and keeps the request it was given, so
 * a test can look at both ends: what was asked of the platform and what the caller gets back. The
 * cases cover the order of the errors, the choice of code page and the exact PowerShell command
 * line.
 */
#include "core/runners.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/fake_clock.h"

namespace vk {
namespace {

// Hands back a scripted outcome and records the request.
class ScriptedRunner final : public platform::ProcessRunner {
 public:
  explicit ScriptedRunner(platform::ProcessOutcome outcome) : outcome_(std::move(outcome)) {}
  platform::ProcessOutcome run(const platform::ProcessRequest& request) override {
    // The request is copied because the runner builds it as a temporary that is gone once the call
    // returns.
    last = request;
    return outcome_;
  }
  platform::ProcessRequest last;

 private:
  platform::ProcessOutcome outcome_;
};

struct OutcomeCase {
  const char* name;
  platform::ProcessOutcome outcome;
  std::chrono::milliseconds timeout;
  const char* error;  // empty: success
};

// The two deadline cases carry exit code -1 as well, so they also show that the deadline text
// replaces "exit status -1".
TEST(RunHiddenCommand, MapsOutcomesToErrors) {
  const std::vector<OutcomeCase> cases = {
      {"success", {.output = "ok\r\n", .exitCode = 0}, std::chrono::seconds(5), ""},
      {"exit code", {.output = "bad\r\n", .exitCode = 3}, std::chrono::seconds(5), "exit status 3"},
      {"deadline",
       {.output = "partial", .exitCode = -1, .timedOut = true},
       std::chrono::seconds(20),
       "netsh.exe exceeded 20s"},
      {"deadline in minutes",
       {.output = "", .exitCode = -1, .timedOut = true},
       std::chrono::seconds(120),
       "netsh.exe exceeded 2m0s"},
      {"start failure",
       {.startError = Error("exec: \"netsh.exe\": executable file not found in %PATH%")},
       std::chrono::seconds(5),
       "exec: \"netsh.exe\": executable file not found in %PATH%"},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner runner(c.outcome);
    // Nothing moves this clock during the call, so the measured time is zero and only the timedOut
    // flag can produce a deadline error.
    testing::FakeClock clock;
    CommandRun run = runHiddenCommandWithTimeout(runner, c.timeout, "netsh.exe", {"interface", "show"}, clock);
    // The outputs in the table are plain ASCII, so decoding leaves them as they were, with "\r\n"
    // kept.
    EXPECT_EQ(run.output, c.outcome.output);
    EXPECT_EQ(errorText(run.status), c.error);
    EXPECT_EQ(runner.last.program, "netsh.exe");
    EXPECT_EQ(runner.last.timeout, c.timeout);
  }
}

TEST(RunHiddenCommand, DecodesTheOutputFromTheConsolesCodePage) {
  // The code page 850 literal is split after \x81 because a hex escape takes in every hex digit
  // that follows, and "be" would be read as part of it. The stray-byte case shows that output
  // already marked as UTF-8 is still converted: the bad byte becomes U+FFFD.
  struct Case {
    const char* name;
    platform::ProcessOutcome outcome;
    std::string output;
  } cases[] = {
      {"code page 866",
       {.output = "\x8e\xe8\xa8\xa1\xaa\xa0 \xe3\xa4\xa0\xab\xa5\xad\xa8\xef", .outputCodePage = 866},
       "Ошибка удаления"},
      {"code page 850",
       {.output = "Zeit\x81"
                  "berschreitung",
        .outputCodePage = 850},
       "Zeitüberschreitung"},
      {"UTF-8 with a stray byte", {.output = "ok\xff", .outputCodePage = 65001}, "ok\ufffd"},
      {"on an error too", {.output = "\x8e\xe8", .exitCode = 1, .outputCodePage = 866}, "Ош"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner runner(c.outcome);
    EXPECT_EQ(runHiddenCommandWithTimeout(runner, std::chrono::seconds(5), "route.exe", {}).output, c.output);
  }
}

TEST(RunPowerShell, ReadsUTF8AndFallsBackToTheConsoleForWhatCameBeforeThePreamble) {
  // The preamble made the output UTF-8, whatever the console had.
  ScriptedRunner utf8({.output = "{\"name\":\"Сеть\"}", .exitCode = 0, .outputCodePage = 866});
  // The bytes are valid UTF-8, so the 866 in the outcome is ignored.
  EXPECT_EQ(runPowerShellJSONWithTimeout(utf8, std::chrono::seconds(45), "x").output, "{\"name\":\"Сеть\"}");
  // A parse error is printed before any of the script runs: in the console's code page.
  ScriptedRunner early({.output = "\x8e\xe8\xa8\xa1\xaa\xa0", .exitCode = 1, .outputCodePage = 866});
  // The first byte, 0x8e, can't begin a UTF-8 sequence, so the check fails and the outcome's code
  // page 866 is used.
  EXPECT_EQ(runPowerShellJSONWithTimeout(early, std::chrono::seconds(45), "x").output, "Ошибка");
}

TEST(RunPowerShell, PassesPreambleAndScriptAsOneArgument) {
  ScriptedRunner runner({.output = "{}", .exitCode = 0});
  auto run = runPowerShellJSONWithTimeout(runner, std::chrono::seconds(45), "Get-NetAdapter | ConvertTo-Json");
  ASSERT_TRUE(run.ok());
  // Five switches and values, then the whole script text as the sixth argument, at index 5.
  ASSERT_EQ(runner.last.args.size(), 6u);
  EXPECT_EQ(runner.last.program, "powershell.exe");
  EXPECT_EQ(runner.last.args[0], "-NoProfile");
  EXPECT_EQ(runner.last.args[4], "-Command");
  EXPECT_EQ(
      runner.last.args[5],
      "$ErrorActionPreference='Stop'; $enc = New-Object System.Text.UTF8Encoding $false; [Console]::OutputEncoding "
      "= $enc; $OutputEncoding = $enc; Get-NetAdapter | ConvertTo-Json");
}

}  // namespace
}  // namespace vk
