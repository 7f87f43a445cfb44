/*
 * Runs the service operations against fakes for the service manager, sc.exe, the clock and the
 * tray steps, with real files in a temporary directory. Each test scripts the states the manager
 * will report, calls one operation and then compares the recorded manager calls, log lines and
 * files. The order of calls is checked as closely as the result, since most of the rules are about
 * what must not happen after a failure. Waits advance the fake clock, so a timeout of minutes
 * takes no real time.
 */
#include "core/service_install.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/app_paths.h"
#include "core/config_files.h"
#include "core/first_start_request.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "support/fake_clock.h"
#include "support/service_test_fakes.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using platform::ServiceState;
using testing::reading;

// The environment's functions capture this and read the members when they are called, so a test
// can change info, trayOK or trayRemoval after SetUp. Members are built in declaration order: dir
// has to come first, because the environment variables and selfPath are made from it.
class ServiceInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeFile(selfPath, "new executable bytes");
    // Every connection gets a new manager object over the one shared state, so the calls made
    // through separate connections add up in a single list.
    env.connect = [this]() -> Result<std::unique_ptr<platform::ServiceControlManager>> {
      ++service->connects;
      return std::make_unique<testing::FakeServiceControlManager>(service);
    };
    // The runner is shared with the test, which later reads the recorded command lines from sc.
    env.runner = sc;
    env.clock = &clock;
    env.log = [this](const std::string& line) { lines.push_back(line); };
    env.executablePath = [this]() -> Result<std::string> { return selfPath; };
    env.serviceInfo = [this] {
      ++infoQueries;
      return info;
    };
    env.configureTray = [this] {
      ++trayInstalls;
      return trayOK;
    };
    env.removeTray = [this]() -> Status {
      ++trayRemovals;
      return trayRemoval;
    };
  }

  // Compares whole lines, so the expected text has to include the operation's prefix.
  bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  // Leaves out the status queries, whose number follows from the polling and not from the order of
  // the steps under test.
  std::vector<std::string> scmCalls() const {
    std::vector<std::string> out;
    for (const std::string& c : service->calls) {
      if (c != "query") out.push_back(c);
    }
    return out;
  }
  // Sets up the two views the operations use: the record behind the fake manager and the info
  // snapshot that update and bootstrap look at first. They are independent, so info keeps its
  // value while the fake's state moves on. The command line names the service path, which lets the
  // ownership check of the forced termination pass.
  void installed(ServiceState state, std::uint32_t pid = 0) {
    service->exists = true;
    service->config.binaryPathName = "\"" + serviceBinaryPath() + "\" --service";
    service->readings = {reading(state, pid)};
    // The snapshot knows two states here: anything but stopped, StopPending included, is given as
    // "Running".
    info = {true, kServiceName, state == ServiceState::stopped ? "Stopped" : "Running", "Auto", pid, ""};
  }

  testing::TempDir dir;
  // The two variables point into the temporary directory while the fixture lives, so the program's
  // folders are resolved there and not in the machine's real ones.
  testing::ScopedEnv programData{"ProgramData", dir.file("ProgramData")};
  testing::ScopedEnv localAppData{"LOCALAPPDATA", dir.file("LocalAppData")};
  const std::string selfPath = dir.file("Vardelkin.exe");
  std::shared_ptr<testing::FakeServiceState> service = std::make_shared<testing::FakeServiceState>();
  std::shared_ptr<testing::FakeSCRunner> sc = std::make_shared<testing::FakeSCRunner>();
  testing::FakeClock clock;
  std::vector<std::string> lines;
  WindowsServiceInfo info;
  int infoQueries = 0, trayInstalls = 0, trayRemovals = 0;
  bool trayOK = true;
  // A default Status is a success, so tray removal works until a test assigns a failure.
  Status trayRemoval;
  ServiceInstallEnv env;
};

