// The posix runner: ending whole process trees, the simulated machine's program folder and
// environment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/process.h"
#include "support/temp_dir.h"
#include "winsim/state.h"

namespace vk::platform {
namespace {

using namespace std::chrono_literals;

// Alive and not a zombie.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// A SIGKILLed process takes a moment to go; a bounded wait for it, not a timing check.
bool endsSoon(pid_t pid) {
  for (int i = 0; i < 500 && running(pid); ++i) std::this_thread::sleep_for(10ms);
  return !running(pid);
}

pid_t firstNumber(const std::string& text) {
  try {
    return static_cast<pid_t>(std::stol(text));
  } catch (...) {
    return -1;
  }
}

class PosixRunnerTest : public ::testing::Test {
 protected:
  ProcessOutcome sh(const std::string& script, std::chrono::milliseconds timeout = 0ms) {
    return runner_->run({.program = "sh", .args = {"-c", script}, .timeout = timeout});
  }
  // A deadline short enough to keep a test quick can end the group before the script has set up
  // what the test looks at: on a loaded machine the shell may not run for a while. The script
  // prints `ready` once it is set up; a run without it is repeated with a longer deadline.
  ProcessOutcome shOnceReady(const std::function<std::string(int attempt)>& script, const std::string& ready) {
    ProcessOutcome out;
    int attempt = 0;
    for (std::chrono::milliseconds deadline = 300ms; deadline <= 20s; deadline *= 4, ++attempt) {
      out = sh(script(attempt), deadline);
      if (out.startError || out.output.find(ready) != std::string::npos) break;
    }
    return out;
  }
  std::string machineDir() const { return temp_.file("machine"); }

  vk::testing::TempDir temp_;
  vk::testing::ScopedEnv machine_{"VARDELKIN_WINSIM", temp_.file("machine")};
  std::unique_ptr<ProcessRunner> runner_ = makeProcessRunner();
};

// A program the service runs may outlive it (a killed service, a hung stand-in): it must hold
// none of the caller's descriptors, those opened without close-on-exec included.
TEST_F(PosixRunnerTest, TheProgramInheritsOnlyItsStandardStreams) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  int pipeFds[2];
  ASSERT_GE(socket, 0);
  ASSERT_EQ(::pipe(pipeFds), 0);
  // The shell's own descriptors, listed by a program of its own.
  const ProcessOutcome out = sh("ls /proc/$$/fd");
  ::close(socket);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.output, "0\n1\n2\n");
}

TEST_F(PosixRunnerTest, DeadlineKillsABackgroundChildThatHoldsThePipe) {
  const ProcessOutcome out =
      shOnceReady([](int) { return "sleep 1000 & echo \"started $!\"; sleep 1000"; }, "started ");
  ASSERT_FALSE(out.startError) << out.startError->message();
  EXPECT_TRUE(out.timedOut);
  const auto at = out.output.find("started ");
  ASSERT_NE(at, std::string::npos) << out.output;
  const pid_t background = firstNumber(out.output.substr(at + 8));
  ASSERT_GT(background, 1) << out.output;
  EXPECT_TRUE(endsSoon(background));
}

TEST_F(PosixRunnerTest, DeadlineStopsWaitingForAnEscapedGrandchildThatHoldsThePipe) {
  // The grandchild writes its pid once it is in a session of its own; only then does the shell
  // say so and block. A grandchild that escaped just as a too early deadline ended the shell
  // lives no longer than this test program.
  auto pidFile = [this](int attempt) { return temp_.file("grandchild-" + std::to_string(attempt) + ".pid"); };
  int attempt = -1;
  const ProcessOutcome out = shOnceReady(
      [&](int n) {
        attempt = n;
        return "setsid sh -c 'echo $$ > \"$0\"; while kill -0 \"$1\" 2>/dev/null; do sleep 1; done' '" + pidFile(n) +
               "' " + std::to_string(::getpid()) + " & while [ ! -s '" + pidFile(n) +
               "' ]; do sleep 0.01; done; echo escaped; exec sleep 1000";
      },
      "escaped");
  ASSERT_FALSE(out.startError) << out.startError->message();
  EXPECT_TRUE(out.timedOut);
  ASSERT_NE(out.output.find("escaped"), std::string::npos) << out.output;
  // The run is over although the grandchild still has the pipe.
  const pid_t grandchild = firstNumber(vk::testing::readFile(pidFile(attempt)));
  ASSERT_GT(grandchild, 1);
  EXPECT_TRUE(running(grandchild));
  ::kill(grandchild, SIGKILL);
}

TEST_F(PosixRunnerTest, DeadlineHoldsAfterTheProgramClosedItsOutput) {
  const ProcessOutcome out = sh("exec >&- 2>&-; sleep 1000", 300ms);
  EXPECT_TRUE(out.timedOut);
}

