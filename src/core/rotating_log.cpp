#include "core/rotating_log.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "base/format.h"
#include "platform/files.h"

namespace vk {
namespace fs = std::filesystem;
namespace {

std::mutex rotatingLogMu;

constexpr auto kLockRetryFor = std::chrono::milliseconds(250);
constexpr auto kLockRetryEvery = std::chrono::milliseconds(5);

Error fsError(std::string_view op, const std::string& path, const std::error_code& ec) {
  return Error(sformat("%s %s: %s", op, path, ec.message()));
}

Status lockWithRetry(platform::LockFile& lock, const Clock& clock) {
  const auto first = clock.steadyNow();
  for (;;) {
    Status locked = lock.tryLockFirstByte();
    if (locked) return locked;
    if (!locked.error().is(platform::lockViolation) || clock.steadyNow() - first >= kLockRetryFor) return locked;
    clock.sleepFor(kLockRetryEvery);
  }
}

// Moves from to to; a missing source is fine when allowMissing.
Status moveLog(const std::string& from, const std::string& to, bool allowMissing) {
  std::error_code ec;
  fs::rename(platform::toFsPath(from), platform::toFsPath(to), ec);
  if (!ec) return {};
  if (allowMissing && ec == std::errc::no_such_file_or_directory) return {};
  return fail(fsError("rename", from, ec));
}

Status rotate(const std::string& path, std::int64_t size, std::int64_t maxBytes, std::int64_t keep) {
  const std::string setAside = path + ".pre-rotation.bak";
  std::error_code ec;
  if (size > maxBytes && !fs::exists(platform::toFsPath(setAside), ec)) {
    return moveLog(path, setAside, false);
  }
  const std::string oldest = path + "." + std::to_string(keep);
  fs::remove(platform::toFsPath(oldest), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(fsError("remove", oldest, ec));
  for (std::int64_t n = keep - 1; n >= 1; --n) {
    if (Status moved = moveLog(path + "." + std::to_string(n), path + "." + std::to_string(n + 1), true); !moved) {
      return moved;
    }
  }
  return moveLog(path, path + ".1", false);
}

Status appendBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(platform::toFsPath(path), std::ios::binary | std::ios::app);
  if (!out) return fail(sformat("open %s: cannot open for appending", path));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) return fail(sformat("write %s: write failed", path));
  out.close();
  if (!out) return fail(sformat("close %s: close failed", path));
  return {};
}

}  // namespace

Status appendRotatingLog(const std::string& path, std::string_view entry, std::int64_t maxBytes, std::int64_t keep,
                         const Clock& clock) {
  std::lock_guard guard(rotatingLogMu);
  if (maxBytes <= 0 || keep <= 0) return fail("invalid log limits");

  std::error_code ec;
  const fs::path logPath = platform::toFsPath(path);
  if (logPath.has_parent_path()) {
    fs::create_directories(logPath.parent_path(), ec);
    if (ec) return fail(fsError("mkdir", platform::fromFsPath(logPath.parent_path()), ec));
  }

  auto lockFile = platform::openLockFile(path + ".lock");
  if (!lockFile) return fail(lockFile.error());
  if (Status locked = lockWithRetry(**lockFile, clock); !locked) return locked;
  struct Unlock {
    platform::LockFile& file;
    ~Unlock() { (void)file.unlockFirstByte(); }
  } unlock{**lockFile};

  std::string cut;
  if (static_cast<std::int64_t>(entry.size()) > maxBytes) {
    cut.assign(entry.substr(0, static_cast<std::size_t>(maxBytes - 1)));
    cut.push_back('\n');
    entry = cut;
  }

  const auto size = fs::file_size(logPath, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(fsError("stat", path, ec));
  if (!ec) {
    const auto current = static_cast<std::int64_t>(size);
    if (current + static_cast<std::int64_t>(entry.size()) > maxBytes) {
      if (Status rotated = rotate(path, current, maxBytes, keep); !rotated) return rotated;
    }
  }
  return appendBytes(path, entry);
}

Result<std::string> readLogTail(const std::string& path, std::int64_t maxBytes) {
  std::ifstream in(platform::toFsPath(path), std::ios::binary);
  if (!in) return fail(sformat("open %s: cannot open for reading", path));
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return fail(sformat("stat %s: cannot query size", path));
  const std::int64_t limit = maxBytes < 0 ? 0 : maxBytes;
  const std::int64_t start = size > limit ? size - limit : 0;
  in.seekg(start, std::ios::beg);
  std::string data(static_cast<std::size_t>(std::min<std::int64_t>(size - start, limit)), '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return fail(sformat("read %s: read failed", path));
  return data;
}

}  // namespace vk