TEST_F(ServiceInstallTest, InstallCreatesTheServiceCopiesItselfAndSetsRecoveryActions) {
  // The open has to fail for the create branch to be taken.
  service->exists = false;
  ASSERT_TRUE(installServiceDirect(env));
  EXPECT_EQ(scmCalls(), (std::vector<std::string>{"open", "create"}));
  platform::ServiceConfig want;
  want.serviceType = kServiceWin32OwnProcess;
  want.startType = kServiceAutoStart;
  want.errorControl = kServiceErrorIgnore;
  // A new record gets the bare path, which holds because the temporary path is expected to have no
  // blank, tab or double quote.
  want.binaryPathName = serviceBinaryPath() + " --service";
  want.displayName = "Vardelkin Service";
  EXPECT_EQ(service->config, want);
  EXPECT_EQ(service->description, "Vardelkin service foundation");
  EXPECT_EQ(testing::readFile(serviceBinaryPath()), "new executable bytes");
  const std::vector<std::vector<std::string>> wantSC = {{"sc.exe", "failure", "VardelkinService", "reset=", "86400",
                                                         "actions=", "restart/5000/restart/10000/restart/30000"},
                                                        {"sc.exe", "failureflag", "VardelkinService", "1"}};
  EXPECT_EQ(sc->calls, wantSC);
  EXPECT_EQ(trayInstalls, 1);
  // The full list is compared, which also shows that securing a folder with nothing to remove logs
  // nothing.
  const std::vector<std::string> wantLog = {"copy service binary: " + selfPath + " -> " + serviceBinaryPath(),
                                            "install service: created VardelkinService",
                                            "service recovery actions configured: restart/5s restart/10s restart/30s"};
  EXPECT_EQ(lines, wantLog);
  // Only the copy itself is left in the folder: no temporary file.
  int files = 0;
  // Counts every entry of the folder, whatever its name, so a leftover of the atomic write would
  // make it 2.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(platform::toFsPath(programDataDir())))
    ++files;
  EXPECT_EQ(files, 1);
}

// A folder made before the installation may hold a link planted beside the executable: the
// installation removes it (never what it leads to) and keeps the user's configuration.
TEST_F(ServiceInstallTest, InstallRemovesALinkPlantedInTheMachineFolder) {
  service->exists = false;
  const std::string folder = programDataDir();
  testing::writeFile(platform::joinPath(folder, "config.json"), "{}");
  testing::writeFile(dir.file("library.dll"), "not ours");
  std::filesystem::create_symlink(platform::toFsPath(dir.file("library.dll")),
                                  platform::toFsPath(platform::joinPath(folder, "version.dll")));
  ASSERT_TRUE(installServiceDirect(env));
  EXPECT_FALSE(testing::fileExists(platform::joinPath(folder, "version.dll")));
  EXPECT_EQ(testing::readFile(dir.file("library.dll")), "not ours");
  // The configuration survives because config.json is in the list of user-writable files handed to
  // the folder check.
  EXPECT_EQ(testing::readFile(platform::joinPath(folder, "config.json")), "{}");
  // This is the first line because the folder is secured before the executable is copied and
  // before the manager is contacted.
  EXPECT_EQ(lines.front(), "machine folder: removed version.dll, not put there by the system");
}

TEST_F(ServiceInstallTest, NewServiceCommandLineQuotesOnlyWhenNeeded) {
  // The last case has a quote inside and a backslash at the end. The inner quote gets a backslash
  // before it, and the final backslash is doubled, as it would otherwise escape the closing quote.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\ProgramData\\Vardelkin\\VardelkinService.exe",
       "C:\\ProgramData\\Vardelkin\\VardelkinService.exe --service"},
      {"C:\\Program Data\\V\\VardelkinService.exe", "\"C:\\Program Data\\V\\VardelkinService.exe\" --service"},
      {"C:\\a\tb\\x.exe", "\"C:\\a\tb\\x.exe\" --service"},
      {"C:\\a\"b\\", "\"C:\\a\\\"b\\\\\" --service"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(newServiceCommandLine(path), want) << path;
}

