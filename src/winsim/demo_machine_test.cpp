// The demo machine holds a program for the applications page: a process whose image is a file
// on the machine, connected to a public address, as the platform's process and TCP-table calls
// (those the service's reader makes) see it.
#include "winsim/demo_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/ip_address.h"
#include "platform/processes.h"
#include "support/machine_fixture.h"
#include "winsim/process_table.h"

namespace vk::winsim {
namespace {

class DemoMachineTest : public MachineTest {
 protected:
  void SetUp() override {
    machine_ = openMachine();
    ASSERT_TRUE(makeDemoMachine(machine_));
  }
  Machine machine_ = Machine::at("");
};

TEST_F(DemoMachineTest, AProgramRunsFromAFileOnTheMachineConnectedToAPublicAddress) {
  auto snapshot = platform::snapshotProcesses();
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  std::vector<std::string> names;
  for (const platform::ProcessSnapshotEntry& p : *snapshot) {
    if (p.pid == kDemoAppPid) names.push_back(p.exeName);
  }
  EXPECT_EQ(names, std::vector<std::string>{"Messenger.exe"});
  EXPECT_EQ(platform::processImagePath(kDemoAppPid), kDemoAppImage);
  auto file = machine_.hostPath(kDemoAppImage);
  ASSERT_TRUE(file);
  EXPECT_TRUE(std::filesystem::is_regular_file(*file)) << *file << ": where the window's file dialog picks it";
  EXPECT_TRUE(isRoutablePublicIPv4(kDemoAppPeer));

  // The table as the Windows call gives it: the size first, then the rows.
  std::uint32_t size = 0;
  ASSERT_EQ(platform::extendedTCPTableOwnerPID(nullptr, size), 122u);
  std::vector<std::uint8_t> image(size);
  ASSERT_EQ(platform::extendedTCPTableOwnerPID(image.data(), size), 0u);
  auto doc = machine_.readState(Doc::processes);
  ASSERT_TRUE(doc);
  const std::vector<SimTCPRow> rows = simTCPRows(*doc);
  EXPECT_EQ(image, simTCPTableImage(rows));
  std::vector<std::string> peers;
  for (const SimTCPRow& r : rows) {
    if (r.pid == kDemoAppPid && r.state == 5) peers.push_back(r.remoteAddress + ":" + std::to_string(r.remotePort));
  }
  EXPECT_EQ(peers, (std::vector<std::string>{std::string(kDemoAppPeer) + ":443", "127.0.0.1:50400"}));
  // The VPN client still runs beside it.
  EXPECT_EQ(platform::processImagePath(4100), R"(C:\Program Files\SoftEther VPN Client\vpnclient_x64.exe)");
}

}  // namespace
}  // namespace vk::winsim
