// The real executable as a service of a fresh simulated machine, started and stopped by the
// machine's service manager.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/encoding.h"
#include "base/text.h"
#include "core/service_api_client.h"
#include "core/service_name.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "support/beside_test.h"
#include "support/temp_dir.h"
#include "winsim/registry.h"
#include "winsim/service_manager.h"
#include "winsim/state.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using winsim::ServiceManager;

using testing::besideTest;

// Runs the real service executable under a simulated service manager, with a new machine directory
// for each test. Tests reach it two ways: through the `winsim` command line, which gives exit
// codes and printed text, and through `manager`, which works in this process on the same machine
// directory. What the service did is then judged from its status record, its log file and, in some
// tests, its HTTP API or the machine's registry. A test creates the service before starting it and
// waits for a state before relying on a pid.
class ServiceE2ETest : public ::testing::Test {
 protected:
  // A failed assertion here leaves `manager` empty; gtest skips the test body then but still calls
  // TearDown, which checks for that.
  void SetUp() override {
    auto m = winsim::Machine::open(dir.file("machine"));
    ASSERT_TRUE(m) << m.error().message();
    manager.emplace(*m);
  }
  // A service left running by a failed test is ended; it is this test's own process.
  void TearDown() override {
    if (!manager) return;
    for (const char* name : {kServiceName, "VardelkinServiceSecond"}) {
      auto record = manager->query(name);
      // The pid must be positive: `kill` with 0 would signal the test's own process group, and
      // with a negative number other groups.
      if (record && record->status.state != kServiceStopped && record->status.pid > 0) {
        ::kill(static_cast<pid_t>(record->status.pid), SIGKILL);
      }
    }
  }

  // Runs the `winsim` tool to its end and returns its exit code and output. The tool finds the
  // machine through the environment variable that `machineEnv` sets.
  platform::ProcessOutcome winsimRun(std::vector<std::string> args) {
    return runner->run({.program = besideTest("winsim"), .args = std::move(args), .timeout = 200s});
  }
  // The assertion ends only this helper, so after a failure the calling test still goes on to its
  // next line.
  void createService() {
    auto out = winsimRun({"service", "create", kServiceName, besideTest("Vardelkin.exe"), "--service"});
    ASSERT_EQ(out.exitCode, 0) << out.output;
  }
  // On a timeout or error the test is marked failed but continues with a default record, so
  // callers that need a live process check the pid themselves.
  winsim::ServiceRecord waitFor(std::uint32_t state) {
    auto record = manager->waitForState(kServiceName, state, 60s);
    EXPECT_TRUE(record) << record.error().message();
    return record ? *record : winsim::ServiceRecord{};
  }
  // The messages of the service log, without their time stamps and without the report of the
  // stop's DNS restore: the fresh machine's DNS server is on loopback, which the restore leaves
  // for the user to decide on.
  std::vector<std::string> logMessages() {
    const std::string path = manager->machine().dir() + "/C/ProgramData/Vardelkin/service.log";
    std::vector<std::string> out;
    for (const std::string& line : splitRawLines(testing::readFile(path))) {
      // Cuts at the first "] ": for "[x] abc" it is found at 2 and the message starts at 4, giving
      // "abc". A later "] " inside the message stays in it.
      const auto at = line.find("] ");
      // Empty lines and lines without a stamp are dropped, so they never count towards the sizes
      // the tests compare.
      if (line.empty() || at == std::string::npos) continue;
      std::string message = line.substr(at + 2);
      if (startsWith(message, "DNS backup recovery: ")) {
        // Counted rather than returned, so a test can still check that the report was written. The
        // whole file is read on each call and the counter is not reset, so a second call would
        // count the same reports again.
        ++restoreReports;
        continue;
      }
      out.push_back(std::move(message));
    }
    return out;
  }
  int restoreReports = 0;