TEST_F(ServiceInstallTest, InstallOverAnInstalledServiceKeepsItsOtherSettings) {
  // The values differ from those a fresh installation would write, so a setting that was reset
  // instead of kept shows up in the comparison.
  service->config = {.serviceType = 0x110,
                     .startType = kServiceDemandStart,
                     .errorControl = kServiceErrorNormal,
                     .binaryPathName = "C:\\old\\VardelkinService.exe --service",
                     .loadOrderGroup = "NetworkProvider",
                     .dependencies = {"Tcpip", "Dnscache"},
                     .serviceStartName = "NT AUTHORITY\\LocalService",
                     .displayName = "Old name"};
  // Copied before the run, then changed in the three fields the update owns; the comparison of the
  // whole struct covers all the others.
  platform::ServiceConfig want = service->config;
  want.startType = kServiceAutoStart;
  want.displayName = "Vardelkin Service";
  want.binaryPathName = "\"" + serviceBinaryPath() + "\" --service";
  ASSERT_TRUE(installServiceDirect(env));
  EXPECT_EQ(scmCalls(), (std::vector<std::string>{"open", "queryConfig", "updateConfig"}));
  EXPECT_EQ(service->config, want);
  EXPECT_EQ(service->description, "Vardelkin service foundation");
  EXPECT_TRUE(logged("install service: updated VardelkinService"));
  EXPECT_EQ(sc->calls.size(), 2u);  // the failure actions are set again each time
}

// The parts share one fixture and build on each other: the first creates the service, so the next
// run takes the update branch.
TEST_F(ServiceInstallTest, InstallFailures) {
  // The tray autostart decides the result; the service stays installed.
  service->exists = false;
  trayOK = false;
  EXPECT_FALSE(installServiceDirect(env));
  EXPECT_TRUE(service->exists);

  // A failed recovery-action run is logged and does not change the result.
  trayOK = true;
  // The output has blanks and line breaks at both ends and in the middle. The expected log line
  // shows that the ends are trimmed and the inner breaks stay.
  sc->outcomes["failure"] = {.output = "  [SC] OpenService FAILED 5:\r\n\r\nAccess is denied.\r\n", .exitCode = 5};
  lines.clear();
  EXPECT_TRUE(installServiceDirect(env));
  EXPECT_TRUE(
      logged("service recovery actions: sc failure error: exit status 5 [SC] OpenService FAILED 5:\r\n\r\n"
             "Access is denied."));

  // No copy of the executable: nothing reaches the service manager.
  env.executablePath = []() -> Result<std::string> { return fail("no such process image"); };
  // Earlier parts left calls in the shared state, so it is emptied to make the check below speak
  // for this run alone.
  service->calls.clear();
  lines.clear();
  EXPECT_FALSE(installServiceDirect(env));
  EXPECT_TRUE(service->calls.empty());
  EXPECT_EQ(lines, std::vector<std::string>{"copy service binary: no such process image"});

  // The executable is available again, so the failure now comes from the connection. The copy has
  // been logged by then, which is why the check looks for one line and not for the whole list.
  env.executablePath = [this]() -> Result<std::string> { return selfPath; };
  env.connect = []() -> Result<std::unique_ptr<platform::ServiceControlManager>> { return fail("Access is denied."); };
  lines.clear();
  EXPECT_FALSE(installServiceDirect(env));
  EXPECT_TRUE(logged("install service: SCM connect error: Access is denied."));
}

// The same missing service is a success for the stop and a failure for the start.
TEST_F(ServiceInstallTest, StartAndStopOfAMissingService) {
  service->exists = false;
  EXPECT_TRUE(stopServiceDirectWithin(env, 120s));
  EXPECT_FALSE(startServiceDirect(env));
  EXPECT_EQ(lines,
            (std::vector<std::string>{"stop service: service not installed", "start service: service not installed"}));
}

