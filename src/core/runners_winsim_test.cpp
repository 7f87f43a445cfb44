// The runners against the stand-in programs of a fresh simulated machine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/runners.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "winsim/journal.h"
#include "winsim/state.h"

namespace vk {
namespace {

// Each test gets its own machine directory. The order of the members matters: the directory must
// exist before the environment variable names a path inside it, and the variable is set before the
// runner is made. They are destroyed in the reverse order.
class RunnersOnWinsim : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::ScopedEnv machineEnv{winsim::stateDirEnv, dir.file("machine")};
  std::unique_ptr<platform::ProcessRunner> runner = platform::makeProcessRunner();

  // Call this before the run that should fail, since the rules are read from a file of the
  // simulated machine. The ASSERT leaves only this helper, so a test goes on after a failure here,
  // though it is marked as failed.
  void faults(const std::string& json) {
    auto machine = winsim::Machine::openFromEnv();
    ASSERT_TRUE(machine);
    testing::writeFile(machine->faultsPath(), json);
  }
};

TEST_F(RunnersOnWinsim, HangingProgramEndsAtItsDeadlineWithTheRunnerText) {
  faults(R"({"rules": [{"program": "ipconfig.exe", "action": "hang"}]})");
  // The program never ends by itself, so this test lasts about as long as the timeout; hence the
  // short one second.
  CommandRun run = runHiddenCommandWithTimeout(*runner, std::chrono::seconds(1), "ipconfig.exe", {"/flushdns"});
  EXPECT_EQ(errorText(run.status), "ipconfig.exe exceeded 1s");
}

TEST_F(RunnersOnWinsim, FailingProgramReportsItsExitCodeAndOutput) {
  // The rule names the program without ".exe", yet it has to match the run of "ipconfig.exe"
  // below.
  faults(R"({"rules": [{"program": "ipconfig", "action": "fail", "exit_code": 3, "output": "boom\r\n"}]})");
  CommandRun run = runHiddenCommandWithTimeout(*runner, std::chrono::seconds(5), "ipconfig.exe", {"/flushdns"});
  EXPECT_EQ(errorText(run.status), "exit status 3");
  EXPECT_EQ(run.output, "boom\r\n");
  CommandRun second = runHiddenCommandWithTimeout(*runner, std::chrono::seconds(5), "ipconfig.exe", {"/flushdns"});
  EXPECT_EQ(errorText(second.status), "exit status 3");  // no nth: every run
}

TEST_F(RunnersOnWinsim, ARussianConsoleIsReadAsCyrillic) {
  auto machine = winsim::Machine::openFromEnv();
  ASSERT_TRUE(machine);
  ASSERT_TRUE(machine->withState(winsim::Doc::machine, [](nlohmann::ordered_json& doc) {
    doc["uiLanguage"] = "ru-RU";
    return Status{};
  }));
  CommandRun run = runHiddenCommandWithTimeout(*runner, std::chrono::seconds(5), "route.exe",
                                               {"DELETE", "203.0.113.10", "MASK", "255.255.255.255"});
  // The exit code is an error, but the text still has to arrive decoded, which is what the next
  // check compares.
  EXPECT_EQ(errorText(run.status), "exit status 1");
  EXPECT_EQ(run.output, "Ошибка удаления маршрута: Элемент не найден.\r\n\r\n");
  // PowerShell prints UTF-8 after the preamble whatever the console's code page.
  CommandRun echo = runPowerShellJSONWithTimeout(*runner, std::chrono::seconds(45),
                                                 "# vardelkin:echo-json\n# json: {\"a\": \"Сеть\"}\nWrite-Output 1");
  ASSERT_TRUE(echo.ok()) << echo.output;
  // A search instead of a comparison, so text around the JSON, such as a line end, doesn't matter.
  EXPECT_NE(echo.output.find("{\"a\": \"Сеть\"}"), std::string::npos) << echo.output;
}

TEST_F(RunnersOnWinsim, PowerShellScriptsAnswerByTagAndStopAtTheFirstFailure) {
  CommandRun echo = runPowerShellJSONWithTimeout(*runner, std::chrono::seconds(45),
                                                 "# vardelkin:echo-json\n# json: {\"a\": 1}\nWrite-Output 1");
  ASSERT_TRUE(echo.ok()) << echo.output;
  EXPECT_NE(echo.output.find("{\"a\": 1}"), std::string::npos);

  // The unknown command comes first, so with the preamble's 'Stop' the script ends there and
  // Write-Output never prints its 2.
  CommandRun failing = runPowerShellJSONWithTimeout(*runner, std::chrono::seconds(45),
                                                    "# vardelkin:fail-first\nGet-Nothing\nWrite-Output 2");
  EXPECT_FALSE(failing.ok());
  EXPECT_FALSE(failing.output.empty());
  // This holds only as long as the error text itself contains no digit 2.
  EXPECT_EQ(failing.output.find('2'), std::string::npos);

  auto machine = winsim::Machine::openFromEnv();
  ASSERT_TRUE(machine);
  auto journal = winsim::readJournal(*machine);
  ASSERT_TRUE(journal);
  // The machine is new for this test, so the journal holds just the two runs above, the failed one
  // included, in the order they ran.
  ASSERT_EQ(journal->size(), 2u);
  EXPECT_EQ((*journal)[0].program, "powershell.exe");
  EXPECT_EQ((*journal)[0].args.front(), "-NoProfile");
}

}  // namespace
}  // namespace vk
