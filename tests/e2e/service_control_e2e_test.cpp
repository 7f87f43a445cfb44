// The real executable installing, starting, stopping, updating and removing itself as the
// service of a fresh simulated machine, through its one-shot commands.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "core/service_api_client.h"
#include "core/service_install.h"
#include "core/service_name.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/beside_test.h"
#include "support/fake_clock.h"
#include "support/private_network.h"
#include "support/temp_dir.h"
#include "winsim/journal.h"
#include "winsim/service_manager.h"
#include "winsim/state.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

using testing::besideTest;

class ServiceControlE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { privateNetwork = testing::enterPrivateNetwork(); }

  void SetUp() override {
    auto m = winsim::Machine::open(dir.file("machine"));
    ASSERT_TRUE(m) << m.error().message();
    manager.emplace(*m);
  }
  void TearDown() override {
    if (!manager) return;
    auto record = manager->query(kServiceName);
    if (record && record->status.state != kServiceStopped && record->status.pid > 0) {
      ::kill(static_cast<pid_t>(record->status.pid), SIGKILL);
    }
  }

  int vardelkin(const std::string& flag) {
    auto out = runner->run({.program = besideTest("Vardelkin.exe"), .args = {flag}, .timeout = 200s});
    EXPECT_FALSE(out.startError);
    lastOutput = out.output;
    return out.exitCode;
  }
  winsim::ServiceRecord record() {
    auto r = manager->query(kServiceName);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : winsim::ServiceRecord{};
  }
  std::string serviceCopy() const { return manager->machine().dir() + "/C/ProgramData/Vardelkin/VardelkinService.exe"; }
  // GET /status answered by the service process itself.
  void expectAPIAnswersFrom(std::int64_t pid) {
    if (!privateNetwork) {
      auto http = platform::makeHTTPClient();
      auto [answered, status] = queryServiceAPIStatus(*http);
      if (answered && status.PID != pid) GTEST_SKIP() << "another service holds the API port on this machine";
    }
    auto http = platform::makeHTTPClient();
    auto [answered, status] = queryServiceAPIStatus(*http);
    EXPECT_TRUE(answered) << status.Message;
    EXPECT_EQ(status.PID, pid);
    EXPECT_EQ(status.Mode, "service");
  }
  std::vector<std::vector<std::string>> scCalls() {
    auto entries = winsim::readJournal(manager->machine());
    EXPECT_TRUE(entries);
    std::vector<std::vector<std::string>> out;
    for (const auto& e : entries ? *entries : std::vector<winsim::JournalEntry>{}) {
      if (e.program == "sc.exe") out.push_back(e.args);
    }
    return out;
  }

  static inline bool privateNetwork = false;
  testing::TempDir dir;
  testing::ScopedEnv machineEnv{winsim::stateDirEnv, dir.file("machine")};
  testing::ScopedEnv programData{"ProgramData", std::nullopt};
  testing::ScopedEnv localAppData{"LOCALAPPDATA", std::nullopt};
  std::optional<winsim::ServiceManager> manager;
  std::unique_ptr<platform::ProcessRunner> runner = platform::makeProcessRunner();
  std::string lastOutput;
};

