// The crash matrix of the system DNS. A switch to the proxy and a restore are each killed at every
// step that changes the machine (each netsh.exe command, the backup's save and removal, the
// guard's write), right before and right after its effect. Then the real service starts under
// the machine's service manager.
//
// With the proxy disabled, its start-up recovery and the first recovery check after it must give
// back the exact original settings, with no backup left, the guard inactive and nothing
// archived. With the proxy enabled, the first check starts the proxy: the Windows DNS must end on
// the proxy with the backup still holding the first originals (never the proxy's own address),
// the guard active, and the service's stop must then give back those originals exactly.
//
// The switch and the restore run in vk_dns_switch_driver, a process of their own that stands in
// for the proxy's start and stop; with the proxy disabled the driver also plays the first
// recovery check, which restores whenever the guard is active, a backup is left or the DNS
// lists the proxy.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/app_paths.h"
#include "core/service_api_client.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "support/dns_machine_fixture.h"
#include "support/dns_round_trip_machines.h"
#include "support/private_network.h"
#include "support/temp_dir.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_managed.h"
#include "systemdns/dns_switch.h"
#include "systemdns/dns_windows.h"
#include "winsim/journal.h"
#include "winsim/service_manager.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

constexpr const char* kServiceName = "VardelkinService";
constexpr const char* kLocal = "127.0.0.1";
constexpr const char* kBackupName = "dns_backup.json";
constexpr const char* kGuardName = "dns_guard.json";

std::string besideTest(const std::string& name) {
  return platform::fromFsPath(platform::toFsPath(platform::executablePath().value()).parent_path() / name);
}

// Two managed adapters: static servers in an order of their own and DHCP, IPv6 with only the
// placeholders and with a static server. Documentation addresses: nothing is ever sent to them.
// The first is a VPN client's full tunnel (its default route the cheapest), the VPN gateway its
// router.
SimJSON crashMachine() {
  return simNetwork({{.index = 7,
                      .dns4 = staticDNS("192.0.2.2,192.0.2.1"),
                      .dns6 = dhcpDNS({}),
                      .description = "Simulated VPN Client Adapter"},
                     {.index = 8,
                      .alias = "Ethernet 2",
                      .dns4 = dhcpDNS({"192.0.2.8"}),
                      .dns6 = staticDNS("2001:db8::8"),
                      .metric = 50}});
}

// The commands that change the machine, in the order a clean run gives them.
const std::vector<Args>& switchCommands() {
  static const std::vector<Args> commands = {
      {"interface", "ipv4", "set", "dnsservers", "name=7", "source=static", "address=127.0.0.1", "validate=no"},
      {"interface", "ipv4", "set", "dnsservers", "name=8", "source=static", "address=127.0.0.1", "validate=no"},
      {"interface", "ipv6", "set", "dnsservers", "name=7", "source=static", "address=none", "validate=no"},
      {"interface", "ipv6", "set", "dnsservers", "name=8", "source=static", "address=none", "validate=no"},
  };
  return commands;
}
const std::vector<Args>& restoreCommands() {
  static const std::vector<Args> commands = {
      {"interface", "ipv4", "set", "dnsservers", "name=7", "source=static", "address=192.0.2.2", "validate=no"},
      {"interface", "ipv4", "add", "dnsservers", "name=7", "address=192.0.2.1", "index=2", "validate=no"},
      {"interface", "ipv6", "set", "dnsservers", "name=7", "source=dhcp"},
      {"interface", "ipv4", "set", "dnsservers", "name=8", "source=dhcp"},
      {"interface", "ipv6", "set", "dnsservers", "name=8", "source=static", "address=2001:db8::8", "validate=no"},
  };
  return commands;
}

enum class Transaction { toProxy, restore };

