// The real executable on a fresh simulated machine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/time_format.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "winsim/journal.h"
#include "winsim/state.h"

namespace vk {
namespace {

// Runs the built program as a child process and judges it by exit code and output. Each test gets
// its own temporary directory, and an environment variable points the simulated Windows at a
// folder inside it, so state does not pass from test to test. Within one test the successive runs
// share that folder: what one run records, or the test edits between runs, is there for the next.
class ExecutableTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Declared after `dir` because members are initialised in declaration order and this initialiser
  // calls dir.file().
  testing::ScopedEnv machine{winsim::stateDirEnv, dir.file("machine")};

  platform::ProcessOutcome run(std::vector<std::string> args) {
    auto self = platform::executablePath();
    EXPECT_TRUE(self);
    // The program is looked for beside the test binary, so both must be built into the same
    // folder.
    const auto exe = platform::toFsPath(*self).parent_path() / "Vardelkin.exe";
    return platform::makeProcessRunner()->run(
        {.program = platform::fromFsPath(exe), .args = std::move(args), .timeout = std::chrono::seconds(30)});
  }
};

TEST_F(ExecutableTest, VersionJSONIsOneLineWithTheRecordKeys) {
  // The capitals in --SERVICE are deliberate: mode must still come out as "service".
  auto out = run({"--version-json", "--SERVICE"});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  ASSERT_FALSE(out.output.empty());
  EXPECT_EQ(out.output.back(), '\n');
  // The first newline is also the last character, so the output is exactly one line.
  EXPECT_EQ(out.output.find('\n'), out.output.size() - 1);
  // ordered_json keeps the keys as printed, so the comparison below checks their order as well as
  // their names.
  const auto record = nlohmann::ordered_json::parse(out.output);
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "app", "build", "mode", "exe_path", "pid", "message"}));
  EXPECT_EQ(record["app"], "Vardelkin");
  EXPECT_EQ(record["build"], "15.13.35-network-link-changes");
  EXPECT_EQ(record["mode"], "service");
  EXPECT_EQ(record["message"], "");
}