TEST_F(ServiceControlE2ETest, InstallStartStopUpdateAndUninstall) {
  // Install: the registration, the service copy, the failure actions and the tray autostart.
  ASSERT_EQ(vardelkin("--install-service"), 0) << lastOutput;
  winsim::ServiceRecord r = record();
  EXPECT_EQ(r.displayName, "Vardelkin Service");
  EXPECT_EQ(r.description, "Vardelkin service foundation");
  EXPECT_EQ(r.startType, "auto");
  EXPECT_EQ(r.errorControl, 0u);
  EXPECT_EQ(r.serviceType, 0x10u);
  EXPECT_EQ(r.binaryPathName, serviceCopy() + " --service");
  EXPECT_EQ(r.failureResetSeconds, 86400u);
  const std::vector<winsim::ServiceFailureAction> actions = {{"restart", 5000}, {"restart", 10000}, {"restart", 30000}};
  EXPECT_EQ(r.failureActions, actions);
  EXPECT_TRUE(r.failureActionsOnNonCrashFailures);
  EXPECT_EQ(testing::readFile(serviceCopy()), testing::readFile(besideTest("Vardelkin.exe")));
  auto run = platform::readRegistryString(platform::RegistryHive::LocalMachine, kRunKey, "Vardelkin");
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(run->ends_with("/Vardelkin.exe\" --tray")) << *run;
  EXPECT_EQ(r.status.state, kServiceStopped);

  // Start: running, and its API answers.
  ASSERT_EQ(vardelkin("--start-service"), 0) << lastOutput;
  r = record();
  ASSERT_EQ(r.status.state, kServiceRunning);
  const std::int64_t firstPid = r.status.pid;
  expectAPIAnswersFrom(firstPid);

  // Stop within the wait: the process has ended.
  ASSERT_EQ(vardelkin("--stop-service"), 0) << lastOutput;
  EXPECT_EQ(record().status.state, kServiceStopped);
  EXPECT_FALSE(winsim::serviceProcessAlive(firstPid, 0));

  // Update of a stopped service: a fresh copy, still stopped.
  testing::writeFile(serviceCopy(), "an older build");
  ASSERT_EQ(vardelkin("--update-service"), 0) << lastOutput;
  EXPECT_EQ(testing::readFile(serviceCopy()), testing::readFile(besideTest("Vardelkin.exe")));
  EXPECT_EQ(record().status.state, kServiceStopped);

  // Update of a running service: stopped, copied, started again.
  ASSERT_EQ(vardelkin("--start-service"), 0) << lastOutput;
  const std::int64_t secondPid = record().status.pid;
  ASSERT_EQ(vardelkin("--update-service"), 0) << lastOutput;
  r = record();
  ASSERT_EQ(r.status.state, kServiceRunning);
  EXPECT_NE(r.status.pid, secondPid);
  EXPECT_FALSE(winsim::serviceProcessAlive(secondPid, 0));
  expectAPIAnswersFrom(r.status.pid);

  // Uninstall: stopped, autostart gone, service gone; the copy stays.
  const std::int64_t thirdPid = r.status.pid;
  ASSERT_EQ(vardelkin("--uninstall-service"), 0) << lastOutput;
  EXPECT_FALSE(winsim::serviceProcessAlive(thirdPid, 0));
  auto gone = manager->query(kServiceName);
  ASSERT_FALSE(gone);
  EXPECT_EQ(serviceErrorCode(gone.error()), 1060u);
  EXPECT_FALSE(platform::readRegistryString(platform::RegistryHive::LocalMachine, kRunKey, "Vardelkin"));
  EXPECT_TRUE(testing::fileExists(serviceCopy()));

  // sc.exe: the failure actions at installation; the state query of the update of the stopped
  // service (its API was down). The update of the running one asked the API instead.
  const std::vector<std::vector<std::string>> want = {
      {"failure", kServiceName, "reset=", "86400", "actions=", "restart/5000/restart/10000/restart/30000"},
      {"failureflag", kServiceName, "1"},
      {"queryex", kServiceName},
      {"qc", kServiceName},
  };
  EXPECT_EQ(scCalls(), want);
}

TEST_F(ServiceControlE2ETest, ReinstallRewritesTheQuotedCommandLineAndStartOfAMissingServiceFails) {
  EXPECT_EQ(vardelkin("--start-service"), 1);
  EXPECT_EQ(vardelkin("--stop-service"), 0);  // a missing service counts as stopped
  ASSERT_EQ(vardelkin("--install-service"), 0) << lastOutput;
  ASSERT_EQ(vardelkin("--install-service"), 0) << lastOutput;
  EXPECT_EQ(record().binaryPathName, "\"" + serviceCopy() + "\" --service");
  EXPECT_EQ(scCalls().size(), 4u);  // the failure actions set again
}

TEST_F(ServiceControlE2ETest, AFrozenServiceStaysInstalledAndAServiceMarkedForDeletionRefusesAReinstall) {
  ASSERT_EQ(vardelkin("--install-service"), 0) << lastOutput;
  ASSERT_EQ(vardelkin("--start-service"), 0) << lastOutput;
  const std::int64_t pid = record().status.pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);

  // The uninstall's own code over the machine's service manager; the clock runs out its stop
  // wait at once.
  testing::FakeClock clock;
  ServiceInstallEnv env = liveServiceInstallEnv();
  env.clock = &clock;
  std::vector<std::string> lines;
  env.log = [&](const std::string& line) { lines.push_back(line); };
  EXPECT_FALSE(uninstallServiceDirect(env));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "uninstall service: the service did not stop; it stays installed"),
            lines.end());
  winsim::ServiceRecord frozen = record();
  EXPECT_FALSE(frozen.markedForDelete);
  EXPECT_EQ(frozen.status.pid, pid);

  // What a delete of the running service leaves: a marked record that refuses a new setup.
  ASSERT_TRUE(manager->remove(kServiceName));
  EXPECT_EQ(vardelkin("--install-service"), 1);
  EXPECT_NE(lastOutput.find("install service: UpdateConfig error: The specified service has been marked for deletion."),
            std::string::npos)
      << lastOutput;
  EXPECT_TRUE(record().markedForDelete);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

TEST_F(ServiceControlE2ETest, TrayStartChecksTheServiceThroughScExe) {
  if (!privateNetwork) {
    auto http = platform::makeHTTPClient();
    if (queryServiceAPIStatus(*http).first) GTEST_SKIP() << "another service holds the API port on this machine";
  }
  // Without the service, a --tray start ends at once and successfully.
  EXPECT_EQ(vardelkin("--tray"), 0);
  const auto calls = scCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"queryex", kServiceName}));
}

}  // namespace
}  // namespace vk