TEST_F(ServiceInstallTest, StartAndStopReportTheWaitsErrors) {
  // Paused is a state the start wait does not sit out: it fails with that state's name instead of
  // running into the timeout.
  installed(ServiceState::paused);
  EXPECT_FALSE(startServiceDirect(env));
  EXPECT_TRUE(logged("start service: service unexpectedly entered Paused state"));
  // The last reading is repeated once the list is used up, so a single StopPending keeps the
  // service there for the whole 30 s.
  service->readings = {reading(ServiceState::stopPending)};
  EXPECT_FALSE(stopServiceDirectWithin(env, 30s));
  EXPECT_TRUE(logged("stop service: timeout waiting for Stopped; last state=StopPending"));
}

TEST_F(ServiceInstallTest, UninstallStopsRemovesTheAutostartAndDeletes) {
  installed(ServiceState::running, 40);
  service->readings.push_back(reading(ServiceState::stopped));
  ASSERT_TRUE(uninstallServiceDirect(env));
  // The first open and the stop control belong to the stop, the second open and the delete to the
  // uninstall's own connection.
  EXPECT_EQ(scmCalls(), (std::vector<std::string>{"open", "control 1", "open", "delete"}));
  EXPECT_EQ(trayRemovals, 1);
  EXPECT_TRUE(logged("uninstall service: deleted VardelkinService"));

  // Without the service: still a success.
  lines.clear();
  // The delete above removed the fake's record, so this run finds nothing to stop and nothing to
  // delete.
  EXPECT_TRUE(uninstallServiceDirect(env));
  EXPECT_TRUE(logged("uninstall service: service not installed"));

  installed(ServiceState::stopped);
  trayRemoval = fail("Access is denied.");
  lines.clear();
  EXPECT_FALSE(uninstallServiceDirect(env));
  // The record is still there, which shows that the tray removal comes before the deletion and
  // ends the uninstall when it fails.
  EXPECT_TRUE(service->exists);
  EXPECT_TRUE(logged("uninstall tray autostart: Access is denied."));
}

TEST_F(ServiceInstallTest, UninstallOfAServiceThatDoesNotStopFailsAndTouchesNothing) {
  // It takes the Stop but never gets past StopPending.
  installed(ServiceState::running, 40);
  service->readings.push_back(reading(ServiceState::stopPending, 40));
  EXPECT_FALSE(uninstallServiceDirect(env));
  EXPECT_TRUE(logged("stop service: timeout waiting for Stopped; last state=StopPending"));
  EXPECT_TRUE(logged("uninstall service: the service did not stop; it stays installed"));
  // There is no second open: the uninstall returned before making its own connection.
  EXPECT_EQ(scmCalls(), (std::vector<std::string>{"open", "control 1"}));
  EXPECT_TRUE(service->exists);
  EXPECT_EQ(trayRemovals, 0);
  // The fake clock starts at zero, so its reading is the time spent waiting. At least the full
  // limit must have passed before the stop was given up.
  EXPECT_GE(clock.steadyNow().time_since_epoch(), kServiceStopWait);
}

TEST_F(ServiceInstallTest, UpdateOfAStoppedServiceCopiesAndLeavesItStopped) {
  installed(ServiceState::stopped);
  testing::writeFile(serviceBinaryPath(), "old executable bytes");
  ASSERT_TRUE(updateServiceFileDirect(env));
  EXPECT_EQ(testing::readFile(serviceBinaryPath()), "new executable bytes");
  // An empty list, as the state comes from the info snapshot: a stopped service needs neither stop
  // nor start, and the copy does not involve the manager.
  EXPECT_EQ(scmCalls(), std::vector<std::string>{});
  EXPECT_EQ(trayInstalls, 1);
  EXPECT_EQ(clock.sleeps(), 0);
  // The copy succeeds again in this second run, so the false result comes from the tray step
  // alone.
  trayOK = false;
  EXPECT_FALSE(updateServiceFileDirect(env));
}

