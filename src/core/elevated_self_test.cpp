// The two elevated starts of this executable over fakes: the shell start with its plain
// arguments and log lines, and the waited run's PowerShell script and the errors it reports.
#include "core/elevated_self.h"

#include <gtest/gtest.h>

#include "base/windows_command_line.h"
#include "support/fake_clock.h"
#include "support/one_outcome_runner.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

using testing::OneOutcomeRunner;

// The text of a PowerShell single-quoted literal, as PowerShell reads it (plain quotes only).
std::string readLiteral(std::string_view literal) {
  EXPECT_TRUE(literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'') << literal;
  std::string out;
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    out += literal[i];
    if (literal[i] == '\'') ++i;
  }
  return out;
}

TEST(ElevatedRunScript, QuotesThePathAndTheArgumentsForPowerShellAndTheProgram) {
  EXPECT_EQ(elevatedRunScript("C:\\Program Files\\Vardelkin\\Vardelkin.exe", {"--flush-dns-cache"}),
            "$ErrorActionPreference='Stop'; $p=Start-Process -FilePath 'C:\\Program Files\\Vardelkin\\Vardelkin.exe' "
            "-ArgumentList '--flush-dns-cache' -Verb RunAs -WindowStyle Hidden -Wait -PassThru; exit [int]$p.ExitCode");

  // Arguments with blanks, quotes and backslashes reach the program as they were: quoted by the
  // Windows rules, then put in a PowerShell literal with the quotes doubled.
  const std::string exe = "C:\\Users\\O'Neil\\AppData\\Local\\Vardelkin\\Vardelkin.exe";
  const std::vector<std::string> args = {"--bootstrap-service", "--bootstrap-request=C:\\Users\\O'Neil\\a b\\r.json",
                                         "say \"hi\"", "trailing\\"};
  const std::string script = elevatedRunScript(exe, args);
  const std::string head = "$ErrorActionPreference='Stop'; $p=Start-Process -FilePath ";
  const std::string middle = " -ArgumentList ";
  const std::string tail = " -Verb RunAs -WindowStyle Hidden -Wait -PassThru; exit [int]$p.ExitCode";
  ASSERT_TRUE(script.starts_with(head)) << script;
  ASSERT_TRUE(script.ends_with(tail)) << script;
  const std::size_t split = script.find(middle);
  ASSERT_NE(split, std::string::npos);
  const std::string file = script.substr(head.size(), split - head.size());
  const std::string list = script.substr(split + middle.size(), script.size() - tail.size() - split - middle.size());
  EXPECT_EQ(file, "'C:\\Users\\O''Neil\\AppData\\Local\\Vardelkin\\Vardelkin.exe'");
  EXPECT_EQ(readLiteral(file), exe);
  EXPECT_EQ(readLiteral(list), quoteWindowsArgs(args));
  std::vector<std::string> back = splitWindowsCommandLine("x " + readLiteral(list));
  back.erase(back.begin());
  EXPECT_EQ(back, args);
}

struct RunCase {
  const char* name;
  platform::ProcessOutcome outcome;
  std::chrono::milliseconds timeout;
  std::chrono::milliseconds requested;  // the runner's deadline
  const char* error;                    // empty: no error
};

TEST(RunElevatedSelfAndWaitTimeout, ExitCodeZeroOrAReadableError) {
  const std::vector<RunCase> cases = {
      {"exit code 0", {.output = "", .exitCode = 0}, 120s, 120s, ""},
      {"exit code 0 with output", {.output = "noise\r\n", .exitCode = 0}, 120s, 120s, ""},
      {"exit code 3 without output", {.output = "", .exitCode = 3}, 120s, 120s, "exit status 3"},
      {"blank output counts as none", {.output = " \r\n\t", .exitCode = 3}, 120s, 120s, "exit status 3"},
      {"refused prompt: the PowerShell error, trimmed",
       {.output = "Start-Process : This command cannot be run due to the error: The operation was canceled by the "
                  "user.\r\nAt line:1 char:35\r\n \r\n",
        .exitCode = 1},
       120s,
       120s,
       "Start-Process : This command cannot be run due to the error: The operation was canceled by the "
       "user.\r\nAt line:1 char:35"},
      {"deadline", {.output = "", .exitCode = -1, .timedOut = true}, 120s, 120s, "powershell.exe exceeded 2m0s"},
      {"no deadline", {.output = "", .exitCode = 5}, 0ms, 0ms, "exit status 5"},
      {"a negative time-out is no deadline", {.output = "", .exitCode = 0}, -1s, 0ms, ""},
      {"powershell.exe missing",
       {.output = "", .exitCode = -1, .startError = Error("The system cannot find the file specified.")},
       120s,
       120s,
       "The system cannot find the file specified."},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto runner = std::make_shared<OneOutcomeRunner>(c.outcome);
    testing::FakeClock clock;
    const ElevatedSelfSystem system{.executablePath = []() -> Result<std::string> { return "C:\\V\\Vardelkin.exe"; },
                                    .shellRunAs = {},
                                    .runner = runner,
                                    .log = {},
                                    .clock = &clock};
    const Status result = runElevatedSelfAndWaitTimeout(c.timeout, {"--flush-dns-cache"}, system);
    EXPECT_EQ(errorText(result), c.error);
    ASSERT_EQ(runner->requests.size(), 1u);
    const platform::ProcessRequest& r = runner->requests.front();
    EXPECT_EQ(r.program, "powershell.exe");
    EXPECT_EQ(r.args,
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                                        elevatedRunScript("C:\\V\\Vardelkin.exe", {"--flush-dns-cache"})}));
    EXPECT_EQ(r.timeout, c.requested);
  }
}

