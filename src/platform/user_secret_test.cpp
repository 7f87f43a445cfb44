/*
 * Checks that protectForCurrentUser and unprotectForCurrentUser undo each other, and that
 * truncated or empty input is refused.
 */
#include "platform/user_secret.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace vk::platform {
namespace {

class UserSecretTest : public ::testing::Test {
 protected:
  vk::testing::TempDir temp_;
  // Declared after temp_, because its value is a path inside that directory.
  vk::testing::ScopedEnv machine_{"VARDELKIN_WINSIM", temp_.file("machine")};
};

TEST_F(UserSecretTest, RoundTripsAnyBytes) {
  for (const std::string& plain :
       {std::string(), std::string("s3cr\xd1\x82"), std::string("a\0b", 3), std::string(5000, 'x')}) {
    auto sealed = protectForCurrentUser(plain, "Vardelkin domain rules");
    ASSERT_TRUE(sealed) << sealed.error().message();
    // An empty string is found at position 0 of any text, so the empty case searches for three
    // other bytes instead.
    EXPECT_EQ(sealed->find(plain.empty() ? std::string("\x01\x02\x03") : plain), std::string::npos)
        << "the plain bytes show through";
    auto opened = unprotectForCurrentUser(*sealed);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, plain);
  }
}

TEST_F(UserSecretTest, CutOrEmptyDataIsRefused) {
  auto sealed = protectForCurrentUser("installation secret", "Vardelkin domain rules");
  ASSERT_TRUE(sealed);
  // One byte missing from the end is enough to fail.
  EXPECT_FALSE(unprotectForCurrentUser(sealed->substr(0, sealed->size() - 1)));
  EXPECT_FALSE(unprotectForCurrentUser(""));
}

}  // namespace
}  // namespace vk::platform
