/*
 * Creates and removes symbolic links, passing the errno of a failed call through windowsErrorText.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/folder_link.h"
#include "platform/posix/windows_errors.h"

namespace vk::platform::test_support {

Status makeFolderLink(const std::string& link, const std::string& target) {
  if (::symlink(target.c_str(), link.c_str()) != 0) return fail(posix::windowsErrorText(errno));
  return {};
}

Status removeFolderLink(const std::string& link) {
  // unlink never follows the link, so the target folder and its contents stay.
  if (::unlink(link.c_str()) != 0) return fail(posix::windowsErrorText(errno));
  return {};
}

}  // namespace vk::platform::test_support