TEST(RunElevatedSelfAndWaitTimeout, WithoutItsOwnPathNothingRuns) {
  auto runner = std::make_shared<OneOutcomeRunner>(platform::ProcessOutcome{.exitCode = 0});
  const ElevatedSelfSystem system{.executablePath = []() -> Result<std::string> { return fail("no /proc"); },
                                  .shellRunAs = {},
                                  .runner = runner,
                                  .log = {}};
  EXPECT_EQ(errorText(runElevatedSelfAndWaitTimeout(120s, {"--flush-dns-cache"}, system)), "no /proc");
  EXPECT_TRUE(runner->requests.empty());
}

TEST(PlainShellArgument, OnlyTextsThatStayOneArgument) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"--elevated-gui", true},
      {"--pending-action=start-service", true},
      {"--pending-action=bootstrap_service.v2", true},
      {"", false},
      {"--pending-action=start-service --tray", false},
      {"--pending-action=\"x\"", false},
      {"a\tb", false},
      {"C:\\x", false},
      {"--pending-action=служба", false},
      {"a&b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [arg, plain] : cases) EXPECT_EQ(plainShellArgument(arg), plain) << arg;
}

struct ShellCase {
  const char* name;
  Result<std::string> self;
  std::vector<std::string> args;
  platform::ElevatedStartOutcome outcome;
  bool started;
  std::vector<std::string> calls;  // "exe|parameters|folder"
  std::vector<std::string> log;
};

TEST(ShellExecuteRunAsSelf, HandsThePlainArgumentsToTheShellAndLogsAFailure) {
  const std::vector<ShellCase> cases = {
      {"started",
       "/opt/vardelkin/Vardelkin.exe",
       {"--elevated-gui", "--pending-action=start-service"},
       {.started = true, .result = 42},
       true,
       {"/opt/vardelkin/Vardelkin.exe|--elevated-gui --pending-action=start-service|/opt/vardelkin"},
       {}},
      {"refused prompt",
       "/opt/vardelkin/Vardelkin.exe",
       {"--elevated-gui", "--pending-action=stop-service"},
       {.started = false, .result = 5, .systemError = "The operation was canceled by the user."},
       false,
       {"/opt/vardelkin/Vardelkin.exe|--elevated-gui --pending-action=stop-service|/opt/vardelkin"},
       {"ShellExecute runas failed: ret=5 err=The operation was canceled by the user."}},
      {"a result of 32 is no start",
       "/opt/vardelkin/Vardelkin.exe",
       {"--elevated-gui"},
       {.started = false, .result = 32},
       false,
       {"/opt/vardelkin/Vardelkin.exe|--elevated-gui|/opt/vardelkin"},
       {"ShellExecute runas failed: ret=32 err=<nil>"}},
      {"no own path",
       Result<std::string>(fail("readlink /proc/self/exe: No such file or directory")),
       {"--elevated-gui"},
       {},
       false,
       {},
       {"ShellExecute runas: readlink /proc/self/exe: No such file or directory"}},
      {"an argument that would split",
       "/opt/vardelkin/Vardelkin.exe",
       {"--elevated-gui", "--pending-action=start-service --tray"},
       {.started = true, .result = 42},
       false,
       {},
       {"ShellExecute runas: argument \"--pending-action=start-service --tray\" holds a character that needs "
        "quoting"}},
  };
  for (const ShellCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls, log;
    const ElevatedSelfSystem system{
        .executablePath = [&] { return c.self; },
        .shellRunAs =
            [&](const std::string& exe, const std::string& parameters, const std::string& folder) {
              calls.push_back(exe + "|" + parameters + "|" + folder);
              return c.outcome;
            },
        .runner = nullptr,
        .log = [&](const std::string& line) { log.push_back(line); }};
    EXPECT_EQ(shellExecuteRunAsSelf(c.args, system), c.started);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(log, c.log);
  }
}

}  // namespace
}  // namespace vk
