#include "systemdns/dns_switch.h"

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "support/dns_machine_fixture.h"
#include "support/temp_dir.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_windows.h"

namespace vk {
namespace {

class DNSSwitchTest : public DNSMachineTest {
 protected:
  SystemDNSSwitch makeSwitch() {
    return SystemDNSSwitch(state_, *runner_,
                           {.startClaimed = [] { return false; },
                            .setStartStage = nullptr,
                            .setLastError = [this](const std::string& e) { lastError_ = e; },
                            .proxyActive = [] { return false; },
                            .restoreDNSIPv6Bindings =
                                [this] {
                                  ++bindingRestores_;
                                  return true;
                                }});
  }
  std::string serviceLog() {
    std::string text;
    try {
      text = testing::readFile(serviceLogPath());
    } catch (...) {
    }
    return text;
  }

  testing::ScopedEnv programData_{"ProgramData", temp_.file("ProgramData")};
  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
  SystemDNSState state_;
  std::string lastError_;
  int bindingRestores_ = 0;
};

TEST_F(DNSSwitchTest, SwitchMarksTheGuardAndRestoreClearsIt) {
  setNetwork(simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"})}}));
  SystemDNSSwitch sw = makeSwitch();
  ASSERT_TRUE(sw.switchSystemDNSToLocal("127.0.0.1")) << lastError_;
  DNSGuardState guard = readDNSGuard();
  EXPECT_TRUE(guard.Active);
  EXPECT_EQ(guard.LocalDNS, "127.0.0.1");
  EXPECT_GT(guard.OwnerPID, 0);
  EXPECT_EQ(guard.Heartbeat.size(), 20u);  // whole seconds and "Z"
  EXPECT_EQ(state_.systemDNSUpstreams.currentSystemDNSUpstreams().first, std::vector<std::string>{"192.0.2.7"});
  EXPECT_NE(serviceLog().find("System DNS exclusively switched to 127.0.0.1; original upstreams=[192.0.2.7] "
                              "interface=Ethernet"),
            std::string::npos);

  ASSERT_TRUE(sw.ensureSystemDNSRestored("остановка DNS-прокси"));
  guard = readDNSGuard();
  EXPECT_FALSE(guard.Active);
  EXPECT_EQ(testing::readFile(dnsGuardPath()).find("local_dns"), std::string::npos);
  EXPECT_FALSE(dnsSnapshotExists());
}

// A down adapter the system does not manage, with a static 127.0.0.1 set by something else,
// must not make every restore unverified.
TEST_F(DNSSwitchTest, ForeignLocalDNSOnADownAdapterDoesNotBlockTheRestore) {
  setNetwork(simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"})},
                         {.index = 9,
                          .alias = "Loopback tool",
                          .dns4 = staticDNS("127.0.0.1"),
                          .status = "Down",
                          .defaultRoute = false}}));
  SystemDNSSwitch sw = makeSwitch();
  ASSERT_TRUE(sw.switchSystemDNSToLocal("127.0.0.1")) << lastError_;
  EXPECT_TRUE(sw.ensureSystemDNSRestored("остановка DNS-прокси"));
  EXPECT_FALSE(readDNSGuard().Active);
  EXPECT_EQ(serviceLog().find("CRITICAL"), std::string::npos);
}

TEST_F(DNSSwitchTest, FailedSwitchKeepsTheGuardAndRecordsTheError) {
  setNetwork(simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"})}}));
  vk::testing::writeFile(
      machine_.faultsPath(),
      R"({"rules": [{"program": "netsh.exe", "args_contains": "address=127.0.0.1", "action": "noop"}]})");
  SystemDNSSwitch sw = makeSwitch();
  EXPECT_FALSE(sw.switchSystemDNSToLocal("127.0.0.1"));
  EXPECT_TRUE(lastError_.ends_with("; исходные DNS восстановлены")) << lastError_;
  EXPECT_FALSE(testing::fileExists(dnsGuardPath()));
  EXPECT_NE(serviceLog().find("DNS switch-local: "), std::string::npos);
}

TEST_F(DNSSwitchTest, StartupRecovery) {
  setNetwork(simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"})}}));
  const auto before = readSystemDNSForSnapshot(*runner_).value();
  VeskConfig enabled = defaultConfig(), disabled = defaultConfig();
  enabled.DNSProxyEnabled = true;
  {
    SystemDNSSwitch crashed = makeSwitch();
    ASSERT_TRUE(crashed.switchSystemDNSToLocal("127.0.0.1"));
  }  // the service dies on the proxy

  SystemDNSSwitch sw = makeSwitch();
  sw.serviceStartupDNSRecovery(enabled);  // stays on the proxy, touches nothing
  EXPECT_TRUE(dnsSnapshotExists());
  EXPECT_TRUE(readDNSGuard().Active);
  EXPECT_EQ(bindingRestores_, 0);
  EXPECT_NE(serviceLog().find("DNS crash guard: active, autostart enabled; service will start DNS Proxy"),
            std::string::npos);

  sw.serviceStartupDNSRecovery(disabled);
  EXPECT_FALSE(dnsSnapshotExists());
  EXPECT_FALSE(readDNSGuard().Active);
  EXPECT_EQ(bindingRestores_, 1);
  const auto after = readSystemDNSForSnapshot(*runner_).value();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].DNSMode, before[i].DNSMode);
    EXPECT_EQ(after[i].servers(), before[i].servers());
  }

  // A backup waiting for the user's decision: nothing at all at start.
  testing::writeFile(dnsBackupPath(), "{");
  sw.serviceStartupDNSRecovery(disabled);
  EXPECT_EQ(bindingRestores_, 1);
  EXPECT_EQ(testing::readFile(dnsBackupPath()), "{");
}

}  // namespace
}  // namespace vk
