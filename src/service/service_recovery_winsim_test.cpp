// The recovery check of the real service root over a simulated machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/app_paths.h"
#include "core/config_files.h"
#include "dnsproxy/dns_proxy_graph.h"
#include "service/dns_proxy_service.h"
#include "service/service_host.h"
#include "service/service_ports.h"
#include "service/service_recovery.h"
#include "service/service_root.h"
#include "support/dns_machine_fixture.h"
#include "support/fake_clock.h"
#include "support/proxy_phase.h"
#include "support/proxy_state_peer.h"
#include "support/quiet_service_host.h"
#include "support/temp_dir.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_switch.h"
#include "systemdns/dns_windows.h"
#include "winsim/journal.h"
#include "winsim/udp_table.h"
#include "winsim/vpn_client.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

class RecoveryMachineTest : public DNSMachineTest {
 protected:
  void SetUp() override {
    DNSMachineTest::SetUp();
    // The gateway is the VPN adapter's neighbour, off the LAN.
    setNetwork(withReachableGateway(
        simNetwork({{.index = 7, .alias = "Ethernet", .dns4 = dhcpDNS({"192.0.2.7"}), .metric = 10},
                    {.index = 8, .alias = "VPN", .dns4 = dhcpDNS({}), .metric = 10, .defaultRoute = false}})));
  }
  static SimJSON withReachableGateway(SimJSON network) {
    network["reachability"] = {{"127.0.8.1", true}};
    return network;
  }
  void saveConfig(bool dnsProxy, const std::string& gateway = "127.0.8.1") {
    VeskConfig c;
    c.DNSProxyEnabled = dnsProxy;
    c.Gateway = gateway;
    c.MatchDNS = "127.0.0.53";
    ASSERT_TRUE(saveServiceConfig(c));
  }
  // The run state of a proxy serving on 127.0.0.1, without its socket.
  void fakeRunningProxy() {
    testing::serveForTest(root_->dnsProxy().dnsProxyRunState);
    testing::DNSProxyStateTestPeer(root_->dnsProxy().dnsProxyRunState).editRecord([](DNSProxyRuntimeRecord& r) {
      r.listenAddress = "127.0.0.1";
    });
  }
  std::vector<winsim::JournalEntry> journal() {
    return winsim::readJournal(machine_).value_or(std::vector<winsim::JournalEntry>{});
  }
  std::vector<std::string> serversOf(std::int64_t index) {
    auto now = readSystemDNSNative();
    EXPECT_TRUE(now);
    for (const DNSBackupItem& i : now.value_or(std::vector<DNSBackupItem>{})) {
      if (i.InterfaceIndex == index && i.AddressFamily == 2) return i.servers();
    }
    return {"<none>"};
  }

  std::string checkLineWithAction(const std::string& action) {
    std::lock_guard lock(logMu_);
    for (const std::string& line : logs_)
      if (line.starts_with("Recovery check ") && line.find(action) != std::string::npos) return line;
    return "";
  }

  // A proxy that starts here listens on a port of the system's choice.
  std::unique_ptr<ServiceRoot> makeRoot(const Clock& clock) {
    return std::make_unique<ServiceRoot>(clock, ServiceRootOptions{.log =
                                                                       [this](const std::string& line) {
                                                                         std::lock_guard lock(logMu_);
                                                                         logs_.push_back(line);
                                                                       },
                                                                   .dnsProxyPort = 0});
  }
  // The stop's steps after the control loop has taken Stop, as the service runs them.
  void stopTheService() {
    ServiceRootHost host(*root_);
    root_->serviceStopping.store(1);
    host.clearServiceRecoveryQueued();
    host.stopServiceAppAutoRoute();
    host.stopServiceDNSProxyWithRestore();
  }
  bool loggedStartingWith(const std::string& prefix) {
    std::lock_guard lock(logMu_);
    return std::any_of(logs_.begin(), logs_.end(), [&](const std::string& line) { return line.starts_with(prefix); });
  }

  testing::ScopedEnv programData_{"ProgramData", temp_.file("ProgramData")};
  testing::ScopedEnv localAppData_{"LOCALAPPDATA", temp_.file("LocalAppData")};
  std::vector<std::string> logs_;
  std::mutex logMu_;
  testing::FakeClock fakeClock_;
  std::unique_ptr<ServiceRoot> root_ = makeRoot(systemClock());
};

TEST_F(RecoveryMachineTest, AnIdleCheckRunsNoOutsideProgram) {
  saveConfig(false);
  const ServiceRecoveryStatus r = root_->serviceRecovery().serviceRecoveryCheck("watchdog");
  EXPECT_TRUE(r.OK);
  EXPECT_TRUE(r.Actions.empty());
  EXPECT_TRUE(r.Errors.empty()) << r.Errors.front();
  for (const winsim::JournalEntry& e : journal()) ADD_FAILURE() << "ran " << e.program;
  EXPECT_TRUE(logs_.empty());
}

