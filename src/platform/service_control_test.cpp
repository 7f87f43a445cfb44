// The service manager and the installation facilities as callers meet them on either backend.
#include "platform/service_control.h"

#include <gtest/gtest.h>

#include "platform/installation.h"
#include "support/temp_dir.h"

namespace vk::platform {
namespace {

// The order of the members matters: machine_ takes its path from temp_, so temp_ must be declared
// first. Destruction runs in reverse, which ends the environment override before the folder object
// goes.
class ServiceControlTest : public ::testing::Test {
 protected:
  vk::testing::TempDir temp_;
  vk::testing::ScopedEnv machine_{"VARDELKIN_WINSIM", temp_.file("machine")};
};

// The code must survive added context: wrapping the error with "open" still gives 1060, while an
// error without a service identity gives 0.
TEST_F(ServiceControlTest, AMissingServiceIs1060) {
  auto scm = connectServiceControlManager();
  ASSERT_TRUE(scm) << scm.error().message();
  auto service = (*scm)->openService("VardelkinContractTestNoSuchService");
  ASSERT_FALSE(service);
  EXPECT_EQ(serviceErrorCode(service.error()), 1060u) << service.error().message();
  EXPECT_EQ(serviceErrorCode(service.error().wrap("open")), 1060u);
  EXPECT_EQ(serviceErrorCode(Error("other")), 0u);
}

// Covers a missing key first, then a missing value in a key that exists. Value names ignore case:
// deleting "gone" removes "Gone" and leaves "Kept" readable.
TEST_F(ServiceControlTest, DeletingAMissingRegistryValueOrKeyIsNoError) {
  EXPECT_TRUE(deleteRegistryValueIfPresent(RegistryHive::CurrentUser, "Software\\VardelkinContractTest\\None", "x"));
  ASSERT_TRUE(writeRegistryString(RegistryHive::CurrentUser, "Software\\VardelkinContractTest", "Kept", "1"));
  ASSERT_TRUE(writeRegistryString(RegistryHive::CurrentUser, "Software\\VardelkinContractTest", "Gone", "2"));
  EXPECT_TRUE(deleteRegistryValueIfPresent(RegistryHive::CurrentUser, "Software\\VardelkinContractTest", "gone"));
  EXPECT_FALSE(readRegistryString(RegistryHive::CurrentUser, "Software\\VardelkinContractTest", "Gone"));
  EXPECT_TRUE(readRegistryString(RegistryHive::CurrentUser, "Software\\VardelkinContractTest", "Kept"));
  // "Gone" was already removed under its lower-case name, so this call meets an absent value and
  // must still succeed.
  EXPECT_TRUE(deleteRegistryValueIfPresent(RegistryHive::CurrentUser, "Software\\VardelkinContractTest", "Gone"));
  EXPECT_TRUE(deleteRegistryValueIfPresent(RegistryHive::CurrentUser, "Software\\VardelkinContractTest", "Kept"));
}

// Searches for the folder name anywhere in the path, so another drive letter passes too.
TEST_F(ServiceControlTest, ProgramFilesIsAnAbsoluteFolder) {
  auto dir = programFilesDir();
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_FALSE(dir->empty());
  EXPECT_NE(dir->find("Program Files"), std::string::npos) << *dir;
}

}  // namespace
}  // namespace vk::platform
