// The runner's contract on either backend: combined output in write order, exit codes, no
// standard input, and a deadline that ends the program.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace vk::platform {
namespace {

// A command for the platform's shell: the first text for sh, the second for cmd.exe.
ProcessRequest shell(const std::string& posix, const std::string& windows,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
#ifdef _WIN32
  (void)posix;
  return {.program = "cmd.exe", .args = {"/c", windows}, .timeout = timeout};
#else
  (void)windows;
  return {.program = "sh", .args = {"-c", posix}, .timeout = timeout};
#endif
}

std::string lines(std::initializer_list<const char*> parts) {
#ifdef _WIN32
  const char* eol = "\r\n";
#else
  const char* eol = "\n";
#endif
  std::string out;
  for (const char* p : parts) out += std::string(p) + eol;
  return out;
}

class ProcessRunnerTest : public ::testing::Test {
 protected:
  // The posix backend keeps its simulated machine here; Windows ignores the variable.
  vk::testing::TempDir temp_;
  vk::testing::ScopedEnv machine_{"VARDELKIN_WINSIM", temp_.path()};
  std::unique_ptr<ProcessRunner> runner_ = makeProcessRunner();
};

struct ExitCase {
  const char* name;
  const char* posix;
  const char* windows;
  int exitCode;
  std::string output;
};

class ProcessExitTest : public ProcessRunnerTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ProcessExitTest, GivesOutputAndExitCode) {
  const ExitCase& c = GetParam();
  const ProcessOutcome out = runner_->run(shell(c.posix, c.windows));
  ASSERT_FALSE(out.startError) << out.startError->message();
  EXPECT_FALSE(out.timedOut);
  EXPECT_EQ(out.exitCode, c.exitCode);
  EXPECT_EQ(out.output, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessExitTest,
    ::testing::Values(ExitCase{"Success", "echo hello", "echo hello", 0, lines({"hello"})},
                      ExitCase{"NonZero", "echo failing; exit 3", "echo failing& exit /b 3", 3, lines({"failing"})},
                      ExitCase{"Silent", "exit 0", "exit /b 0", 0, ""},
                      // stdout and stderr share one pipe, so their order survives.
                      ExitCase{"Interleaved", "echo one; echo two >&2; echo three; echo four >&2",
                               "echo one& echo two>&2& echo three& echo four>&2", 0,
                               lines({"one", "two", "three", "four"})},
                      // No standard input: a reader sees end of file at once instead of blocking.
                      ExitCase{"NoStdin", "cat; echo done", "findstr x & echo done", 0, lines({"done"})}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ProcessRunnerTest, DeadlineEndsAHangingProgramAndKeepsItsOutput) {
  // A deadline that came before a loaded machine let the shell print is tried again longer.
  ProcessOutcome out;
  for (std::chrono::seconds deadline{3}; deadline < std::chrono::seconds(30); deadline *= 4) {
    out = runner_->run(shell("echo started; sleep 30", "echo started& ping -n 30 127.0.0.1 >nul", deadline));
    if (out.startError || !out.output.empty()) break;
  }
  ASSERT_FALSE(out.startError) << out.startError->message();
  EXPECT_TRUE(out.timedOut);
  EXPECT_EQ(out.output, lines({"started"}));
}

TEST_F(ProcessRunnerTest, MissingProgramIsAStartError) {
  const ProcessOutcome out = runner_->run({.program = "vk-no-such-program-7f3a", .args = {}});
  ASSERT_TRUE(out.startError);
  EXPECT_EQ(out.startError->message(), "exec: \"vk-no-such-program-7f3a\": executable file not found in %PATH%");
  EXPECT_EQ(out.output, "");
  EXPECT_FALSE(out.timedOut);
}

}  // namespace
}  // namespace vk::platform
