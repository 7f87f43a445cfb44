// The elevated starts over the simulated machine: powershell.exe's Start-Process and the
// shell's "runas" ask the machine's elevation policy, and an accepted start runs the program as
// the machine's administrator.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/elevated_self.h"
#include "support/beside_test.h"
#include "support/machine_fixture.h"
#include "winsim/journal.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

class ElevatedSelfOnWinsim : public winsim::MachineTest {
 protected:
  void SetUp() override { machine_ = openMachine(); }

  void setPolicy(const std::string& policy) {
    ASSERT_TRUE(machine_.withState(winsim::Doc::machine, [&](nlohmann::ordered_json& doc) {
      doc["elevationPolicy"] = policy;
      return Status{};
    }));
  }
  // The journal's entries of one program.
  std::vector<winsim::JournalEntry> runsOf(const std::string& program) {
    auto journal = winsim::readJournal(machine_);
    EXPECT_TRUE(journal) << errorText(journal);
    std::vector<winsim::JournalEntry> out;
    if (journal) {
      for (const auto& e : *journal) {
        if (e.program == program) out.push_back(e);
      }
    }
    return out;
  }
  ElevatedSelfSystem systemFor(std::string self) {
    ElevatedSelfSystem s = liveElevatedSelf();
    s.executablePath = [self = std::move(self)]() -> Result<std::string> { return self; };
    s.log = [this](const std::string& line) { log_.push_back(line); };
    return s;
  }

  winsim::Machine machine_ = winsim::Machine::at("");
  std::vector<std::string> log_;
};

TEST_F(ElevatedSelfOnWinsim, TheWaitedRunFollowsTheElevationPolicy) {
  // Accepted: the program's own DNS cache flush runs as administrator and ends with 0.
  const std::string exe = vk::testing::besideTest("Vardelkin.exe");
  const Status flushed = runElevatedSelfAndWaitTimeout(60s, {"--flush-dns-cache"}, systemFor(exe));
  EXPECT_TRUE(flushed) << errorText(flushed);
  auto runas = runsOf("runas");
  ASSERT_EQ(runas.size(), 1u);
  EXPECT_EQ(runas[0].args, (std::vector<std::string>{exe, "--flush-dns-cache"}));
  EXPECT_EQ(runas[0].exitCode, 0);
  auto ipconfig = runsOf("ipconfig.exe");
  ASSERT_EQ(ipconfig.size(), 1u);
  EXPECT_EQ(ipconfig[0].args, std::vector<std::string>{"/flushdns"});

  // A program that ends with 3 and prints nothing: the exit status is the text.
  EXPECT_EQ(errorText(runElevatedSelfAndWaitTimeout(60s, {"-c", "exit 3"}, systemFor("/bin/sh"))), "exit status 3");

  // Refused: PowerShell's error names the refusal, and nothing runs.
  setPolicy("refuse");
  const Status refused = runElevatedSelfAndWaitTimeout(60s, {"--flush-dns-cache"}, systemFor(exe));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with(
      "Start-Process : This command cannot be run due to the error: The operation was canceled by the user."))
      << refused.error().message();
  runas = runsOf("runas");
  ASSERT_EQ(runas.size(), 3u);
  EXPECT_EQ(runas[2].exitCode, 1223);
  EXPECT_EQ(runsOf("ipconfig.exe").size(), 1u);
  const auto powershell = runsOf("powershell.exe");
  ASSERT_EQ(powershell.size(), 3u);
  EXPECT_EQ(powershell[0].exitCode, 0);
  EXPECT_EQ(powershell[1].exitCode, 3);
  EXPECT_EQ(powershell[2].exitCode, 1);
  EXPECT_TRUE(log_.empty());
}

TEST_F(ElevatedSelfOnWinsim, TheShellStartFollowsTheElevationPolicy) {
  // The started program notes whether it runs as administrator and what it was given.
  const std::string marker = temp_.file("marker");
  vk::testing::ScopedEnv markerEnv{"ELEVATED_MARKER", marker};
  const std::string program = temp_.file("Vardelkin.exe");
  vk::testing::writeFile(program,
                         "#!/bin/sh\nprintf '%s|%s' \"$VARDELKIN_WINSIM_ELEVATED\" \"$*\" > \"$ELEVATED_MARKER.tmp\"\n"
                         "mv \"$ELEVATED_MARKER.tmp\" \"$ELEVATED_MARKER\"\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  ASSERT_TRUE(shellExecuteRunAsSelf({"--elevated-gui", "--pending-action=start-service"}, systemFor(program)));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!vk::testing::fileExists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(vk::testing::fileExists(marker));
  EXPECT_EQ(vk::testing::readFile(marker), "1|--elevated-gui --pending-action=start-service");
  EXPECT_TRUE(log_.empty());

  setPolicy("refuse");
  EXPECT_FALSE(shellExecuteRunAsSelf({"--elevated-gui", "--pending-action=stop-service"}, systemFor(program)));
  EXPECT_EQ(log_,
            std::vector<std::string>{"ShellExecute runas failed: ret=5 err=The operation was canceled by the user."});

  const auto runas = runsOf("runas");
  ASSERT_EQ(runas.size(), 2u);
  EXPECT_EQ(runas[0].args, (std::vector<std::string>{program, "--elevated-gui --pending-action=start-service"}));
  EXPECT_EQ(runas[0].exitCode, 0);
  EXPECT_EQ(runas[1].args, (std::vector<std::string>{program, "--elevated-gui --pending-action=stop-service"}));
  EXPECT_EQ(runas[1].exitCode, 1223);
}

}  // namespace
}  // namespace vk
