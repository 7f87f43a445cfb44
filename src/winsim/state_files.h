// Low-level file work of the simulated machine: the machine-wide lock, bounded reads, atomic
// replacement and appends. Internal to the winsim library.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vk::winsim::detail {

// Documents are small; anything larger is a broken or hostile file.
inline constexpr std::size_t maxDocumentBytes = 16u << 20;
inline constexpr std::size_t maxJournalBytes = 64u << 20;

// The exclusive lock on <state>/winsim.lock (flock, so every open handle excludes every
// other, also between threads of one process). Released when the object goes away.
class StateLock {
 public:
  static Result<StateLock> acquire(const std::string& dir);
  StateLock(StateLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  StateLock& operator=(StateLock&&) = delete;
  StateLock(const StateLock&) = delete;
  ~StateLock();

 private:
  explicit StateLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

std::string errnoText(int err);

// The file's bytes, or nothing when it does not exist; larger than maxBytes fails.
Result<std::optional<std::string>> readFileIfExists(const std::string& path, std::size_t maxBytes);

// Replaces the file: temporary file in the same folder, write, fsync, rename, fsync of the
// folder.
Status writeFileAtomic(const std::string& path, std::string_view bytes);
// The same replace without waiting for the disk: for what can be made again from another file.
Status writeFileReplacing(const std::string& path, std::string_view bytes);

// Appends in one write.
Status appendToFile(const std::string& path, std::string_view bytes);

// Creates the folder and its parents.
Status makeDirs(const std::string& path);

Result<nlohmann::ordered_json> parseJson(std::string_view text, const std::string& path);

// The instant as RFC 3339 in UTC with milliseconds.
std::string utcNowText();

}  // namespace vk::winsim::detail
