// The owner check over real security descriptors, as far as wine keeps them: a file owned by
// the Administrators group is trusted, one owned by the Users group is not.
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <gtest/gtest.h>

#include "platform/file_owner.h"
#include "platform/win32/test_util_win32.h"
#include "platform/win32/wide.h"

namespace vk::platform {
namespace {

using win32::testing::TestFolder;

// Gives the file the well-known owner; false when the system does not keep it.
bool setOwner(const std::string& path, WELL_KNOWN_SID_TYPE type) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  if (!CreateWellKnownSid(type, nullptr, sid, &size)) return false;
  std::wstring wide = win32::toWide(path).value();
  if (SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid, nullptr, nullptr, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool kept = owner != nullptr && IsWellKnownSid(owner, type);
  LocalFree(descriptor);
  return kept;
}

TEST(FileOwnerWin32, AdministratorsAreTrustedUsersAreNot) {
  TestFolder folder;
  const std::string file = folder.file("policy.json");
  {
    std::FILE* f = _wfopen(win32::toWide(file).value().c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  ASSERT_TRUE(fileOwnedBySystemOrAdministrators(file)) << "the owner of a new file reads";

  auto missing = fileOwnedBySystemOrAdministrators(folder.file("missing.reg"));
  EXPECT_FALSE(missing);

  if (!setOwner(file, WinBuiltinAdministratorsSid)) GTEST_SKIP() << "this system does not keep a file's owner";
  EXPECT_EQ(fileOwnedBySystemOrAdministrators(file).value_or(false), true);
  if (!setOwner(file, WinBuiltinUsersSid)) GTEST_SKIP() << "this system keeps only some owners";
  auto user = fileOwnedBySystemOrAdministrators(file);
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_FALSE(*user);
  if (setOwner(file, WinLocalSystemSid)) {
    EXPECT_EQ(fileOwnedBySystemOrAdministrators(file).value_or(false), true);
  }
}

}  // namespace
}  // namespace vk::platform
