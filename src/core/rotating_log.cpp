/*
 * Appends to a size-limited log with numbered older copies, and reads back the end of a log. An
 * append takes the process mutex, then the byte lock, and only then measures, rotates and writes,
 * so no other writer using it can change the size in between. The first error ends the call, and
 * the write comes last. Reading takes neither lock.
 */
#include "core/rotating_log.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/format.h"
#include "base/windows_service_codes.h"
#include "platform/file_read.h"
#include "platform/files.h"

namespace vk {
namespace fs = std::filesystem;
namespace {

// One mutex serves every log of the process, so a wait for one log's byte lock also holds up
// appends to the others.
std::mutex rotatingLogMu;

constexpr auto kLockRetryFor = std::chrono::milliseconds(250);
constexpr auto kLockRetryEvery = std::chrono::milliseconds(5);

Error fsError(std::string_view op, const std::string& path, const std::error_code& ec) {
  return Error(sformat("%s %s: %s", op, path, ec.message()));
}

// Only a lock held by someone else is retried; other errors return at once. The time is checked
// after each failed try, so with exact 5 ms sleeps there are 51 tries, at 0 to 250 ms.
Status lockWithRetry(platform::LockFile& lock, const Clock& clock) {
  const auto first = clock.steadyNow();
  for (;;) {
    Status locked = lock.tryLockFirstByte();
    if (locked) return locked;
    if (!locked.error().is(platform::lockViolation) || clock.steadyNow() - first >= kLockRetryFor) return locked;
    clock.sleepFor(kLockRetryEvery);
  }
}

// Older logs may be missing (a young log, a removed file), and that is fine. Whether one is
// there is asked before it is moved: the file-system libraries do not agree on the error a
// rename of a missing file gives (mingw's reports an I/O error).
Status moveOlderLog(const std::string& from, const std::string& to) {
  auto present = platform::pathExists(from);
  if (!present) return fail(present.error().wrap("stat " + from));
  if (!*present) return {};
  if (Status moved = platform::moveFileReplace(from, to); !moved) return fail(moved.error().wrap("rename " + from));
  return {};
}

Status rotate(const std::string& path, std::int64_t size, std::int64_t maxBytes, std::int64_t keep) {
  const std::string setAside = path + ".pre-rotation.bak";
  // Moves the oversized log away whole and leaves the numbered logs alone. Once the set-aside file
  // exists, ordinary rotation follows, so that file is never overwritten.
  if (size > maxBytes) {
    auto setAsideExists = platform::pathExists(setAside);
    if (!setAsideExists) return fail(setAsideExists.error().wrap("stat " + setAside));
    if (!*setAsideExists) return moveOlderLog(path, setAside);
  }
  const std::string oldest = path + "." + std::to_string(keep);
  if (Status removed = platform::removeFileIfExists(oldest); !removed) {
    return fail(removed.error().wrap("remove " + oldest));
  }
  // Runs from old to new so that each target name is already free. With keep 3, .3 is deleted, .2
  // becomes .3, .1 becomes .2, and the log becomes .1 last.
  for (std::int64_t n = keep - 1; n >= 1; --n) {
    if (Status moved = moveOlderLog(path + "." + std::to_string(n), path + "." + std::to_string(n + 1)); !moved) {
      return moved;
    }
  }
  return moveOlderLog(path, path + ".1");
}

// The log's size; nothing when there is no log yet.
Result<std::optional<std::int64_t>> logSize(const std::string& path) {
  auto file = platform::openFileShared(path);
  if (!file) {
    if (file.error().is(errFileNotFound)) return std::optional<std::int64_t>();
    return fail(file.error());
  }
  auto size = (*file)->size();
  if (!size) return fail(size.error());
  return std::optional<std::int64_t>(static_cast<std::int64_t>(*size));
}

Status appendBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(platform::toFsPath(path), std::ios::binary | std::ios::app);
  if (!out) return fail(sformat("open %s: cannot open for appending", path));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) return fail(sformat("write %s: write failed", path));
  // Buffered bytes may reach the file only on closing, and the destructor would hide a failure.
  out.close();
  if (!out) return fail(sformat("close %s: close failed", path));
  return {};
}

}  // namespace

Status appendRotatingLog(const std::string& path, std::string_view entry, std::int64_t maxBytes, std::int64_t keep,
                         const Clock& clock) {
  std::lock_guard guard(rotatingLogMu);
  // Checked before anything is created on disk.
  if (maxBytes <= 0 || keep <= 0) return fail("invalid log limits");

  std::error_code ec;
  const fs::path logPath = platform::toFsPath(path);
  if (logPath.has_parent_path()) {
    fs::create_directories(logPath.parent_path(), ec);
    if (ec) return fail(fsError("mkdir", platform::fromFsPath(logPath.parent_path()), ec));
  }

  // The lock has its own file because rotation renames the log.
  auto lockFile = platform::openLockFile(path + ".lock");
  if (!lockFile) return fail(lockFile.error());
  if (Status locked = lockWithRetry(**lockFile, clock); !locked) return locked;
  struct Unlock {
    platform::LockFile& file;
    ~Unlock() { (void)file.unlockFirstByte(); }
  } unlock{**lockFile};

  // Declared out here because entry may point into it until the write.
  std::string cut;
  if (static_cast<std::int64_t>(entry.size()) > maxBytes) {
    cut.assign(entry.substr(0, static_cast<std::size_t>(maxBytes - 1)));
    cut.push_back('\n');
    entry = cut;
  }

  auto size = logSize(path);
  if (!size) return fail(size.error());
  if (*size && **size + static_cast<std::int64_t>(entry.size()) > maxBytes) {
    if (Status rotated = rotate(path, **size, maxBytes, keep); !rotated) return rotated;
  }
  return appendBytes(path, entry);
}

Result<std::string> readLogTail(const std::string& path, std::int64_t maxBytes) {
  auto file = platform::openFileShared(path);
  if (!file) return fail(file.error());
  auto size = (*file)->size();
  if (!size) return fail(size.error());
  const auto limit = static_cast<std::uint64_t>(maxBytes < 0 ? 0 : maxBytes);
  const std::uint64_t start = *size > limit ? *size - limit : 0;
  if (Status moved = (*file)->seek(start); !moved) return fail(moved.error());
  // The cap also holds if the log grows after its size was read.
  return platform::readAtMost(**file, std::min(*size - start, limit));
}

}  // namespace vk