TEST_F(ServiceInstallTest, UpdateOfARunningServiceStopsCopiesAndStartsIt) {
  installed(ServiceState::running, 40);
  // The stop uses up the first two readings and the start the other two: still stopped at first,
  // then running under a new process id.
  service->readings = {reading(ServiceState::running, 40), reading(ServiceState::stopped),
                       reading(ServiceState::stopped), reading(ServiceState::running, 41)};
  ASSERT_TRUE(updateServiceFileDirect(env));
  EXPECT_EQ(scmCalls(), (std::vector<std::string>{"open", "control 1", "open", "start"}));
  EXPECT_EQ(testing::readFile(serviceBinaryPath()), "new executable bytes");
  EXPECT_TRUE(logged("update service file: stopping running service"));
  EXPECT_TRUE(logged("update service file: starting service again"));
  // 500 ms of stop polling, the 800 ms release pause, 500 ms of start polling.
  EXPECT_EQ(clock.steadyNow().time_since_epoch(), std::chrono::nanoseconds(1800ms));

  // The start is made whatever the tray result; the result needs both.
  service->readings = {reading(ServiceState::running, 41), reading(ServiceState::stopped)};
  trayOK = false;
  EXPECT_FALSE(updateServiceFileDirect(env));
  EXPECT_EQ(scmCalls().back(), "start");
}

TEST_F(ServiceInstallTest, UpdateThatCannotCopyStartsTheOldServiceAgain) {
  installed(ServiceState::running, 40);
  testing::writeFile(serviceBinaryPath(), "old executable bytes");
  service->readings = {reading(ServiceState::running, 40), reading(ServiceState::stopped)};
  // The path resolves but the file does not exist, so the copy fails at the read, after the
  // service has already been stopped.
  env.executablePath = [this]() -> Result<std::string> { return dir.file("missing.exe"); };
  EXPECT_FALSE(updateServiceFileDirect(env));
  EXPECT_EQ(testing::readFile(serviceBinaryPath()), "old executable bytes");
  // The second open and the start bring the previous executable back into service, although the
  // update itself reports failure.
  EXPECT_EQ(scmCalls(), (std::vector<std::string>{"open", "control 1", "open", "start"}));
  EXPECT_TRUE(logged("update service file: copySelfToServiceBinary failed"));
  // A failed copy returns before the tray step.
  EXPECT_EQ(trayInstalls, 0);
}

TEST_F(ServiceInstallTest, UpdateWithoutTheServiceInstallsIt) {
  service->exists = false;
  // Both views have to agree: the empty snapshot sends the update to the installation, and the
  // missing record makes that create the service.
  info = {};
  ASSERT_TRUE(updateServiceFileDirect(env));
  EXPECT_EQ(lines.front(), "update service file: service not installed, installing instead");
  EXPECT_TRUE(service->exists);
}

TEST_F(ServiceInstallTest, AStuckServiceIsTerminatedOnlyWhenItIsOurs) {
  installed(ServiceState::stopPending, 40);
  // The 30 s stop wait reads StopPending 61 times and the guarded termination once more; after
  // the termination the manager reads Stopped, and the restart runs the service again.
  service->readings.clear();
  // A poll every 500 ms over 30 s makes 60 pauses and so 61 readings. The 62nd is the one the
  // forced termination takes before it ends the process; with fewer, that step would read Stopped
  // and terminate nothing.
  for (int i = 0; i < 62; ++i) service->readings.push_back(reading(ServiceState::stopPending, 40));
  service->readings.push_back(reading(ServiceState::stopped));
  service->readings.push_back(reading(ServiceState::stopped));
  service->readings.push_back(reading(ServiceState::running, 41));
  ASSERT_TRUE(updateServiceFileDirect(env));
  EXPECT_TRUE(service->processTerminated);
  EXPECT_TRUE(
      logged("update service file: graceful stop timed out; trying to terminate only the verified Vardelkin "
             "service process"));
  EXPECT_TRUE(logged("force stop service for update: terminating own stuck service PID=40"));
  EXPECT_TRUE(logged("force stop service for update: service stopped after terminating PID=40"));

  // Another file behind the service name: refused, nothing ended, no copy.
  service->processTerminated = false;
  // The file name is the same and just the folder differs, so the refusal shows that the full path
  // is compared.
  service->config.binaryPathName = "\"C:\\Other\\VardelkinService.exe\" --service";
  service->readings = {reading(ServiceState::stopPending, 40)};
  lines.clear();
  // The first half left a copy at this path. With it removed, a file found here afterwards could
  // only come from the refused update.
  std::filesystem::remove(platform::toFsPath(serviceBinaryPath()));
  EXPECT_FALSE(updateServiceFileDirect(env));
  EXPECT_FALSE(service->processTerminated);
  EXPECT_TRUE(
      logged("force stop service for update refused: configured binary does not match own service path: "
             "\"C:\\Other\\VardelkinService.exe\" --service"));
  EXPECT_TRUE(logged("update service file: failed to stop service"));
  EXPECT_FALSE(testing::fileExists(serviceBinaryPath()));
}