  // Declared before `machineEnv`, whose initializer uses it. Members are destroyed in reverse, so
  // the directory goes last, after the manager and the variable that refer to it.
  testing::TempDir dir;
  testing::ScopedEnv machineEnv{winsim::stateDirEnv, dir.file("machine")};
  // Optional because the machine can only be opened in SetUp, where a failure can be reported.
  std::optional<ServiceManager> manager;
  std::unique_ptr<platform::ProcessRunner> runner = platform::makeProcessRunner();
};

TEST_F(ServiceE2ETest, StartsAndStopsThroughTheServiceManager) {
  createService();
  auto started = winsimRun({"service", "start", kServiceName});
  ASSERT_EQ(started.exitCode, 0) << started.output;
  const winsim::ServiceRecord running = waitFor(kServiceRunning);
  const std::int64_t pid = running.status.pid;
  ASSERT_GT(pid, 0);
  // The start ticks go with the pid because a pid can be reused: together they identify this very
  // process, also for the check after the stop.
  EXPECT_TRUE(winsim::serviceProcessAlive(pid, running.status.processStartTicks));
  EXPECT_EQ(running.status.controlsAccepted, kAcceptStop | kAcceptShutdown);
  // Zero wait hint and checkpoint are what a settled service reports; other values belong to a
  // pending start or stop.
  EXPECT_EQ(running.status.waitHint, 0u);
  EXPECT_EQ(running.status.checkPoint, 0u);

  auto stopped = winsimRun({"service", "stop", kServiceName});
  ASSERT_EQ(stopped.exitCode, 0) << stopped.output;
  EXPECT_FALSE(winsim::serviceProcessAlive(pid, running.status.processStartTicks));
  auto record = manager->query(kServiceName);
  ASSERT_TRUE(record);
  // Compares the whole record with a default one, so any field left over from the run, such as the
  // pid or accepted controls, fails the test.
  EXPECT_EQ(record->status, winsim::ServiceStatusRecord{});  // stopped, exit code 0, no process

  // The API's own line depends on whether the port is free on this machine.
  std::vector<std::string> log = logMessages();
  // Removed before the size check, so the three remaining lines have fixed positions whether or
  // not the API got its port.
  std::erase_if(log, [](const std::string& l) { return startsWith(l, "Service API "); });
  ASSERT_EQ(log.size(), 3u) << join(log, "\n");
  EXPECT_EQ(log[0], "Vardelkin service starting. PID=" + std::to_string(pid));
  EXPECT_TRUE(startsWith(log[1], "DNS Proxy config applied: revision=1 reason=service_start ")) << log[1];
  EXPECT_EQ(log[2], "Vardelkin service stopping. cmd=1");
  // Valid only after `logMessages` has run, as that call does the counting; it ran exactly once in
  // this test.
  EXPECT_EQ(restoreReports, 1);  // the stop stopped the proxy with the DNS restore
  // The service's own output goes to its output log.
  EXPECT_NE(testing::readFile(manager->outputLogPath(kServiceName)).find("Vardelkin service stopping. cmd=1"),
            std::string::npos);
}

TEST_F(ServiceE2ETest, ControlsArriveInOrderAndInterrogateLogsNothing) {
  createService();
  ASSERT_TRUE(manager->start(kServiceName));
  waitFor(kServiceRunning);
  // 4 is the Windows interrogate code and 128 the first of the user-defined ones. Interrogate is
  // sent on both sides of 128, and only 128 may leave a line in the log.
  for (const char* code : {"4", "128", "4"}) {
    auto out = winsimRun({"service", "control", kServiceName, code});
    EXPECT_EQ(out.exitCode, 0) << code << ": " << out.output;
  }
  // Pause is not offered: the manager refuses it and the service never sees it.
  auto pause = winsimRun({"service", "control", kServiceName, "2"});
  // The refusal must show in the exit code as well as in the text, and the exact log size below
  // proves that no line came from the pause.
  EXPECT_NE(pause.exitCode, 0);
  EXPECT_NE(pause.output.find("The requested control is not valid for this service."), std::string::npos);
  ASSERT_TRUE(manager->stop(kServiceName));

  std::vector<std::string> log = logMessages();
  log.erase(std::remove_if(log.begin(), log.end(),
                           [](const std::string& l) {
                             return startsWith(l, "DNS Proxy config applied:") || startsWith(l, "Service API ");
                           }),
            log.end());
  ASSERT_EQ(log.size(), 3u) << join(log, "\n");
  EXPECT_TRUE(startsWith(log[0], "Vardelkin service starting. PID="));
  EXPECT_EQ(log[1], "Unexpected service control: 128");
  // 1 is the Windows stop control; the shutdown control, 5, appears in the SIGTERM test.
  EXPECT_EQ(log[2], "Vardelkin service stopping. cmd=1");
}

