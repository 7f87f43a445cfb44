/*
 * Tells whether a file's owner is the LocalSystem account or the Administrators group, by reading
 * the owner SID from its security descriptor.
 */
#include <windows.h>
// After windows.h.
#include <aclapi.h>

#include "platform/file_owner.h"
#include "platform/win32/wide.h"

namespace vk::platform {

Result<bool> fileOwnedBySystemOrAdministrators(const std::string& path) {
  auto wide = win32::toWide(path);
  if (!wide) return fail(wide.error());
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc = GetNamedSecurityInfoW(wide->c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                         nullptr, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) return fail(win32::systemError(rc).wrap("owner of " + path));
  const bool trusted = owner != nullptr && IsValidSid(owner) &&
                       (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
  // The owner SID points into this descriptor, so the answer is worked out before the memory is
  // freed.
  LocalFree(descriptor);
  return trusted;
}

}  // namespace vk::platform
