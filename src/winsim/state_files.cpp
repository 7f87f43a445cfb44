/*
 * Provides the lock, reads, writes and time text that the simulated machine's state rests on,
 * turning system errors into results that name the path. A replacement writes a temporary file
 * beside the target and renames it into place, with flushes to disk when durability is asked for.
 * The lock is tied to an open descriptor held by an object, so it ends with that object or with
 * the process. Replacing and appending take no lock themselves; callers that need a read and a
 * write to belong together must hold it.
 */
#include "winsim/state_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

namespace vk::winsim::detail {
namespace {

// "x.json" gives ".", "/x.json" gives "/" and "/m/x.json" gives "/m".
std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// write may take fewer bytes than offered: if 4 of 10 go out, the loop goes on with the other 6. A
// signal before any byte is written just repeats the call.
Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("winsim: write " + path + ": " + errnoText(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A rename changes the folder, not the file, so the folder needs its own fsync for the new name to
// survive a power loss.
Status fsyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("winsim: open " + dir + ": " + errnoText(errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail("winsim: fsync " + dir + ": " + errnoText(err));
  return {};
}

}  // namespace

std::string errnoText(int err) { return std::strerror(err); }

Result<StateLock> StateLock::acquire(const std::string& dir) {
  const std::string path = dir + "/winsim.lock";
  // O_CLOEXEC keeps programs started by this process from inheriting the descriptor, which would
  // hold the lock after the owner closed it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail("winsim: open " + path + ": " + errnoText(errno));
  // Waits without a time limit while another handle has the lock; a signal only restarts the wait.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return fail("winsim: lock " + path + ": " + errnoText(err));
  }
  return StateLock(fd);
}

StateLock::~StateLock() {
  // Closing the descriptor releases the flock. A moved-from lock holds -1 and closes nothing.
  if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<std::string>> readFileIfExists(const std::string& path, std::size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file is reported as nothing. A permission error must stay an error, or
    // callers would take the document for absent and put a default over it.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail("winsim: open " + path + ": " + errnoText(errno));
  }
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail("winsim: read " + path + ": " + errnoText(err));
    }
    if (n == 0) break;
    // Counts bytes actually read, before appending them, so a file that grows meanwhile is bounded
    // too. A file of exactly maxBytes passes.
    if (data.size() + static_cast<std::size_t>(n) > maxBytes) {
      ::close(fd);
      return fail("winsim: " + path + " is larger than " + std::to_string(maxBytes) + " bytes");
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(data));
}

namespace {

Status replaceFile(const std::string& path, std::string_view bytes, bool durable) {
  const std::string dir = parentOf(path);
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // Being in the target's folder keeps the rename within one file system. The process id and a
  // generator per thread make clashes between writers unlikely.
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000000u);
  // O_EXCL turns a name clash into an error instead of writing into another writer's file.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail("winsim: create " + tmp + ": " + errnoText(errno));
  Status st = writeAll(fd, bytes, tmp);
  // Flushed before the rename, so that after a crash the final name does not point at content that
  // never reached the disk.
  if (st && durable && ::fsync(fd) != 0) st = fail("winsim: fsync " + tmp + ": " + errnoText(errno));
  // close runs whatever happened before, but its error is kept only if there was no earlier one.
  if (::close(fd) != 0 && st) st = fail("winsim: close " + tmp + ": " + errnoText(errno));
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = fail("winsim: rename " + tmp + ": " + errnoText(errno));
  // The target still has its old content on this path; only the temporary file is removed.
  if (!st) {
    ::unlink(tmp.c_str());
    return st;
  }
  return durable ? fsyncDir(dir) : Status{};
}

}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view bytes) { return replaceFile(path, bytes, true); }

Status writeFileReplacing(const std::string& path, std::string_view bytes) { return replaceFile(path, bytes, false); }

Status appendToFile(const std::string& path, std::string_view bytes) {
  // O_APPEND places each write at the current end of the file, even when several processes append.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail("winsim: open " + path + ": " + errnoText(errno));
  Status st = writeAll(fd, bytes, path);
  if (::close(fd) != 0 && st) st = fail("winsim: close " + path + ": " + errnoText(errno));
  return st;
}

Status makeDirs(const std::string& path) {
  std::error_code ec;
  // A folder that already exists is not an error, so callers may repeat this freely.
  std::filesystem::create_directories(path, ec);
  if (ec) return fail("winsim: create folder " + path + ": " + ec.message());
  return {};
}

Result<nlohmann::ordered_json> parseJson(std::string_view text, const std::string& path) {
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail("winsim: " + path + ": invalid JSON: " + e.what());
  }
}

std::string utcNowText() {
  const auto now = std::chrono::system_clock::now();
  // 1500 ms splits into second 1 and a remainder of 500, printed as 1970-01-01T00:00:01.500Z.
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

}  // namespace vk::winsim::detail