TEST_F(PosixRunnerTest, WithoutDeadlineWaitsForTheOutputOfBackgroundChildren) {
  const ProcessOutcome out = sh("(sleep 0.2; echo late) & echo early");
  EXPECT_FALSE(out.timedOut);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.output, "early\nlate\n");
}

TEST_F(PosixRunnerTest, ArgumentsArriveUnchanged) {
  const ProcessOutcome out = runner_->run(
      {.program = "sh", .args = {"-c", "printf '[%s]' \"$@\"", "sh", "a b", "c\"d", "", "\\e", "кириллица"}});
  EXPECT_EQ(out.output, "[a b][c\"d][][\\e][кириллица]");
}

TEST_F(PosixRunnerTest, OutputComesWithTheMachinesConsoleCodePage) {
  EXPECT_EQ(sh("true").outputCodePage, 437u);  // an English machine
  const auto machine = winsim::Machine::open(machineDir());
  ASSERT_TRUE(machine) << machine.error().message();
  for (const auto& [settings, codePage] : std::vector<std::pair<nlohmann::ordered_json, std::uint32_t>>{
           {{{"uiLanguage", "ru-RU"}}, 866}, {{{"uiLanguage", "ja-JP"}}, 932}, {{{"oemCodePage", 65001}}, 65001}}) {
    ASSERT_TRUE(machine->withState(winsim::Doc::machine, [&](nlohmann::ordered_json& doc) {
      doc.erase("uiLanguage");
      doc.update(settings);
      return Status{};
    }));
    const ProcessOutcome out = sh("printf x");
    EXPECT_EQ(out.output, "x");  // the bytes as they came
    EXPECT_EQ(out.outputCodePage, codePage) << settings.dump();
  }
}

TEST_F(PosixRunnerTest, KilledProgramReportsTheSignal) {
  const ProcessOutcome out = sh("kill -9 $$");
  EXPECT_FALSE(out.timedOut);
  EXPECT_EQ(out.exitCode, 128 + SIGKILL);
}

TEST_F(PosixRunnerTest, ChildrenSeeTheMachineFolders) {
  const ProcessOutcome out = sh("printf '%s|%s|%s' \"$ProgramData\" \"$LOCALAPPDATA\" \"$VARDELKIN_WINSIM\"");
  const auto machine = winsim::Machine::open(machineDir());
  ASSERT_TRUE(machine) << machine.error().message();
  EXPECT_EQ(out.output,
            machine->dir() + "/C/ProgramData|" + machine->dir() + "/C/Users/user/AppData/Local|" + machine->dir());
}

TEST_F(PosixRunnerTest, BareNamesAreFoundInTheMachineFolderFirstWithoutRegardToCase) {
  const auto machine = winsim::Machine::open(machineDir());
  ASSERT_TRUE(machine) << machine.error().message();
  // Shadows /usr/bin/true.
  const std::string own = machine->binDir() + "/True.exe";
  vk::testing::writeFile(own, "#!/bin/sh\necho \"from bin: $*\"\n");
  ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
  for (const char* name : {"true", "TRUE.EXE", "true.exe"}) {
    const ProcessOutcome out = runner_->run({.program = name, .args = {"x"}});
    ASSERT_FALSE(out.startError) << name << ": " << out.startError->message();
    EXPECT_EQ(out.output, "from bin: x\n") << name;
  }
}

TEST_F(PosixRunnerTest, StartErrorsOfPaths) {
  const std::string plain = temp_.file("not-executable");
  vk::testing::writeFile(plain, "#!/bin/sh\n");
  struct Case {
    std::string program;
    std::string error;
  } cases[] = {
      {"/nonexistent/vk-tool", "exec: \"/nonexistent/vk-tool\": file does not exist"},
      {plain, "fork/exec " + plain + ": Access is denied."},
      {"", "exec: \"\": executable file not found in %PATH%"},
      {std::string("sh\0x", 4), "exec: \"sh\\x00x\": invalid argument"},
  };
  for (const Case& c : cases) {
    const ProcessOutcome out = runner_->run({.program = c.program, .args = {}});
    ASSERT_TRUE(out.startError) << c.program;
    EXPECT_EQ(out.startError->message(), c.error);
    EXPECT_EQ(out.output, "");
  }
}

TEST_F(PosixRunnerTest, ConcurrentRunsKeepTheirOutputApart) {
  std::vector<std::thread> threads;
  std::vector<std::string> outputs(8);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    threads.emplace_back([&, i] { outputs[i] = sh("for n in 1 2 3; do echo " + std::to_string(i) + "; done").output; });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(outputs[i], n + "\n" + n + "\n" + n + "\n");
  }
}

}  // namespace
}  // namespace vk::platform