struct CrashStep {
  Transaction transaction;
  bool proxyEnabled = false;
  std::string name;
  std::string faults;  // the faults.json that kills the driver at this step
  // The start-up finds neither a backup nor the proxy in the DNS, only the active guard, and
  // leaves it to the first recovery check.
  bool guardWaitsForCheck = false;
};

// gtest names a failing case by this.
void PrintTo(const CrashStep& step, std::ostream* os) { *os << step.name; }

std::string programKill(const Args& args, const char* action) {
  return nlohmann::json{
      {"rules", {{{"program", "netsh.exe"}, {"args_contains", args}, {"nth", 1}, {"action", action}}}}}
      .dump();
}
std::string fileKill(const char* name, const char* op, const char* action) {
  return nlohmann::json{{"file_hooks", {{{"path_suffix", name}, {"op", op}, {"nth", 1}, {"action", action}}}}}.dump();
}

std::vector<CrashStep> crashSteps(Transaction t, bool proxyEnabled) {
  struct Point {
    std::string name;
    std::function<std::string(const char* action)> faults;
  };
  std::vector<Point> points;
  const std::vector<Args>& commands = t == Transaction::toProxy ? switchCommands() : restoreCommands();
  if (t == Transaction::toProxy) {
    points.push_back({"backup_save", [](const char* a) { return fileKill(kBackupName, "rename", a); }});
  }
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const Args& args = commands[i];
    points.push_back({"netsh" + std::to_string(i + 1) + "_" + args[1] + "_" + args[2] + "_" + args[4].substr(5),
                      [args](const char* a) { return programKill(args, a); }});
  }
  if (t == Transaction::restore) {
    points.push_back({"backup_removal", [](const char* a) { return fileKill(kBackupName, "remove", a); }});
  }
  points.push_back({"guard_write", [](const char* a) { return fileKill(kGuardName, "write", a); }});

  std::vector<CrashStep> out;
  for (std::size_t k = 0; k < points.size(); ++k) {
    for (const char* when : {"before", "after"}) {
      const std::string action = std::string("kill_caller_") + when;
      CrashStep step{.transaction = t,
                     .proxyEnabled = proxyEnabled,
                     .name = "k" + std::to_string(k + 1) + "_" + points[k].name + "_" + when,
                     .faults = points[k].faults(action.c_str())};
      // The restore removed the backup but has not written the inactive guard yet.
      const bool backupRemoved = points[k].name == "backup_removal" && std::string_view(when) == "after";
      const bool guardNotWritten = points[k].name == "guard_write" && std::string_view(when) == "before";
      step.guardWaitsForCheck = t == Transaction::restore && (backupRemoved || guardNotWritten);
      out.push_back(std::move(step));
    }
  }
  return out;
}

class DNSCrashTest : public DNSMachineTest {
 protected:
  static void SetUpTestSuite() {
    static const bool entered = testing::enterPrivateNetwork();
    privateNetwork = entered;
  }
  void SetUp() override {
    // The service's API takes its fixed port, and the proxy port 53 of loopback; another service
    // on this machine must not meet either.
    if (!privateNetwork) GTEST_SKIP() << "needs a network namespace of its own (root)";
    DNSMachineTest::SetUp();
    setNetwork(crashMachine());
    std::filesystem::create_directories(programDataDir());
    testing::writeFile(platform::joinPath(programDataDir(), "config.json"),
                       R"({"gateway": "127.0.10.1", "match_dns": "127.0.0.53", "dns_proxy_enabled": false})");
  }
  void TearDown() override {
    auto record = winsim::ServiceManager(machine_).query(kServiceName);
    if (record && record->status.state != kServiceStopped && record->status.pid > 0) {
      ::kill(static_cast<pid_t>(record->status.pid), SIGKILL);
    }
  }