TEST_F(ServiceE2ETest, SigtermIsAShutdown) {
  createService();
  ASSERT_TRUE(manager->start(kServiceName));
  const winsim::ServiceRecord running = waitFor(kServiceRunning);
  // Sent straight to the process, past the service manager, so the service itself has to turn the
  // signal into an orderly shutdown.
  ASSERT_EQ(::kill(static_cast<pid_t>(running.status.pid), SIGTERM), 0);
  const winsim::ServiceRecord stopped = waitFor(kServiceStopped);
  EXPECT_EQ(stopped.status.win32ExitCode, 0u);  // reported by the service, not found dead
  const std::vector<std::string> log = logMessages();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Vardelkin service stopping. cmd=5");
}

TEST_F(ServiceE2ETest, AKilledServiceReadsAsStoppedAndStartsAgain) {
  createService();
  ASSERT_TRUE(manager->start(kServiceName));
  const winsim::ServiceRecord first = waitFor(kServiceRunning);
  ASSERT_EQ(::kill(static_cast<pid_t>(first.status.pid), SIGKILL), 0);
  // Nobody reports this stop: the wait succeeds because the manager finds the process gone, and it
  // fills in the aborted exit code and clears the pid.
  const winsim::ServiceRecord dead = waitFor(kServiceStopped);
  EXPECT_EQ(dead.status.win32ExitCode, kErrorProcessAborted);
  EXPECT_EQ(dead.status.pid, 0);

  ASSERT_TRUE(manager->start(kServiceName));
  const winsim::ServiceRecord second = waitFor(kServiceRunning);
  EXPECT_NE(second.status.pid, first.status.pid);
  auto again = manager->start(kServiceName);
  ASSERT_FALSE(again);
  // 1056 is the Windows error for a service that is already running; the second start must be
  // refused, not treated as success.
  EXPECT_EQ(serviceErrorCode(again.error()), 1056u);
  ASSERT_TRUE(manager->stop(kServiceName));
}

// Needs the API's fixed port free on this machine, as the service does.
TEST_F(ServiceE2ETest, ASecondServiceWithoutThePortLogsTheErrorAndRunsOn) {
  createService();
  ASSERT_TRUE(manager->start(kServiceName));
  waitFor(kServiceRunning);
  auto http = platform::makeHTTPClient();
  // Asked before the second service exists, so the port is known to be taken when that one starts.
  ASSERT_TRUE(queryServiceAPIStatus(*http).first) << "the first service must answer GET /status";

  constexpr const char* kSecond = "VardelkinServiceSecond";
  auto created = winsimRun({"service", "create", kSecond, besideTest("Vardelkin.exe"), "--service"});
  ASSERT_EQ(created.exitCode, 0) << created.output;
  ASSERT_TRUE(manager->start(kSecond));
  auto second = manager->waitForState(kSecond, kServiceRunning, 60s);
  ASSERT_TRUE(second) << second.error().message();

  const std::vector<std::string> log = logMessages();
  // The length must exceed the prefix, so a line with an empty error text does not count. Both
  // services write to this one log, hence exactly one error is expected for the two.
  const auto errors = std::count_if(log.begin(), log.end(), [](const std::string& l) {
    return startsWith(l, "Service API error: ") && l.size() > std::string_view("Service API error: ").size();
  });
  EXPECT_EQ(errors, 1) << join(log, "\n");
  // It runs on without its API; the first one still answers.
  EXPECT_TRUE(winsim::serviceProcessAlive(second->status.pid, second->status.processStartTicks));
  EXPECT_TRUE(queryServiceAPIStatus(*http).first);

  ASSERT_TRUE(manager->stop(kSecond));
  auto stopped = manager->query(kSecond);
  ASSERT_TRUE(stopped);
  // Losing the API must not turn into a failure code when the service is stopped normally.
  EXPECT_EQ(stopped->status.win32ExitCode, 0u);
  ASSERT_TRUE(manager->stop(kServiceName));
}