TEST_F(ServiceInstallTest, AnOldBootstrapRequestTouchesNothing) {
  VeskConfig config = defaultConfig();
  ASSERT_TRUE(writeFirstStartRequest(config, clock));
  // The request is written with the same fake clock, so this makes it 31 minutes old, past the age
  // the reader accepts.
  clock.advance(31min);
  EXPECT_FALSE(bootstrapServiceDirect(env, ""));
  // No connection and no info query: the request is checked before the state of the service is
  // looked at.
  EXPECT_EQ(service->connects, 0);
  EXPECT_EQ(infoQueries, 0);
  EXPECT_FALSE(testing::fileExists(serviceConfigPath()));
  ASSERT_EQ(lines.size(), 1u);
  // Just the prefix is compared, as the rest of the line is the request reader's own wording.
  EXPECT_TRUE(lines[0].starts_with("guided first start: request error: ")) << lines[0];
}

TEST_F(ServiceInstallTest, ABootstrapSavesTheSwitchesOffInstallsStartsAndDeletesTheRequest) {
  installed(ServiceState::running, 40);
  // Two readings serve the stop and two the start; the installation in between reads the
  // configuration but no status.
  service->readings = {reading(ServiceState::running, 40), reading(ServiceState::stopped),
                       reading(ServiceState::stopped), reading(ServiceState::running, 41)};
  VeskConfig config = defaultConfig();
  // A recognizable address shows that the other settings of the request reach the saved
  // configuration, while the three switches turned on below have to come back off.
  config.Gateway = "127.0.0.9";
  config.DNSProxyEnabled = config.AppMonitorEnabled = config.AppAutoRouteEnabled = true;
  ASSERT_TRUE(writeFirstStartRequest(config, clock));
  const std::string request = dir.file("request.json");
  // The request is moved away from its default path, so the run succeeds only if the given path is
  // used. The blanks around it in the call check the trimming.
  std::filesystem::rename(platform::toFsPath(firstStartRequestPath()), platform::toFsPath(request));

  ASSERT_TRUE(bootstrapServiceDirect(env, "  " + request + " "));
  const VeskConfig saved = loadServiceConfig();
  EXPECT_EQ(saved.Gateway, "127.0.0.9");
  EXPECT_FALSE(saved.DNSProxyEnabled);
  EXPECT_FALSE(saved.AppMonitorEnabled);
  EXPECT_FALSE(saved.AppAutoRouteEnabled);
  EXPECT_FALSE(testing::fileExists(request));
  // Three connections in a row: the stop, the installation over the existing record and the start.
  // The update of the record falls between stop and start, while the service is down.
  EXPECT_EQ(scmCalls(),
            (std::vector<std::string>{"open", "control 1", "open", "queryConfig", "updateConfig", "open", "start"}));
  EXPECT_EQ(lines.front(), "guided first start: stopping existing service state=Running");
  EXPECT_EQ(lines.back(), "guided first start: service is installed and running with safe components disabled");
}

}  // namespace
}  // namespace vk
