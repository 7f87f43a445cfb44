// The calls behind the VPN driver inspection and the working-set protection, on a real (or
// wine's) Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "platform/file_version.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/working_set.h"

namespace vk::platform {
namespace {

// n is the length without the NUL, so exactly the path is copied before the separator and name are
// added.
std::string systemFile(const char* name) {
  char dir[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryA(dir, MAX_PATH);
  return std::string(dir, n) + "\\" + name;
}

TEST(VPNInspectionCallsTest, ASystemLibraryHasFixedVersionInformation) {
  auto block = readFileVersionRootBlock(systemFile("kernel32.dll"));
  ASSERT_TRUE(block) << block.error().message();
  // Checked before the copy below, which reads the first four bytes; memcpy avoids relying on the
  // block's alignment.
  ASSERT_GE(block->size(), 52u);
  std::uint32_t signature = 0;
  std::memcpy(&signature, block->data(), 4);
  EXPECT_EQ(signature, 0xFEEF04BDu);
  EXPECT_FALSE(readFileVersionRootBlock(systemFile("no-such-file.sys")));
}

TEST(VPNInspectionCallsTest, RegistrySubkeysList) {
  auto keys = listRegistrySubkeys(RegistryHive::LocalMachine, "SOFTWARE");
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_FALSE(keys->empty());
  // A missing key must be an error of its own kind, not an empty list.
  auto missing = listRegistrySubkeys(RegistryHive::LocalMachine, "SOFTWARE\\vardelkin-no-such-key");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(registryKeyOpenFailed));
}

TEST(VPNInspectionCallsTest, TheOwnProcessWorkingSetReadsAndChanges) {
  auto process = openProcessForQuota(GetCurrentProcessId());
  ASSERT_TRUE(process) << process.error().message();
  auto before = (*process)->workingSetSize();
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_GT(before->maximum, 0u);
  // Writes back the limits just read, so the test process keeps its working set.
  EXPECT_TRUE((*process)->setWorkingSetSize(before->minimum, before->maximum, 0));
  // Process id 0 is the idle process, which Windows does not let anyone open.
  EXPECT_FALSE(openProcessForQuota(0));
}

// Needs no elevation, as the connection asks only for query rights. The missing service also
// checks that the Windows code arrives as the portable errServiceDoesNotExist.
TEST(VPNInspectionCallsTest, AQueryConnectionReadsAServiceState) {
  auto scm = connectServiceControlManagerForQuery();
  ASSERT_TRUE(scm) << scm.error().message();
  auto missing = (*scm)->openService("vardelkin-no-such-service");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(errServiceDoesNotExist));
}

}  // namespace
}  // namespace vk::platform