TEST_F(ServiceE2ETest, StartedOutsideTheServiceManagerItEndsWithExitCodeOne) {
  auto out = runner->run({.program = besideTest("Vardelkin.exe"), .args = {"--service"}, .timeout = 60s});
  EXPECT_EQ(out.exitCode, 1) << out.output;
  const std::string line = "Service run error: The service process could not connect to the service controller.";
  EXPECT_NE(out.output.find(line), std::string::npos) << out.output;
  // The same line must be the log's only message, so nothing of a normal start, such as the
  // "starting" line, was logged first.
  EXPECT_EQ(logMessages(), std::vector<std::string>{line});
}

std::string upperHex(const platform::SHA256Digest& digest) { return asciiUpperCopy(hexEncode(digest)); }

// An earlier version switched SharedAccess off and saved its triggers; the first start puts
// them back, sets manual start and removes both files; the next start does nothing.
TEST_F(ServiceE2ETest, TheFirstStartRetiresTheLegacySharedAccessPolicy) {
  const std::string folder = manager->machine().dir() + "/C/ProgramData/Vardelkin";
  std::filesystem::create_directories(folder);
  const std::string backup =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\TriggerInfo\\0]\r\n"
      "\"Type\"=dword:00000007\r\n";
  testing::writeFile(folder + "/sharedaccess_trigger_backup.reg", backup);
  // The digest is stored in upper case with a space on each side, so the service has to accept it
  // despite case and padding before it trusts the backup.
  testing::writeFile(
      folder + "/dns_conflict_policy.json",
      "{\"disable_shared_access\": true, \"trigger_backup_sha256\": \" " + upperHex(platform::sha256(backup)) + " \"}");
  winsim::ServiceSettings shared{.displayName = "Internet Connection Sharing (ICS)",
                                 .binaryPathName = "C:\\Windows\\System32\\svchost.exe -k netsvcs -p",
                                 .startType = "disabled",
                                 .serviceType = 0x20};
  ASSERT_TRUE(manager->changeConfig("SharedAccess", shared));

  createService();
  // The second run finds both files gone; the single retirement line expected at the end shows
  // that it did nothing more.
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(manager->start(kServiceName));
    waitFor(kServiceRunning);
    ASSERT_TRUE(manager->stop(kServiceName));
  }
  EXPECT_FALSE(testing::fileExists(folder + "/dns_conflict_policy.json"));
  EXPECT_FALSE(testing::fileExists(folder + "/sharedaccess_trigger_backup.reg"));
  EXPECT_EQ(manager->query("SharedAccess").value().startType, "demand");
  auto registry = manager->machine().readState(winsim::Doc::registry);
  ASSERT_TRUE(registry);
  auto type = winsim::getRegistryValue(
      *registry, "HKLM\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\TriggerInfo\\0", "Type");
  // Two layers are checked: the lookup succeeded, and the value exists. The 7 below is the
  // backup's dword:00000007, so it can only be there if the backup was imported.
  ASSERT_TRUE(type && *type);
  EXPECT_EQ((*type)->number, 7u);

  std::vector<std::string> retirements;
  for (const std::string& line : logMessages()) {
    if (startsWith(line, "Legacy SharedAccess policy retirement: ")) retirements.push_back(line);
  }
  EXPECT_EQ(retirements,
            std::vector<std::string>{
                "Legacy SharedAccess policy retirement: actions=[системные триггеры SharedAccess восстановлены из "
                "резервной копии SharedAccess возвращён к ручному запуску устаревшая политика отключения SharedAccess "
                "удалена использованная резервная копия триггеров SharedAccess удалена] errors=[]"});
}

}  // namespace
}  // namespace vk
