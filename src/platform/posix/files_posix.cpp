// Files over posix calls with the Windows semantics of the interface: rename replaces and is
// made durable, the byte lock is per open handle (OFD locks), and the machine's file hooks can
// make a rename, a write or a remove fail, or kill this process before or after it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/posix/windows_errors.h"
#include "winsim/faults.h"
#include "winsim/state.h"

namespace vk::platform {
namespace {

// Text with a NUL cannot become a Windows path; posix would silently cut it short.
Status checkPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail("invalid argument");
  return {};
}

[[noreturn]] void killSelf() {
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

// Runs one operation under the simulated machine's hooks: it fails, or this process dies
// right before or right after it. A machine folder that cannot be named has no hooks; a broken
// rules file is an error.
template <class Op>
Status underHooks(const std::string& path, winsim::FileOp op, std::string_view what, Op&& run) {
  auto dir = winsim::stateDirFromEnv();
  if (!dir) return run();
  auto fault = winsim::takeFileFault(*dir, path, op);
  if (!fault) return fail(fault.error());
  if (!*fault) return run();
  switch (**fault) {
    case winsim::FaultAction::killCallerBefore:
      killSelf();
    case winsim::FaultAction::killCallerAfter:
      (void)run();
      killSelf();
    default:
      return fail("winsim: injected " + std::string(what) + " failure: " + path);
  }
}

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(posix::windowsErrorText(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Status fsyncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return fail(posix::windowsErrorText(errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail(posix::windowsErrorText(err));
  return {};
}

class PosixLockFile final : public LockFile {
 public:
  explicit PosixLockFile(int fd) : fd_(fd) {}
  ~PosixLockFile() override { ::close(fd_); }
  PosixLockFile(const PosixLockFile&) = delete;
  PosixLockFile& operator=(const PosixLockFile&) = delete;

  Status tryLockFirstByte() override {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    if (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
      if (errno == EAGAIN || errno == EACCES) return fail(lockViolation);
      return fail(posix::windowsErrorText(errno));
    }
    locked_ = true;
    return {};
  }

  Status unlockFirstByte() override {
    // UnlockFileEx refuses a byte this handle does not hold; fcntl would not.
    if (!locked_) return fail("The segment is already unlocked.");
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    if (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) return fail(posix::windowsErrorText(errno));
    locked_ = false;
    return {};
  }

 private:
  int fd_;
  bool locked_ = false;
};

class PosixWriteFile final : public WriteFile {
 public:
  PosixWriteFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixWriteFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixWriteFile(const PosixWriteFile&) = delete;
  PosixWriteFile& operator=(const PosixWriteFile&) = delete;

  Status write(std::string_view bytes) override {
    if (fd_ < 0) return fail("The handle is invalid.");
    return underHooks(path_, winsim::FileOp::write, "write", [&] { return writeAll(fd_, bytes); });
  }

  Status flushToDisk() override {
    if (fd_ < 0) return fail("The handle is invalid.");
    if (::fsync(fd_) != 0) return fail(posix::windowsErrorText(errno));
    return {};
  }

  Status close() override {
    if (fd_ < 0) return fail("The handle is invalid.");
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0 && errno != EINTR) return fail(posix::windowsErrorText(errno));
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

Status moveFileReplace(const std::string& from, const std::string& to) {
  if (auto st = checkPath(from); !st) return st;
  if (auto st = checkPath(to); !st) return st;
  return underHooks(to, winsim::FileOp::rename, "rename", [&]() -> Status {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(posix::windowsErrorText(errno));
    // Write-through: the file's data and both folder entries reach the disk before we return.
    if (auto st = fsyncPath(to, 0); !st) return st;
    const std::string toDir = parentOf(to), fromDir = parentOf(from);
    if (auto st = fsyncPath(toDir, O_DIRECTORY); !st) return st;
    if (fromDir != toDir) return fsyncPath(fromDir, O_DIRECTORY);
    return {};
  });
}

Status moveFileNoReplace(const std::string& from, const std::string& to) {
  if (auto st = checkPath(from); !st) return st;
  if (auto st = checkPath(to); !st) return st;
  return underHooks(to, winsim::FileOp::rename, "rename", [&]() -> Status {
    // A hard link is made only when the name is free, as MoveFileEx without the replace flag.
    if (::link(from.c_str(), to.c_str()) != 0) return fail(posix::windowsErrorText(errno));
    if (::unlink(from.c_str()) != 0) return fail(posix::windowsErrorText(errno));
    if (auto st = fsyncPath(to, 0); !st) return st;
    const std::string toDir = parentOf(to), fromDir = parentOf(from);
    if (auto st = fsyncPath(toDir, O_DIRECTORY); !st) return st;
    if (fromDir != toDir) return fsyncPath(fromDir, O_DIRECTORY);
    return {};
  });
}

Result<bool> pathExists(const std::string& path) {
  if (auto st = checkPath(path); !st) return fail(st.error());
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return fail(posix::windowsErrorText(errno));
}

Result<std::string> finalPathOfExisting(const std::string& path) {
  if (auto st = checkPath(path); !st) return fail(st.error());
  const std::string native = nativeFolderPath(path);
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(native.c_str(), nullptr), &std::free);
  if (!resolved) return fail(Error(posix::windowsErrorText(errno)).wrap("open " + path));
  return std::string(resolved.get());
}

Result<std::unique_ptr<LockFile>> openLockFile(const std::string& path) {
  if (auto st = checkPath(path); !st) return fail(st.error());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(posix::windowsErrorText(errno));
  return std::make_unique<PosixLockFile>(fd);
}

Result<std::unique_ptr<WriteFile>> createFileExclusive(const std::string& path, FileAccess access) {
  if (auto st = checkPath(path); !st) return fail(st.error());
  const bool ownerOnly = access == FileAccess::ownerOnly;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0666);
  if (fd < 0) return fail(posix::windowsErrorText(errno));
  if (ownerOnly) {
    // A file system that ignores modes would leave the file open to others.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_mode & 077) != 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return fail("open " + path + ": access cannot be limited to the owner");
    }
  }
  return std::make_unique<PosixWriteFile>(fd, path);
}

Status writeFileInPlace(const std::string& path, std::string_view bytes) {
  if (auto st = checkPath(path); !st) return st;
  return underHooks(path, winsim::FileOp::write, "write", [&]() -> Status {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(posix::windowsErrorText(errno));
    Status written = writeAll(fd, bytes);
    const int rc = ::close(fd);
    if (written && rc != 0 && errno != EINTR) written = fail(posix::windowsErrorText(errno));
    return written;
  });
}

Status removeFileIfExists(const std::string& path) {
  if (auto st = checkPath(path); !st) return st;
  return underHooks(path, winsim::FileOp::remove, "remove", [&]() -> Status {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(posix::windowsErrorText(errno));
    return {};
  });
}

}  // namespace vk::platform
