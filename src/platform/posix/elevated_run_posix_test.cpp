// The elevated run and its wait over the simulated machine: the elevation policy answers, the
// program runs as the machine's administrator, its exit code comes back, a hung one is left.
#include <gtest/gtest.h>

#include "base/windows_command_line.h"
#include "platform/elevated_run.h"
#include "support/machine_fixture.h"
#include "winsim/journal.h"

namespace vk::platform {
namespace {

using namespace std::chrono_literals;

class ElevatedRunTest : public winsim::MachineTest {
 protected:
  void SetUp() override { machine_ = openMachine(); }
  winsim::Machine machine_ = winsim::Machine::at("");
};

TEST_F(ElevatedRunTest, ExitCodeOfTheElevatedProgram) {
  const std::string marker = temp_.file("marker");
  const std::string script = "printf '%s' \"$VARDELKIN_WINSIM_ELEVATED\" > \"$1\"; exit 3";
  auto code = runElevatedAndWait("/bin/sh", quoteWindowsArgs({"-c", script, "sh", marker}), 30s);
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(*code, 3);
  EXPECT_EQ(vk::testing::readFile(marker), "1");

  // Still running when the time is up: the call gives up and the program is left alone.
  auto slow = runElevatedAndWait("/bin/sh", quoteWindowsArgs({"-c", "sleep 5"}), 100ms);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().message().starts_with("elevated run exceeded ")) << slow.error().message();

  vk::testing::writeFile(machine_.docPath(winsim::Doc::machine),
                         R"({"administrator": false, "elevationPolicy": "refuse"})");
  auto refused = runElevatedAndWait("/bin/sh", quoteWindowsArgs({"-c", "exit 0"}), 30s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "The operation was canceled by the user.");

  auto journal = winsim::readJournal(machine_);
  ASSERT_TRUE(journal);
  std::vector<std::optional<int>> runs;
  for (const auto& e : *journal) {
    if (e.program == "runas") runs.push_back(e.exitCode);
  }
  EXPECT_EQ(runs, (std::vector<std::optional<int>>{0, 0, 1223}));
}

}  // namespace
}  // namespace vk::platform
