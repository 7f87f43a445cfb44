/*
 * Writes a file by filling a temporary one in the target's own folder and then moving it over the
 * target name. The steps run in a fixed order: create the folder, create the temporary file,
 * write, flush, close, move. A failure at one step returns its error and skips the move, while a
 * scope guard removes the temporary file on each way out.
 */
#include "core/atomic_file.h"

#include <filesystem>
#include <random>
#include <system_error>

#include "base/format.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace vk {
namespace fs = std::filesystem;
namespace {

// One generator per thread needs no lock. The digits are not padded, so a draw of 42 gives
// ".settings-42.tmp".
std::string randomDecimal() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng() % 10000000000ULL);
}

// Created exclusively so two writers never share one; a name clash just draws again.
Result<std::pair<std::string, std::unique_ptr<platform::WriteFile>>> createTemporary(const std::string& dir,
                                                                                     std::string_view prefix,
                                                                                     platform::FileAccess access) {
  constexpr int kAttempts = 10000;
  Error last("createtemp: no attempt made");
  for (int i = 0; i < kAttempts; ++i) {
    std::string candidate = platform::joinPath(dir, std::string(prefix) + randomDecimal() + ".tmp");
    auto file = platform::createFileExclusive(candidate, access);
    if (file) return std::pair{std::move(candidate), std::move(*file)};
    last = file.error();
    std::error_code ec;
    if (!fs::exists(platform::toFsPath(candidate), ec)) break;  // a real failure, not a clash
  }
  return fail(last);
}

}  // namespace

Status writeAtomicSettings(const std::string& path, std::string_view content) {
  return writeAtomicFile(path, content, ".settings-");
}

Status writeAtomicFile(const std::string& path, std::string_view content, std::string_view tempPrefix, AtomicMove move,
                       platform::FileAccess access) {
  const fs::path target = platform::toFsPath(path);
  // A bare name such as "config.json" has no parent, so the current folder is used.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(sformat("mkdir %s: %s", platform::fromFsPath(folder), ec.message()));

  auto temporary = createTemporary(platform::fromFsPath(folder), tempPrefix, access);
  if (!temporary) return fail(temporary.error());
  auto& [tempPath, file] = *temporary;
  // Runs after the move as well; once that has succeeded the temporary name is gone and there is
  // nothing to remove.
  struct RemoveTemporary {
    const std::string& path;
    ~RemoveTemporary() {
      std::error_code ignored;
      fs::remove(platform::toFsPath(path), ignored);
    }
  } cleanup{tempPath};

  Status written = file->write(content);
  if (written) written = file->flushToDisk();
  // Closed even after a failed write, so the file is not held open during removal; the write error
  // is still the one reported first.
  Status closed = file->close();
  if (!written) return written;
  if (!closed) return closed;
  if (move == AtomicMove::keepExisting) return platform::moveFileNoReplace(tempPath, path);
  return platform::moveFileReplace(tempPath, path);
}

}  // namespace vk