TEST_F(ExecutableTest, ExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  // Exit codes by case: 5 for missing administrator rights, 2 for an absent target, 4 for a
  // refused update. The last case pads and capitalises its flag; getting 4 shows that it was still
  // recognised.
  const Case cases[] = {
      {{"--flush-dns-cache"}, 5},                    // the simulated user is no administrator
      {{"--version-json", "--flush-dns-cache"}, 5},  // the flush outranks the version
      {{"--tray"}, 0},                               // no service on this machine: end at once
      // The update helper refuses a missing target, and refuses to act as anything but the
      // verified download.
      {{"--apply-update"}, 2},
      {{" --APPLY-UPDATE ", "--update-target=" + dir.file("Vardelkin.exe"), "--update-sha256=" + std::string(64, '0')},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto out = run(c.args);
    EXPECT_EQ(out.exitCode, c.exitCode) << out.output;
    // Silence is demanded of --tray alone; for the other cases this compares "" with "".
    EXPECT_EQ(c.args.front() == "--tray" ? out.output : "", "");
  }
}

TEST_F(ExecutableTest, StartedFromAShellItUsesTheMachinesUserFolder) {
  // A fresh request in the real temporary folder, where a process without LOCALAPPDATA used to
  // look, must not be taken for this machine's.
  const std::string tmp = dir.file("tmp");
  // The folder has to exist first, since ofstream creates no directories.
  std::filesystem::create_directories(platform::toFsPath(tmp + "/Vardelkin"));
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the program starts.
  std::ofstream(platform::toFsPath(tmp + "/Vardelkin/first-start-request.json"))
      << R"({"created_at": ")" << formatRFC3339UTC(std::chrono::system_clock::now()) << R"(", "config": {}})";

  auto self = platform::executablePath();
  ASSERT_TRUE(self);
  const auto exe = platform::toFsPath(*self).parent_path() / "Vardelkin.exe";
  // As a shell starts it: only VARDELKIN_WINSIM names the machine.
  auto out = platform::makeProcessRunner()->run({.program = "/usr/bin/env",
                                                 .args = {"-u", "LOCALAPPDATA", "-u", "ProgramData", "TMPDIR=" + tmp,
                                                          platform::fromFsPath(exe), "--bootstrap-service"},
                                                 .timeout = std::chrono::seconds(30)});
  EXPECT_EQ(out.exitCode, 1) << out.output;
  const std::string machineRequest =
      dir.file("machine") + "/C/Users/user/AppData/Local/Vardelkin/first-start-request.json";
  // The error must name the path inside the simulated machine. That folder and `tmp` are siblings
  // under `dir`, so a correct message cannot trip the next check by containing `tmp`.
  EXPECT_NE(out.output.find("guided first start: request error: open " + machineRequest), std::string::npos)
      << out.output;
  EXPECT_EQ(out.output.find(tmp), std::string::npos) << out.output;
}

// The flush runs ipconfig.exe only with administrator rights, and its exit code tells the
// elevated GUI what happened.
TEST_F(ExecutableTest, FlushDNSCacheRunsIpconfigOnlyAsAdministrator) {
  // Opens the same folder the child processes use, so the test can read their journal and change
  // their state.
  auto sim = winsim::Machine::open(dir.file("machine"));
  ASSERT_TRUE(sim) << sim.error().message();
  // Counts exact `/flushdns` runs over the whole journal. The journal is not cleared between
  // steps, so the expected totals are cumulative: 0, 1, then 2.
  const auto ipconfigRuns = [&] {
    auto journal = winsim::readJournal(*sim);
    EXPECT_TRUE(journal);
    int n = 0;
    for (const auto& e : journal.value_or(std::vector<winsim::JournalEntry>{})) {
      if (e.program == "ipconfig.exe" && e.args == std::vector<std::string>{"/flushdns"}) ++n;
    }
    return n;
  };
  EXPECT_EQ(run({"--flush-dns-cache"}).exitCode, 5);
  EXPECT_EQ(ipconfigRuns(), 0);

  // The change is stored in the machine's state, where the next child process finds it; the same
  // command then goes from 5 to 0.
  ASSERT_TRUE(sim->withState(winsim::Doc::machine, [](nlohmann::ordered_json& doc) -> Status {
    doc["administrator"] = true;
    return {};
  }));
  auto flushed = run({"--flush-dns-cache"});
  EXPECT_EQ(flushed.exitCode, 0) << flushed.output;
  EXPECT_EQ(ipconfigRuns(), 1);

  testing::writeFile(
      sim->faultsPath(),
      R"({"rules": [{"program": "ipconfig.exe", "action": "fail", "exit_code": 1,)"
      R"( "output": "Could not flush the DNS Resolver Cache: Function failed during execution.\r\n"}]})");
  // Exit code 1 tells a failed flush from a refused one (5). The count still rises to 2, because a
  // run failed by a fault rule is journaled too.
  EXPECT_EQ(run({"--flush-dns-cache"}).exitCode, 1);
  EXPECT_EQ(ipconfigRuns(), 2);
}

TEST_F(ExecutableTest, DNSConflictsJSONPrintsOneReportLine) {
  auto out = run({"--dns-conflicts-json"});
  ASSERT_EQ(out.exitCode, 0) << out.output;
  ASSERT_FALSE(out.output.empty());
  EXPECT_EQ(out.output.find('\n'), out.output.size() - 1);
  const auto report = nlohmann::ordered_json::parse(out.output);
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "checked_at", "proxy_pid", "has_conflict", "bindings", "conflicts",
                                            "system_usage", "errors", "recommendations"}));
  // An empty list passes, but null does not.
  EXPECT_TRUE(report["recommendations"].is_array());
}

}  // namespace
}  // namespace vk
