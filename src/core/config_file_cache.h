// The parsed configuration of a file, reused while the file stays the same: a very large rule
// list takes seconds to decode and normalise, and the service's status and gateway checks read
// the configuration every few seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/config.h"

namespace vk {

class ConfigFileCache {
 public:
  // A copy that keeps the file's old time and size (a restored backup) is seen within this.
  static constexpr std::chrono::seconds kRecheckEvery{60};

  // noteDecoded sees each decoded record before its normalisation (once per version of the file).
  explicit ConfigFileCache(std::chrono::seconds recheckEvery = kRecheckEvery,
                           std::function<void(const VeskConfig&)> noteDecoded = nullptr)
      : recheckEvery_(recheckEvery), noteDecoded_(std::move(noteDecoded)) {}

  // What loadConfigFromFile gives for the file (the defaults when it is missing or does not
  // load), without reading it again while its size and modification time are those of the last
  // read, that time lies safely before the read, and the read is recent; a file touched around
  // the read is read again and compared, so a replacement within one tick of the file system's
  // clock is seen. Bytes read again and found the same are not decoded again.
  std::shared_ptr<const VeskConfig> load(const std::string& path);

  // Whole reads of the file and decodes of what was read, since the start.
  std::uint64_t reads() const;
  std::uint64_t parses() const;

 private:
  const std::chrono::seconds recheckEvery_;
  const std::function<void(const VeskConfig&)> noteDecoded_;
  mutable std::mutex mu_;
  std::string path_;
  std::string bytes_;  // what the parsed record was made from
  std::uintmax_t size_ = 0;
  std::filesystem::file_time_type modifiedAt_{};
  std::filesystem::file_time_type trustedBefore_{};  // a modification time before this is final
  std::filesystem::file_time_type lastReadAt_{};
  std::shared_ptr<const VeskConfig> parsed_;
  std::shared_ptr<const VeskConfig> defaults_;
  std::uint64_t reads_ = 0;
  std::uint64_t parses_ = 0;
};

}  // namespace vk
