#include "core/config_file_cache.h"

#include <chrono>
#include <system_error>

#include "core/config_json.h"
#include "core/file_bytes.h"
#include "platform/files.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

// The coarsest modification-time step of the file systems the configuration may live on
// (FAT's two seconds): a write within this much of a read may carry the time of an earlier one.
constexpr std::chrono::seconds kModifiedAtStep{2};

}  // namespace

std::shared_ptr<const VeskConfig> ConfigFileCache::load(const std::string& path) {
  // One reader at a time: callers that come during a long decode take its result.
  std::lock_guard lock(mu_);
  if (!defaults_) defaults_ = std::make_shared<const VeskConfig>(defaultConfig());
  if (path != path_) {
    path_ = path;
    parsed_.reset();
    std::string().swap(bytes_);
  }
  const fs::file_time_type readAt = fs::file_time_type::clock::now();
  const fs::path file = platform::toFsPath(path);
  std::error_code sizeError, timeError;
  const std::uintmax_t size = fs::file_size(file, sizeError);
  const fs::file_time_type modifiedAt = fs::last_write_time(file, timeError);
  const bool known = !sizeError && !timeError;
  if (parsed_ && known && size == size_ && modifiedAt == modifiedAt_ && modifiedAt < trustedBefore_ &&
      readAt - lastReadAt_ < recheckEvery_) {
    return parsed_;
  }

  ++reads_;
  auto content = readFileBytesIfExists(path, kMaxConfigBytes);
  if (!content || !*content || (*content)->empty()) {
    parsed_.reset();
    std::string().swap(bytes_);
    return defaults_;
  }
  if (!parsed_ || **content != bytes_) {
    ++parses_;
    auto decoded = decodeConfigOver(**content, *defaults_);
    if (decoded && noteDecoded_) noteDecoded_(*decoded);
    parsed_ = decoded ? std::make_shared<const VeskConfig>(normalizeConfigValues(std::move(*decoded))) : defaults_;
    bytes_ = std::move(**content);
  }
  // Taken before the read, so the bytes are at least as new as this size and time.
  size_ = known ? size : 0;
  modifiedAt_ = known ? modifiedAt : fs::file_time_type::min();
  trustedBefore_ = known ? readAt - kModifiedAtStep : fs::file_time_type::min();
  lastReadAt_ = readAt;
  return parsed_;
}

std::uint64_t ConfigFileCache::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

std::uint64_t ConfigFileCache::parses() const {
  std::lock_guard lock(mu_);
  return parses_;
}

}  // namespace vk
