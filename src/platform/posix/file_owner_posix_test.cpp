// The simulated machine's owners: its own account (and root) stand for LocalSystem and the
// Administrators; files of any other account are a plain user's.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/file_owner.h"
#include "support/temp_dir.h"

namespace vk::platform {
namespace {

TEST(FileOwnerPosix, OwnFilesAreTheAdministratorsAndOthersAreNot) {
  vk::testing::TempDir dir;
  const std::string file = dir.file("policy.json");
  vk::testing::writeFile(file, "{}");
  auto own = fileOwnedBySystemOrAdministrators(file);
  ASSERT_TRUE(own) << own.error().message();
  EXPECT_TRUE(*own);
  EXPECT_TRUE(fileOwnedBySystemOrAdministrators(dir.path()).value_or(false));

  auto missing = fileOwnedBySystemOrAdministrators(dir.file("missing.reg"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("missing.reg"), std::string::npos) << missing.error().message();

  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  auto other = fileOwnedBySystemOrAdministrators(file);
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_FALSE(*other);
}

}  // namespace
}  // namespace vk::platform