  // The proxy enabled, with the first adapter's gateway answering and the match DNS server on
  // loopback behind it.
  void enableProxy() {
    testing::writeFile(platform::joinPath(programDataDir(), "config.json"),
                       R"({"gateway": "127.0.7.1", "match_dns": "127.0.0.53", "dns_proxy_enabled": true})");
    auto st = machine_.withState(winsim::Doc::network, [](SimJSON& doc) {
      doc["reachability"] = {{"127.0.7.1", true}};
      return Status{};
    });
    ASSERT_TRUE(st) << st.error().message();
  }

  platform::ProcessOutcome driver(const Args& args) {
    auto out = runner_->run({.program = besideTest("vk_dns_switch_driver"), .args = args, .timeout = 120s});
    EXPECT_FALSE(out.startError);
    EXPECT_FALSE(out.timedOut);
    return out;
  }
  void writeFaults(const std::string& json) { testing::writeFile(machine_.faultsPath(), json); }
  void clearFaults() { std::filesystem::remove(machine_.faultsPath()); }
  // The real executable as the machine's service: once it reports running its start-up
  // recovery is done.
  // waitForFirstCheck: the service's first recovery check has something to do; this waits for
  // its log line, since a check that has not begun when a stop comes is skipped.
  void startService(bool waitForFirstCheck) {
    const winsim::ServiceManager manager(machine_);
    if (!manager.query(kServiceName)) {
      auto created =
          runner_->run({.program = besideTest("winsim"),
                        .args = {"service", "create", kServiceName, besideTest("Vardelkin.exe"), "--service"},
                        .timeout = 60s});
      ASSERT_EQ(created.exitCode, 0) << created.output;
    }
    ASSERT_TRUE(manager.start(kServiceName));
    auto running = manager.waitForState(kServiceName, kServiceRunning, 60s);
    ASSERT_TRUE(running) << running.error().message();
    for (int i = 0; waitForFirstCheck && i < 600 && !serviceLogHas("Recovery check service_start:"); ++i) {
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(waitForFirstCheck && !serviceLogHas("Recovery check service_start:")) << serviceLog();
  }
  void stopService() { ASSERT_TRUE(winsim::ServiceManager(machine_).stop(kServiceName)); }
  std::int64_t servicePID() {
    auto record = winsim::ServiceManager(machine_).query(kServiceName);
    return record ? record->status.pid : 0;
  }
  std::vector<DNSBackupItem> snapshot() {
    auto items = readSystemDNSForSnapshot(*runner_);
    EXPECT_TRUE(items) << items.error().message();
    return items.value_or(std::vector<DNSBackupItem>{});
  }
  std::vector<Args> netshChanges() {
    std::vector<Args> out;
    for (const auto& e : winsim::readJournal(machine_).value_or(std::vector<winsim::JournalEntry>{})) {
      if (e.program == "netsh.exe" && e.args.size() > 2 && e.args[2] != "show") out.push_back(e.args);
    }
    return out;
  }
  std::string serviceLog() {
    const std::string path = platform::joinPath(programDataDir(), "service.log");
    return testing::fileExists(path) ? testing::readFile(path) : std::string();
  }
  bool serviceLogHas(std::string_view text) { return serviceLog().find(text) != std::string::npos; }
  // The exact originals, and nothing of a switch left but, where said, the guard.
  void expectOriginals(const std::vector<DNSBackupItem>& originals) {
    EXPECT_EQ(dnsRecordsSeen(snapshot()), dnsRecordsSeen(originals));
    EXPECT_FALSE(dnsSnapshotExists());
    EXPECT_FALSE(testing::fileExists(platform::joinPath(programDataDir(), "dns-backup-archive")));
  }
  // The running proxy's state: the Windows DNS only on 127.0.0.1, the backup holding the first
  // originals, the guard active and written by the running service.
  void expectOnTheProxy(const std::vector<DNSBackupItem>& originals, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_TRUE(dnsIsLocalhost(snapshot()));
    EXPECT_EQ(dnsRecordsSeen(readDNSBackup()), dnsRecordsSeen(originals));
    const DNSGuardState guard = readDNSGuard();
    EXPECT_TRUE(guard.Active);
    EXPECT_EQ(guard.LocalDNS, kLocal);
    EXPECT_EQ(guard.OwnerPID, servicePID());
    EXPECT_FALSE(testing::fileExists(platform::joinPath(programDataDir(), "dns-backup-archive")));
  }
  // The service's stop, with the proxy running, gives back the originals exactly.
  void expectTheStopRestores(const std::vector<DNSBackupItem>& originals) {
    stopService();
    SCOPED_TRACE("after the service's stop");
    expectOriginals(originals);
    EXPECT_FALSE(readDNSGuard().Active);
    EXPECT_FALSE(serviceLogHas("CRITICAL")) << serviceLog();
  }
  // A recovery check asked for over the service's API.
  nlohmann::json checkNow() {
    auto reply = http_->send({.method = "POST",
                              .url = serviceAPIBaseURL() + "/recovery/status",
                              .headers = {{"Content-Type", "application/json"}},
                              .timeout = 120s});
    EXPECT_TRUE(reply) << reply.error().message();
    if (!reply) return {};
    EXPECT_EQ(reply->status, 200) << reply->body;
    return nlohmann::json::parse(reply->body, nullptr, false);
  }

  static inline bool privateNetwork = false;
  testing::ScopedEnv programData_{"ProgramData", machineDir() + "/C/ProgramData"};
  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
  std::unique_ptr<platform::HTTPClient> http_ = platform::makeHTTPClient();
};

// The steps of the matrix are every change a clean switch and restore make, in order.
TEST_F(DNSCrashTest, TheStepsAreEveryChangeOfACleanRun) {
  const auto originals = snapshot();
  ASSERT_EQ(driver({"switch", kLocal}).exitCode, 0);
  EXPECT_EQ(netshChanges(), switchCommands());
  EXPECT_TRUE(dnsSnapshotExists());
  EXPECT_TRUE(readDNSGuard().Active);
  ASSERT_EQ(driver({"restore", "остановка DNS-прокси"}).exitCode, 0);
  std::vector<Args> both = switchCommands();
  both.insert(both.end(), restoreCommands().begin(), restoreCommands().end());
  EXPECT_EQ(netshChanges(), both);
  expectOriginals(originals);
  EXPECT_FALSE(readDNSGuard().Active);
}

// A crash left the Windows DNS on the proxy, and the enabled proxy cannot start (another program
// holds port 53 on both loopback addresses): the check puts the originals back at once rather
// than leave every name failing, keeps the proxy enabled, and once the port is free a later check
// starts it again.
TEST_F(DNSCrashTest, AFailedStartPutsBackTheDNSACrashLeftOnTheProxy) {
  const auto originals = snapshot();
  ASSERT_EQ(driver({"switch", kLocal}).exitCode, 0);
  enableProxy();
  boost::asio::io_context io;
  std::vector<boost::asio::ip::udp::socket> holders;
  for (const char* address : {"127.0.0.1", "::1"}) {
    holders.emplace_back(io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address(address), 53));
  }

