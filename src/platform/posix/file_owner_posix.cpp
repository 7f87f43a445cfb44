/*
 * Tells whether a path belongs to root or to this process's effective user; stat follows links, so
 * the owner of a link's target decides.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_owner.h"
#include "platform/posix/windows_errors.h"

namespace vk::platform {

Result<bool> fileOwnedBySystemOrAdministrators(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail("invalid argument");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(Error(posix::windowsErrorText(errno)).wrap("owner of " + path));
  return st.st_uid == 0 || st.st_uid == ::geteuid();
}

}  // namespace vk::platform