TEST_F(RecoveryMachineTest, ADisabledProxyLeftOnLocalhostIsRestored) {
  saveConfig(false);
  ASSERT_TRUE(root_->systemDNSSwitch().switchSystemDNSToLocal("127.0.0.1"));
  ASSERT_EQ(serversOf(7), std::vector<std::string>{"127.0.0.1"});
  const ServiceRecoveryStatus r = root_->serviceRecovery().serviceRecoveryCheck("service_start");
  EXPECT_EQ(r.Actions, std::vector<std::string>{"restore_dns_left_on_localhost"});
  EXPECT_TRUE(r.Errors.empty()) << r.Errors.front();
  EXPECT_EQ(serversOf(7), std::vector<std::string>{"192.0.2.7"});
  EXPECT_FALSE(readDNSGuard().Active);
  EXPECT_FALSE(dnsSnapshotExists());
  EXPECT_FALSE(r.DNSGuardActive);
}

// The whole road: the simulated network changes, the watch signals the control loop, its
// debounce schedules a check, and the check re-points the new adapter.
TEST_F(RecoveryMachineTest, ANewAdapterIsSwitchedOnItsOwn) {
  saveConfig(true);
  ASSERT_TRUE(root_->systemDNSSwitch().switchSystemDNSToLocal("127.0.0.1"));
  fakeRunningProxy();
  // The real network watch and recovery checks, and nothing else of the service's steps.
  struct NetworkChecksOnly final : testing::QuietServiceHost {
    explicit NetworkChecksOnly(ServiceRoot& root) : real(root) {}
    // The watchdog's 15 s check would take the place of the one this test looks at when a
    // loaded machine makes the network change's check late.
    void scheduleServiceRecovery(const std::string& reason) override {
      if (reason != "watchdog") real.scheduleServiceRecovery(reason);
    }
    std::function<void()> watchDNSNetworkChanges(std::function<void()> signal) override {
      return real.watchDNSNetworkChanges(std::move(signal));
    }
    ServiceRootHost real;
  } host(*root_);
  platform::ServiceControlQueue requests;
  ServiceControlLoop loop(*root_, host, requests, [](const platform::ServiceStatus&) {});
  loop.start();
  std::thread control([&] { (void)loop.run(); });

  auto plugged = machine_.withState(winsim::Doc::network, [](SimJSON& doc) {
    doc["adapters"].push_back(
        simAdapter({.index = 9, .alias = "USB Ethernet", .dns4 = dhcpDNS({"192.0.2.9"}), .metric = 50}));
    doc["routes"].push_back(simDefaultRoute(9));
    return Status{};
  });
  ASSERT_TRUE(plugged);
  // The check that re-points the adapter says so in its log line; a later check may replace its
  // status before this loop looks, so the line is what is waited for.
  std::string switchedBy;
  for (int i = 0; i < 600 && switchedBy.empty(); ++i) {
    if (serversOf(9) == std::vector<std::string>{"127.0.0.1"})
      switchedBy = checkLineWithAction("switch_dns_to_localhost");
    if (switchedBy.empty()) std::this_thread::sleep_for(50ms);
  }
  requests.push({platform::kServiceControlStop, {}});
  control.join();
  loop.stopTimers();
  testing::stopForTest(root_->dnsProxy().dnsProxyRunState);

  // A link change that comes while another check runs is run as the queued one.
  EXPECT_TRUE(switchedBy.starts_with("Recovery check network_link_change: ") ||
              switchedBy.starts_with("Recovery check queued_config_or_service_event: "))
      << switchedBy;
  // The first check there may also have routed the match DNS server through the VPN.
  EXPECT_NE(switchedBy.find("switch_dns_to_localhost] errors=[] "), std::string::npos) << switchedBy;
  EXPECT_EQ(serversOf(9), std::vector<std::string>{"127.0.0.1"});
  auto backup = loadDNSSnapshot(dnsBackupPath());
  ASSERT_TRUE(backup);
  bool kept = false;
  for (const DNSBackupItem& b : *backup)
    kept =
        kept || (b.InterfaceIndex == 9 && b.AddressFamily == 2 && b.servers() == std::vector<std::string>{"192.0.2.9"});
  EXPECT_TRUE(kept);
}

