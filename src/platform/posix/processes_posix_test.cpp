// Processes of the simulated machine through the platform calls: the detached start with its
// working folder, the wait for a process, its image path, and the shell's elevated start as the
// machine's elevation policy decides it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/windows_command_line.h"
#include "platform/process.h"
#include "platform/processes.h"
#include "platform/session.h"
#include "support/host_process.h"
#include "support/machine_fixture.h"
#include "support/temp_dir.h"
#include "winsim/journal.h"
#include "winsim/machine_processes.h"
#include "winsim/process_table.h"

namespace vk::platform {
namespace {

using namespace std::chrono_literals;
using vk::testing::HostProcess;

// Starts, opens, waits for and looks up programs through calls that take no machine argument and
// instead open the one the environment names. SetUp therefore has to open the test's machine
// first, and each test then changes that same machine through machine_ to see the calls follow.
// Real children such as sleep and sh stand next to processes that exist only as entries in the
// machine's state. Started programs report back through a file in their working folder, which
// awaitFile polls.
class MachineProcessesTest : public winsim::MachineTest {
 protected:
  void SetUp() override { machine_ = openMachine(); }

  // What a started program has written to the file once it is all there, or after a generous
  // wait what is there: the program writes it in several steps.
  std::string awaitFile(const std::string& path, const std::string& whole) {
    // Up to 3000 looks with 10 ms before each but the first, so about 30 seconds at most. On a
    // timeout the partial text is returned, and the caller's comparison then shows how far the
    // program got.
    std::string seen;
    for (int i = 0; i < 3000 && seen != whole; ++i) {
      if (i > 0) std::this_thread::sleep_for(10ms);
      if (std::filesystem::exists(path)) seen = vk::testing::readFile(path);
    }
    return seen;
  }

