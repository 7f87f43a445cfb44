// The simulated user binding: another user of the machine, a replaced key and a changed byte
// all fail.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/user_secret.h"
#include "support/temp_dir.h"
#include "winsim/state.h"

namespace vk::platform {
namespace {

class UserSecretPosixTest : public ::testing::Test {
 protected:
  void editMachine(const std::function<void(nlohmann::ordered_json&)>& fn) {
    auto m = winsim::Machine::openFromEnv();
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->withState(winsim::Doc::machine, [&](nlohmann::ordered_json& d) -> Status {
      fn(d);
      return {};
    }));
  }
  vk::testing::TempDir temp_;
  vk::testing::ScopedEnv machine_{"VARDELKIN_WINSIM", temp_.file("machine")};
};

TEST_F(UserSecretPosixTest, AnotherUserCannotOpen) {
  auto sealed = protectForCurrentUser("secret", "Vardelkin domain rules");
  ASSERT_TRUE(sealed);
  editMachine([](auto& d) { d["currentUser"] = "other"; });
  EXPECT_FALSE(unprotectForCurrentUser(*sealed));
  // The other user's own data still works, and the first user's again after switching back.
  auto theirs = protectForCurrentUser("theirs", "x");
  ASSERT_TRUE(theirs);
  EXPECT_EQ(unprotectForCurrentUser(*theirs).value_or(""), "theirs");
  editMachine([](auto& d) { d["currentUser"] = "user"; });
  EXPECT_EQ(unprotectForCurrentUser(*sealed).value_or(""), "secret");
  EXPECT_FALSE(unprotectForCurrentUser(*theirs));
}

TEST_F(UserSecretPosixTest, ANewKeyCannotOpenOldData) {
  auto sealed = protectForCurrentUser("secret", "Vardelkin domain rules");
  ASSERT_TRUE(sealed);
  editMachine([](auto& d) { d.erase("userProtectionKeys"); });
  ASSERT_TRUE(protectForCurrentUser("new", "d"));  // makes the new key
  EXPECT_FALSE(unprotectForCurrentUser(*sealed));
}

// Every byte is authenticated: the header with the description, the nonce, the cipher text and
// the tag. (Wine's stand-in for the system call does not check its header, so this holds only
// for our own blobs.)
TEST_F(UserSecretPosixTest, AnyChangedByteIsRefused) {
  auto sealed = protectForCurrentUser("installation secret", "Vardelkin domain rules");
  ASSERT_TRUE(sealed);
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    std::string damaged = *sealed;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    EXPECT_FALSE(unprotectForCurrentUser(damaged)) << "byte " << i;
  }
}

}  // namespace
}  // namespace vk::platform
