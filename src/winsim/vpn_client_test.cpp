/*
 * Checks the simulated client from both sides: the JSON and byte helpers directly, then the
 * platform functions on a machine where the client has been installed. The machine tests open the
 * machine and install first, because the platform calls take no machine argument and read what the
 * install stored. Expected values rest on the default options, such as interface index 23 and pid
 * 4100.
 */
#include "winsim/vpn_client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/file_version.h"
#include "platform/network.h"
#include "platform/registry.h"
#include "platform/working_set.h"
#include "support/machine_fixture.h"
#include "winsim/registry.h"
#include "winsim/version_resource.h"
#include "winsim/working_set.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

// The paths mix root spellings and letter case. "0001" occurs in two of them but is listed once,
// "Properties" exists only through a deeper key, and "Classic" merely shares a text prefix.
TEST(RegistrySubkeysTest, SubkeysComeFromEveryKeyBelow) {
  json doc{{"keys", json::array({json{{"path", "HKLM\\SYSTEM\\Class\\0001"}, {"values", json::array()}},
                                 json{{"path", "HKEY_LOCAL_MACHINE\\system\\class\\0001\\Ndi"}},
                                 json{{"path", "HKLM\\SYSTEM\\Class\\Properties\\x"}},
                                 json{{"path", "HKLM\\SYSTEM\\Classic"}}})}};
  auto names = listRegistrySubkeys(doc, "HKLM\\System\\Class");
  ASSERT_TRUE(names) << names.error().message();
  ASSERT_TRUE(*names);
  EXPECT_EQ(**names, (std::vector<std::string>{"0001", "Properties"}));
  // A key without children gives an empty list, whereas the unknown key below gives no list at
  // all.
  auto leaf = listRegistrySubkeys(doc, "HKLM\\SYSTEM\\Class\\0001\\Ndi");
  ASSERT_TRUE(leaf && *leaf);
  EXPECT_TRUE((*leaf)->empty());
  auto missing = listRegistrySubkeys(doc, "HKLM\\SYSTEM\\Clas");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST(VersionResourceTest, TheFixedInformationIsFoundInTheFileBytes) {
  const std::string bytes = makeDriverFileBytes({4, 25, 0, 9658});
  auto info = findFixedFileInfo(bytes);
  ASSERT_TRUE(info) << info.error().message();
  ASSERT_EQ(info->size(), 52u);
  EXPECT_EQ(static_cast<unsigned char>((*info)[0]), 0xBD);
  EXPECT_EQ(static_cast<unsigned char>((*info)[3]), 0xFE);
  // Byte 12 follows the signature, the structure version and the upper version half, 4 bytes each.
  // It is the low byte of 9658, 0xBA.
  EXPECT_EQ(static_cast<unsigned char>((*info)[12]), 9658 & 0xFF);
  EXPECT_FALSE(findFixedFileInfo("MZ no resources here"));
  // A block cut short hands out what there is; the caller checks the length.
  auto cut = findFixedFileInfo(bytes.substr(0, bytes.find('\xBD') + 20));
  // The cut keeps 20 bytes from the first signature byte on, fewer than the 52 the header
  // announces.
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 20u);
}

class VPNClientMachineTest : public MachineTest {};

TEST_F(VPNClientMachineTest, ThePlatformSeesTheInstalledClient) {
  const Machine machine = openMachine();
  ASSERT_TRUE(installVPNClient(machine));
  auto adapters = platform::readNetworkAdapters();
  ASSERT_TRUE(adapters) << adapters.error().message();
  // The fixture supplies one adapter, and the installed one is appended after it, hence index 1
  // below.
  ASSERT_EQ(adapters->size(), 2u);
  EXPECT_EQ((*adapters)[1].adapterName, VPNClientOptions{}.adapterGUID);
  EXPECT_EQ((*adapters)[1].ifIndex, 23u);
  EXPECT_EQ((*adapters)[1].friendlyName, "VPN - VPN Client");
  auto subkeys = platform::listRegistrySubkeys(
      platform::RegistryHive::LocalMachine,
      "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}");
  ASSERT_TRUE(subkeys);
  EXPECT_EQ(*subkeys, std::vector<std::string>{"0007"});
  auto missing = platform::listRegistrySubkeys(platform::RegistryHive::LocalMachine, "SYSTEM\\Nothing");
  // Through the platform call a missing key is an error of a specific kind, unlike the empty
  // optional of the JSON helper.
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(platform::registryKeyOpenFailed));
  auto block = platform::readFileVersionRootBlock(vpnDriverWindowsPath({}));
  ASSERT_TRUE(block) << block.error().message();
  EXPECT_EQ(block->size(), 52u);
  EXPECT_FALSE(platform::readFileVersionRootBlock("C:\\Windows\\System32\\drivers\\none.sys"));
}

TEST_F(VPNClientMachineTest, WorkingSetChangesFollowWindowsRules) {
  const Machine machine = openMachine();
  ASSERT_TRUE(installVPNClient(machine));
  EXPECT_FALSE(platform::openProcessForQuota(9999));
  auto process = platform::openProcessForQuota(4100);
  ASSERT_TRUE(process);
  auto before = (*process)->workingSetSize();
  ASSERT_TRUE(before);
  // The installed process record has no working set limits, so the defaults apply.
  EXPECT_EQ(before->minimum, kDefaultMinimumWorkingSet);
  EXPECT_FALSE((*process)->setWorkingSetSize(2048, 1024, 0)) << "a minimum above the maximum";
  // Asks for 32 MiB to 256 MiB with a hard minimum. No cap is configured, so the next read must
  // return exactly these values.
  ASSERT_TRUE((*process)->setWorkingSetSize(1 << 25, 1 << 28, platform::kQuotaLimitsHardWSMinEnable));
  EXPECT_EQ((*process)->workingSetSize().value(), (platform::WorkingSetSize{1u << 25, 1u << 28}));
}

}  // namespace
}  // namespace vk::winsim