  startService(true);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(serviceLogHas("DNS crash guard: active, autostart enabled; service will start DNS Proxy"));
  EXPECT_TRUE(
      serviceLogHas("Recovery check service_start: actions=[start_dns_proxy restore_dns_left_on_localhost] "
                    "errors=[оба локальных адреса DNS недоступны: 127.0.0.1:53"))
      << serviceLog();
  {
    SCOPED_TRACE("after the failed start");
    expectOriginals(originals);
    EXPECT_FALSE(readDNSGuard().Active);
    const auto config = nlohmann::json::parse(testing::readFile(platform::joinPath(programDataDir(), "config.json")));
    EXPECT_EQ(config["dns_proxy_enabled"], true);
  }

  holders.clear();
  const nlohmann::json checked = checkNow();
  EXPECT_EQ(checked["ok"], true) << checked.dump();
  EXPECT_EQ(checked["dns_proxy_running"], true);
  EXPECT_EQ(checked["system_dns_localhost"], true);
  EXPECT_EQ(checked["dns_guard_active"], true);
  // The start is this check's, or an earlier watchdog's that came first.
  const std::string log = serviceLog();
  EXPECT_TRUE(log.find("Recovery check manual_api: actions=[start_dns_proxy] errors=[]") != std::string::npos ||
              log.find("Recovery check watchdog: actions=[start_dns_proxy] errors=[]") != std::string::npos)
      << log;
  expectOnTheProxy(originals, "after the start once the port is free");
  expectTheStopRestores(originals);
}

