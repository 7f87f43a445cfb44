// Slow on purpose: a netsh.exe that never ends is cut off at its real 20 s deadline, and the
// switch rolls back to the originals.
#include <gtest/gtest.h>

#include <chrono>

#include "core/app_paths.h"
#include "platform/process.h"
#include "support/dns_machine_fixture.h"
#include "support/dns_round_trip_machines.h"
#include "support/temp_dir.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_switch.h"
#include "systemdns/dns_windows.h"
#include "systemdns/system_dns_state.h"

namespace vk {
namespace {

class DNSSwitchHangTest : public DNSMachineTest {
 protected:
  testing::ScopedEnv programData_{"ProgramData", temp_.file("ProgramData")};
  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
  SystemDNSState state_;
};

TEST_F(DNSSwitchHangTest, SlowHungNetshIsEndedAtItsTwentySecondDeadline) {
  setNetwork(simNetwork({{.index = 7, .dns4 = staticDNS("192.0.2.1,192.0.2.2")}}));
  const auto before = readSystemDNSForSnapshot(*runner_).value();
  testing::writeFile(machine_.faultsPath(), R"({"rules": [{"program": "netsh.exe",
    "args_contains": ["set", "name=7", "address=127.0.0.1"], "action": "hang"}]})");
  std::string lastError;
  SystemDNSSwitch sw(state_, *runner_, {.setLastError = [&](const std::string& e) { lastError = e; }});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(sw.switchSystemDNSToLocal("127.0.0.1"));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(lastError.starts_with("DNS Ethernet / 2: netsh.exe exceeded 20s")) << lastError;
  EXPECT_TRUE(lastError.ends_with("; исходные DNS восстановлены")) << lastError;
  EXPECT_GE(took, std::chrono::seconds(20));
  EXPECT_LT(took, std::chrono::seconds(120));  // the hung program did not hold the switch for ever
  EXPECT_EQ(dnsRecordsSeen(readSystemDNSForSnapshot(*runner_).value()), dnsRecordsSeen(before));
  EXPECT_FALSE(dnsSnapshotExists());
  EXPECT_FALSE(readDNSGuard().Active);
}

}  // namespace
}  // namespace vk