// The proxy status's probes read the root's own state: the parallel-LAN text of the last link
// selection, and the Windows DNS verdict of the last recovery check (false before the first),
// which the service's own switch and restore bring up to date at once.
TEST_F(RecoveryMachineTest, TheProxyStatusProbesReadTheLinkSelectionAndTheLastCheck) {
  saveConfig(true);
  const DNSProxyStatusProbes& probes = root_->dnsProxyControl().statusProbes;
  EXPECT_FALSE(probes.lastRecoverySystemDNSLocalhost());
  ASSERT_TRUE(root_->systemDNSSwitch().switchSystemDNSToLocal("127.0.0.1"));
  EXPECT_TRUE(probes.lastRecoverySystemDNSLocalhost());
  ASSERT_TRUE(root_->systemDNSSwitch().restoreSystemDNSFromBackup());
  EXPECT_FALSE(probes.lastRecoverySystemDNSLocalhost());
  ASSERT_TRUE(root_->systemDNSSwitch().switchSystemDNSToLocal("127.0.0.1"));
  fakeRunningProxy();
  EXPECT_EQ(probes.parallelLANs(), "");
  const std::string parallel = "Ethernet + Wi-Fi: вероятно общая сеть по подсети, шлюзу и DHCP";
  (void)root_->systemDNS().systemDNSUpstreams.storeDNSLinkSelection({"192.0.2.7"}, "Ethernet", parallel,
                                                                    std::chrono::system_clock::now());
  EXPECT_EQ(probes.parallelLANs(), parallel);

  const ServiceRecoveryStatus r = root_->serviceRecovery().serviceRecoveryCheck("watchdog");
  testing::stopForTest(root_->dnsProxy().dnsProxyRunState);
  EXPECT_TRUE(r.SystemDNSLocalhost);
  EXPECT_TRUE(probes.lastRecoverySystemDNSLocalhost());
}

// A running proxy behind the crash-prone VPN driver, without the user's consent, is stopped and
// the Windows DNS put back.
TEST_F(RecoveryMachineTest, ARiskyVPNDriverWithoutConsentStopsTheRunningProxy) {
  ASSERT_TRUE(winsim::installVPNClient(machine_));
  ASSERT_TRUE(machine_.withState(winsim::Doc::network, [](SimJSON& doc) {
    doc["reachability"]["127.0.101.1"] = true;
    return Status{};
  }));
  saveConfig(true, "127.0.101.1");
  ASSERT_TRUE(root_->systemDNSSwitch().switchSystemDNSToLocal("127.0.0.1"));
  fakeRunningProxy();
  const ServiceRecoveryStatus r = root_->serviceRecovery().serviceRecoveryCheck("watchdog");
  testing::stopForTest(root_->dnsProxy().dnsProxyRunState);
  EXPECT_EQ(r.Actions, std::vector<std::string>{"stop_dns_proxy_unsafe_vpn_driver"});
  EXPECT_EQ(r.Errors, std::vector<std::string>{
                          "запуск заблокирован: для интерфейса выбранного VPN-шлюза обнаружен аварийно-опасный драйвер "
                          "Neo6_x64_VPN.sys версии 4, 25, 0, 9658; подтвердите осознанный запуск в интерфейсе"});
  EXPECT_EQ(serversOf(7), std::vector<std::string>{"192.0.2.7"});
  EXPECT_FALSE(readDNSGuard().Active);
}

// A running proxy whose address another program also holds is stopped, and the owners named.
TEST_F(RecoveryMachineTest, AnotherProgramOnPort53StopsTheRunningProxy) {
  saveConfig(true);
  ASSERT_TRUE(root_->systemDNSSwitch().switchSystemDNSToLocal("127.0.0.1"));
  fakeRunningProxy();
  ASSERT_TRUE(winsim::setSimUDPRows(machine_, {{.localAddress = "0.0.0.0", .localPort = 53, .pid = 1234},
                                               {.localAddress = "::", .localPort = 53, .pid = 2880},
                                               {.localAddress = "127.0.0.1", .localPort = 5353, .pid = 77}}));
  const ServiceRecoveryStatus r = root_->serviceRecovery().serviceRecoveryCheck("watchdog");
  testing::stopForTest(root_->dnsProxy().dnsProxyRunState);
  EXPECT_EQ(r.Actions, std::vector<std::string>{"stop_dns_proxy_port_53_conflict"});
  EXPECT_EQ(r.Errors, std::vector<std::string>{"UDP port 53 conflict: 0.0.0.0:53 PID=1234"});
  EXPECT_FALSE(r.OK);
}