// The service killed while its proxy is kept answering (the user's stop could not restore):
// the next start-up, with the proxy switched off, gives back the first originals exactly.
TEST_F(DNSCrashTest, ACrashWhileTheProxyIsKeptLeavesTheOriginalsToTheNextStart) {
  const auto originals = snapshot();
  enableProxy();
  startService(true);
  if (HasFatalFailure()) return;
  expectOnTheProxy(originals, "after the start");
  writeFaults(R"({"rules": [{"program": "netsh.exe", "args_contains": "source=dhcp", "action": "fail",
    "exit_code": 1, "output": "The requested operation requires elevation."}]})");
  auto stopped = http_->send({.method = "POST",
                              .url = serviceAPIBaseURL() + "/dns-proxy/stop",
                              .headers = {{"Content-Type", "application/json"}},
                              .timeout = 120s});
  ASSERT_TRUE(stopped) << stopped.error().message();
  const auto reply = nlohmann::json::parse(stopped->body, nullptr, false);
  ASSERT_EQ(reply["status"]["state"], "kept_serving") << stopped->body;

  const std::int64_t pid = servicePID();
  ASSERT_GT(pid, 0);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  ASSERT_TRUE(winsim::ServiceManager(machine_).waitForState(kServiceName, kServiceStopped, 60s));
  clearFaults();
  startService(false);
  if (HasFatalFailure()) return;
  stopService();
  SCOPED_TRACE("after the start that followed the crash");
  expectOriginals(originals);
  EXPECT_FALSE(readDNSGuard().Active);
}

// The service killed by the gateway fail-safe's own restore, halfway through it (between its
// commands): started again while the gateway is still gone, it gives back the first originals.
TEST_F(DNSCrashTest, ACrashDuringTheFailSafesRestoreLeavesTheOriginalsToTheNextStart) {
  const auto originals = snapshot();
  enableProxy();
  startService(true);
  if (HasFatalFailure()) return;
  expectOnTheProxy(originals, "after the start");
  writeFaults(programKill(restoreCommands()[2], "kill_caller_before"));
  auto lost = machine_.withState(winsim::Doc::network, [](SimJSON& doc) {
    doc["reachability"] = {{"127.0.7.1", false}};
    return Status{};
  });
  ASSERT_TRUE(lost) << lost.error().message();
  // The fail-safe acts after ten seconds of failed pings; its restore meets the kill.
  ASSERT_TRUE(winsim::ServiceManager(machine_).waitForState(kServiceName, kServiceStopped, 120s)) << serviceLog();
  EXPECT_NE(dnsRecordsSeen(snapshot()), dnsRecordsSeen(originals));
  clearFaults();
  startService(true);
  if (HasFatalFailure()) return;
  stopService();
  SCOPED_TRACE("after the start that followed the crash");
  expectOriginals(originals);
  EXPECT_FALSE(readDNSGuard().Active);
}

