// SHA-256 fingerprints of executable files, cached per process by path, size and modification
// time, so the GUI's frequent status refreshes cost one attribute read per file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto.h"

namespace vk {

struct BinaryFingerprintResult {
  bool ok = false;
  platform::SHA256Digest sum{};  // all zero unless ok
};

// Answer of a comparison of two files: conclusive false means it could not be decided.
struct BinaryFilesEqualResult {
  bool equal = false;
  bool conclusive = false;
};

struct cachedBinaryFingerprint {
  std::int64_t size = 0;       // seen before hashing
  std::int64_t modTimeNS = 0;  // seen before hashing, nanoseconds since 1970-01-01 UTC
  platform::SHA256Digest sum{};
  bool calculated = false;
};

// The SHA-256 of a whole file, or nothing when it cannot be opened or read.
std::optional<platform::SHA256Digest> hashFileSHA256(const std::string& path);

// The cache and the operations that use it. Entries are keyed by the absolute, cleaned,
// lower-cased path; they are replaced but never removed. The lock guards only the map: files
// are hashed outside it, so two threads may hash one file at once and the later store wins.
class BinaryFingerprintCache {
 public:
  using HashFile = std::function<std::optional<platform::SHA256Digest>(const std::string& path)>;

  explicit BinaryFingerprintCache(HashFile hashFile = hashFileSHA256) : hashFile_(std::move(hashFile)) {}

  // Fails (never with a text) for a blank path, a missing file or a folder, and a read error.
  BinaryFingerprintResult binaryFingerprint(std::string_view path);
  // Paths that name the same file (without regard to case) are equal without touching the
  // files; different sizes are unequal without hashing.
  BinaryFilesEqualResult binaryFilesEqual(std::string_view a, std::string_view b);

 private:
  HashFile hashFile_;
  std::mutex binaryFingerprintCacheMu;
  std::map<std::string, cachedBinaryFingerprint> binaryFingerprintCache;
};

// The process-wide cache, made empty at start and kept for the whole process.
BinaryFingerprintCache& processBinaryFingerprintCache();

// The two operations over the process-wide cache.
BinaryFingerprintResult binaryFingerprint(std::string_view path);
BinaryFilesEqualResult binaryFilesEqual(std::string_view a, std::string_view b);

}  // namespace vk