// The gateway is lost while the service stops, and the fail-safe's restore of the DNS is
// slow: the end of the run waits for it, so it completes over parts that are still there.
TEST_F(RecoveryMachineTest, TheEndOfTheRunWaitsForTheFailSafeRestoreUnderWay) {
  saveConfig(true);
  root_ = makeRoot(fakeClock_);
  ASSERT_TRUE(root_->systemDNSSwitch().switchSystemDNSToLocal("127.0.0.1"));
  fakeRunningProxy();
  ASSERT_TRUE(machine_.withState(winsim::Doc::network, [](SimJSON& doc) {
    doc["reachability"]["127.0.8.1"] = false;
    return Status{};
  }));
  testing::writeFile(machine_.dir() + "/faults.json", R"({"rules": [{"program": "netsh.exe",
      "args_contains": ["set"], "action": "delay", "delay_ms": 1000}]})");
  ServiceGatewaySafety& safety = root_->dnsProxy().serviceGatewaySafety;
  (void)safety.updateServiceGatewaySafety("127.0.8.1", true, false, false);
  fakeClock_.advance(kGatewayFailSafeGrace + 1s);
  safety.scheduleServiceGatewaySafetyCheck();
  // The fail-safe has stopped the proxy: its restore comes next, on its own thread.
  for (int i = 0; i < 12000 && (root_->dnsProxy().dnsProxyRunState.running() ? 1 : 0) != 0; ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(root_->dnsProxy().dnsProxyRunState.running(), false);

  root_->serviceStopping.store(1);
  root_.reset();
  EXPECT_EQ(serversOf(7), std::vector<std::string>{"192.0.2.7"});
  EXPECT_FALSE(readDNSGuard().Active);
  EXPECT_FALSE(dnsSnapshotExists());
  EXPECT_TRUE(loggedStartingWith("VPN gateway fail-safe enforced: gateway=127.0.8.1"));
}

// Stop arrives while the service's first check is in its early steps; the check goes on to its
// start row after the stop's restore. No start may begin then: the run ends with the Windows DNS
// as it was and no crash guard.
TEST_F(RecoveryMachineTest, ACheckThatReachesItsStartAfterTheStopStartsNothing) {
  saveConfig(true);
  root_ = makeRoot(systemClock());
  // The service's own Windows DNS, with the stop arriving just after the backup check.
  struct StopAfterBackup final : SystemDNSPort {
    SystemDNSPort& real;
    std::function<void()> stop;
    StopAfterBackup(SystemDNSPort& r, std::function<void()> s) : real(r), stop(std::move(s)) {}
    DNSBackupRecoveryStatus prepareBackup(bool beforeStart) override {
      const DNSBackupRecoveryStatus verdict = real.prepareBackup(beforeStart);
      stop();
      return verdict;
    }
    DNSBackupRecoveryStatus currentBackupRecovery() override { return real.currentBackupRecovery(); }
    bool rememberOriginalUpstreams() override { return real.rememberOriginalUpstreams(); }
    bool switchToProxy(const std::string& address) override { return real.switchToProxy(address); }
    bool ensureRestored(const std::string& reason) override { return real.ensureRestored(reason); }
    Result<bool> reconcile(const std::string& local, const VeskConfig& c) override { return real.reconcile(local, c); }
    bool windowsMayListTheProxy() override { return real.windowsMayListTheProxy(); }
    std::vector<DNSBackupItem> readSystemDNS() override { return real.readSystemDNS(); }
    std::vector<DNSBackupItem> readBackup() override { return real.readBackup(); }
    DNSGuardState readGuard() override { return real.readGuard(); }
    DNSIPv6SupportStatus inspectIPv6Support(bool required) override { return real.inspectIPv6Support(required); }
    DNSIPv6SupportStatus enableRequiredIPv6Support() override { return real.enableRequiredIPv6Support(); }
    bool ipv6AutoEnableAllowed() override { return real.ipv6AutoEnableAllowed(); }
    bool restoreIPv6Bindings() override { return real.restoreIPv6Bindings(); }
  } systemDNS(root_->serviceRecovery().ports().systemDNS, [this] { stopTheService(); });
  ServiceRecovery raced(ServiceRecoveryPorts{.systemDNS = systemDNS,
                                             .vpnDriver = root_->ports().vpnDriver,
                                             .gateway = root_->ports().gateway,
                                             .routes = root_->ports().routes,
                                             .socket = root_->ports().socket,
                                             .proxy = root_->ports().proxy,
                                             .serviceOperationMu = root_->serviceOperationMu,
                                             .serviceStopping = root_->serviceStopping},
                        root_->serviceRecovery().deps());
  const ServiceRecoveryStatus r = raced.serviceRecoveryCheck("service_start");
  EXPECT_EQ(root_->dnsProxy().dnsProxyRunState.running(), false);
  EXPECT_EQ(r.Errors, std::vector<std::string>{"служба останавливается"});
  root_.reset();
  EXPECT_EQ(serversOf(7), std::vector<std::string>{"192.0.2.7"});
  EXPECT_FALSE(readDNSGuard().Active);
  EXPECT_FALSE(dnsSnapshotExists());
}

}  // namespace
}  // namespace vk