class DNSCrashMatrixTest : public DNSCrashTest, public ::testing::WithParamInterface<CrashStep> {
 protected:
  // The start-up recovery and the first check, with the proxy disabled, give back the originals.
  void expectRecoveryWithTheProxyDisabled(const std::vector<DNSBackupItem>& originals, bool backupLeft) {
    const CrashStep& step = GetParam();
    startService(step.guardWaitsForCheck);
    if (HasFatalFailure()) return;
    stopService();
    SCOPED_TRACE("after the start-up recovery and the first recovery check");
    expectOriginals(originals);
    // A guard the start-up recovery leaves waiting is cleared by the service's first check.
    EXPECT_FALSE(readDNSGuard().Active);
    const std::string log = serviceLog();
    EXPECT_EQ(log.find("Recovery check service_start: actions=[restore_dns_left_on_localhost]") != std::string::npos,
              step.guardWaitsForCheck)
        << log;
    EXPECT_EQ(
        log.find("DNS crash guard: restoring DNS because service starts with DNS proxy disabled") != std::string::npos,
        backupLeft)
        << log;
    EXPECT_EQ(log.find("CRITICAL"), std::string::npos) << log;

    // The first recovery check with the proxy disabled.
    if (readDNSGuard().Active || dnsSnapshotExists() || dnsItemsHaveLocalhost(snapshot())) {
      EXPECT_EQ(driver({"restore", "DNS-прокси отключён"}).exitCode, 0);
    }
    SCOPED_TRACE("after the first recovery check");
    expectOriginals(originals);
    EXPECT_FALSE(readDNSGuard().Active);
  }

  // With the proxy enabled the start-up recovery leaves everything to the first check, whose
  // start switches the DNS to the proxy over the backup already there; the stop restores it.
  void expectTheProxyTakesOver(const std::vector<DNSBackupItem>& originals, bool leftBehind) {
    enableProxy();
    startService(true);
    if (HasFatalFailure()) return;
    const std::string log = serviceLog();
    EXPECT_NE(log.find("Recovery check service_start: actions=[start_dns_proxy] errors=[]"), std::string::npos) << log;
    EXPECT_EQ(log.find("DNS crash guard: active, autostart enabled; service will start DNS Proxy") != std::string::npos,
              leftBehind)
        << log;
    expectOnTheProxy(originals, "after the start-up recovery and the first recovery check");
    expectTheStopRestores(originals);
  }
};

TEST_P(DNSCrashMatrixTest, StartUpRecoveryKeepsTheFirstOriginals) {
  const CrashStep& step = GetParam();
  const auto originals = snapshot();
  if (step.transaction == Transaction::restore) {
    ASSERT_EQ(driver({"switch", kLocal}).exitCode, 0);
    ASSERT_TRUE(readDNSGuard().Active);
  }
  writeFaults(step.faults);
  const auto killed = driver(step.transaction == Transaction::toProxy ? Args{"switch", kLocal}
                                                                      : Args{"restore", "остановка DNS-прокси"});
  ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << "the step was not reached: " << killed.output;
  clearFaults();
  const bool backupLeft = dnsSnapshotExists();
  const bool leftBehind = backupLeft || readDNSGuard().Active;

  if (step.proxyEnabled) {
    expectTheProxyTakesOver(originals, leftBehind);
  } else {
    expectRecoveryWithTheProxyDisabled(originals, backupLeft);
  }
}

std::string stepName(const ::testing::TestParamInfo<CrashStep>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Switch, DNSCrashMatrixTest, ::testing::ValuesIn(crashSteps(Transaction::toProxy, false)),
                         stepName);
INSTANTIATE_TEST_SUITE_P(Restore, DNSCrashMatrixTest, ::testing::ValuesIn(crashSteps(Transaction::restore, false)),
                         stepName);
INSTANTIATE_TEST_SUITE_P(SwitchProxyEnabled, DNSCrashMatrixTest,
                         ::testing::ValuesIn(crashSteps(Transaction::toProxy, true)), stepName);
INSTANTIATE_TEST_SUITE_P(RestoreProxyEnabled, DNSCrashMatrixTest,
                         ::testing::ValuesIn(crashSteps(Transaction::restore, true)), stepName);

}  // namespace
}  // namespace vk