  // Only a starting value for the member; SetUp replaces it before a test body runs.
  winsim::Machine machine_ = winsim::Machine::at("");
};

TEST_F(MachineProcessesTest, DetachedStartRunsInItsFolderWithTheArguments) {
  const std::string folder = temp_.file("work folder");
  std::filesystem::create_directories(folder);
  // The "sh" after the script becomes $0, so "$@" starts at "a b". printf repeats its format for
  // each argument, which makes the empty one visible as nothing between two bars: a b||c"d|.
  auto pid = startDetachedProcess(
      {"/bin/sh", {"-c", "pwd > seen.txt; printf '%s|' \"$@\" >> seen.txt", "sh", "a b", "", "c\"d"}, folder});
  ASSERT_TRUE(pid) << pid.error().message();
  EXPECT_GT(*pid, 0u);
  const std::string seen = std::filesystem::canonical(folder).string() + "\na b||c\"d|";
  EXPECT_EQ(awaitFile(folder + "/seen.txt", seen), seen);

  // A program that does not exist must fail the start itself, not show up later as a child that
  // ended.
  auto missing = startDetachedProcess({temp_.file("no-such.exe"), {}, folder});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "The system cannot find the file specified.");
}

// As on Windows, a started program is the machine's the moment its start returns: a caller
// that opens it at once finds it.
TEST_F(MachineProcessesTest, AProgramIsOpenedForWaitRightAfterItsStart) {
  // Several starters at once, so that a program is caught in the middle of its exec.
  constexpr std::size_t kStarters = 6, kStarts = 10;
  // Each thread writes only its own slot and the vector is never resized, so no lock is needed. An
  // empty string means no failure, and the slots are read after the join.
  std::vector<std::string> failures(kStarters);
  std::vector<std::thread> starters;
  for (std::size_t t = 0; t < kStarters; ++t) {
    starters.emplace_back([&, t] {
      for (std::size_t i = 0; i < kStarts && failures[t].empty(); ++i) {
        auto pid = startDetachedProcess({"/bin/sleep", {"60"}, temp_.path()});
        if (!pid) {
          failures[t] = "start: " + pid.error().message();
          break;
        }
        // Handle and image are both taken while the program lives, and judged only after the kill,
        // so a failed check leaves no sleeper behind.
        auto handle = openProcessForWait(*pid);
        const std::string image = processImagePath(*pid);
        ::kill(static_cast<pid_t>(*pid), SIGKILL);
        if (!handle) {
          failures[t] = "opened right after its start: " + handle.error().message();
        } else if (image != std::filesystem::canonical("/bin/sleep").string()) {
          // Any other path here would mean the lookup saw the child before its exec had replaced
          // the starter's image.
          failures[t] = "image right after its start: " + image;
        } else if ((*handle)->waitForExit(30s) != ProcessWaitResult::ended) {
          failures[t] = "not seen ending";
        }
      }
    });
  }
  for (auto& t : starters) t.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

TEST_F(MachineProcessesTest, WaitForARealProcessOfTheMachine) {
  HostProcess sleeper("/bin/sleep", {"60"}, machineDir());
  auto handle = openProcessForWait(static_cast<std::uint32_t>(sleeper.pid()));
  ASSERT_TRUE(handle) << handle.error().message();
  EXPECT_EQ((*handle)->waitForExit(50ms), ProcessWaitResult::timedOut);
  EXPECT_EQ(processImagePath(static_cast<std::uint32_t>(sleeper.pid())),
            std::filesystem::canonical("/bin/sleep").string());
  ::kill(sleeper.pid(), SIGKILL);
  // The handle was opened before the kill and must still report the end, although the id can no
  // longer be opened afterwards.
  EXPECT_EQ((*handle)->waitForExit(30s), ProcessWaitResult::ended);
  // Gone now, and a process of another machine is none of this one's.
  EXPECT_FALSE(openProcessForWait(static_cast<std::uint32_t>(sleeper.pid())));
  // Same program and still running, so the machine folder it was started with is the only thing
  // that can exclude it.
  HostProcess stranger("/bin/sleep", {"60"}, temp_.file("another-machine"));
  EXPECT_FALSE(openProcessForWait(static_cast<std::uint32_t>(stranger.pid())));
  EXPECT_EQ(processImagePath(static_cast<std::uint32_t>(stranger.pid())), "");
  EXPECT_FALSE(openProcessForWait(0));
}

TEST_F(MachineProcessesTest, WaitForASimulatedProcessEndsWhenItIsRemoved) {
  // No real process stands behind id 4100; the entry alone makes it exist, so the wait can only
  // end by looking at the state again.
  ASSERT_TRUE(winsim::setSimProcesses(machine_, {{4100, "app.exe", R"(C:\Apps\app.exe)"}}));
  auto handle = openProcessForWait(4100);
  ASSERT_TRUE(handle) << handle.error().message();
  EXPECT_EQ((*handle)->waitForExit(50ms), ProcessWaitResult::timedOut);
  EXPECT_EQ(processImagePath(4100), R"(C:\Apps\app.exe)");
  // The entry is removed while the main thread is already inside the wait, which looks every 20
  // ms. The 30 seconds below are only an upper bound.
  std::thread remover([&] {
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(winsim::setSimProcesses(machine_, {}));
  });
  EXPECT_EQ((*handle)->waitForExit(30s), ProcessWaitResult::ended);
  remover.join();
}

TEST_F(MachineProcessesTest, RunAsFollowsTheElevationPolicy) {
  const std::string folder = temp_.file("elevated");
  std::filesystem::create_directories(folder);
  const std::vector<std::string> args = {
      "-c", "pwd > seen.txt; printf '%s|' \"$VARDELKIN_WINSIM_ELEVATED\" \"$@\" >> seen.txt", "sh", "two words",
      R"(tail\)"};
  const std::string parameters = quoteWindowsArgs(args);
  const ElevatedStartOutcome accepted = shellExecuteRunAs("/bin/sh", parameters, folder);
  EXPECT_TRUE(accepted.started);
  // ShellExecute reports success with a value above 32; the refused start below gives 5.
  EXPECT_GT(accepted.result, 32);
  EXPECT_EQ(accepted.systemError, "<nil>");
  const std::string seen = std::filesystem::canonical(folder).string() + "\n1|two words|tail\\|";
  EXPECT_EQ(awaitFile(folder + "/seen.txt", seen), seen);

  vk::testing::writeFile(machine_.docPath(winsim::Doc::machine),
                         R"({"administrator": false, "elevationPolicy": "refuse"})");
  const ElevatedStartOutcome refused = shellExecuteRunAs("/bin/sh", parameters, folder);
  EXPECT_FALSE(refused.started);
  EXPECT_EQ(refused.result, 5);
  EXPECT_EQ(refused.systemError, "The operation was canceled by the user.");

  // Both requests are journalled, the refused one too: 0 for the accepted start and 1223, the
  // Windows code for a cancelled operation, for the other.
  auto journal = winsim::readJournal(machine_);
  ASSERT_TRUE(journal);
  std::vector<std::pair<std::vector<std::string>, std::optional<int>>> runs;
  for (const auto& e : *journal) {
    if (e.program == "runas") runs.emplace_back(e.args, e.exitCode);
  }
  const std::vector<std::string> request = {"/bin/sh", parameters};
  EXPECT_EQ(runs,
            (std::vector<std::pair<std::vector<std::string>, std::optional<int>>>{{request, 0}, {request, 1223}}));
}

TEST_F(MachineProcessesTest, ElevatedProcessesRunAsAdministrator) {
  EXPECT_FALSE(isUserAnAdmin());
  // The answer must change within one process, so isUserAnAdmin may not remember its first result.
  vk::testing::ScopedEnv elevated(winsim::elevatedEnv, "1");
  EXPECT_TRUE(isUserAnAdmin());
}

}  // namespace
}  // namespace vk::platform
