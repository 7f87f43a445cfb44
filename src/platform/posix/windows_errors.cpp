/*
 * Turns an errno value into message text through a single switch with no state; codes not listed
 * there get the C library's own wording.
 */
#include "platform/posix/windows_errors.h"

#include <cerrno>
#include <cstring>

namespace vk::platform::posix {

std::string windowsErrorText(int err) {
  switch (err) {
    case ENOENT:
      return "The system cannot find the file specified.";
    case ENOTDIR:
      return "The system cannot find the path specified.";
    // These four share one text, so a caller that sees only the message cannot tell missing rights
    // from a directory or a read-only file system.
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return "Access is denied.";
    case EEXIST:
      return "The file exists.";
    case EXDEV:
      return "The system cannot move the file to a different disk drive.";
    case ENOSPC:
      return "There is not enough space on the disk.";
    case ENAMETOOLONG:
      return "The filename, directory name, or volume label syntax is incorrect.";
    case EBUSY:
    case ETXTBSY:
      return "The process cannot access the file because it is being used by another process.";
    case EIO:
      return "The request could not be performed because of an I/O device error.";
    default:
      return std::strerror(err);
  }
}

}  // namespace vk::platform::posix
