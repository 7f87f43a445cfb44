// Shared reading over posix calls: an open file never holds up a rename or a delete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "base/windows_service_codes.h"
#include "platform/file_read.h"
#include "platform/posix/windows_errors.h"

namespace vk::platform {
namespace {

// Owns the descriptor from construction on and closes it in the destructor; a copy would close the
// same number twice.
class PosixReadFile final : public ReadFile {
 public:
  PosixReadFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixReadFile() override { ::close(fd_); }
  PosixReadFile(const PosixReadFile&) = delete;
  PosixReadFile& operator=(const PosixReadFile&) = delete;

  Result<std::uint64_t> size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(failure("stat", errno));
    return static_cast<std::uint64_t>(st.st_size);
  }

  Status seek(std::uint64_t offset) override {
    // off_t is signed, so a larger offset would turn negative in the cast below.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return fail(failure("seek", EINVAL));
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(failure("seek", errno));
    return {};
  }

  // May return fewer bytes than asked for, and 0 at the end of the file; only an interrupted call
  // is repeated.
  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, capacity);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(failure("read", errno));
    }
  }

 private:
  Error failure(const char* op, int err) const {
    return Error(std::string(op) + " " + path_ + ": " + posix::windowsErrorText(err));
  }

  int fd_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<ReadFile>> openFileShared(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail("open " + path + ": invalid argument");
  // Not blocking on a pipe or a device that someone put in the file's place.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // Kept at once, because building the text may change errno.
    const int err = errno;
    const std::string text = "open " + path + ": " + posix::windowsErrorText(err);
    // Only a missing file or folder carries this code, so a caller can tell absence from other
    // failures.
    if (err == ENOENT || err == ENOTDIR) return fail(Error(text, errFileNotFound));
    return fail(text);
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so the answer holds for the very file that will be
  // read even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("open " + path + ": not a regular file");
  }
  // The flag was needed for the open alone. Failing to clear it is ignored, as reads of a regular
  // file do not depend on it.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::make_unique<PosixReadFile>(fd, path);
}

}  // namespace vk::platform
