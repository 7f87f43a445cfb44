/*
 * Computes SHA-256 sums of files and decides whether two files have the same contents, doing the
 * cheapest checks first. A fingerprint request normalises the path, reads size and modification
 * time, and hashes only if the cached entry does not match both. A comparison tries the paths,
 * then the sizes, and only then asks for two fingerprints, which go through the same cache. The
 * free functions at the end forward to one shared instance.
 */
#include "core/binary_fingerprint.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "core/clean_path.h"
#include "platform/file_read.h"
#include "platform/files.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHashChunkBytes = 256 * 1024;

struct FileAttributes {
  std::int64_t size = 0;
  std::int64_t modTimeNS = 0;
};

// Fails for anything missing, unreadable or a folder.
std::optional<FileAttributes> readAttributes(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  const fs::file_time_type mtime = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  // The file clock's epoch differs between platforms; converting to system time gives nanoseconds
  // since 1970.
  const auto sys = std::chrono::file_clock::to_sys(mtime);
  FileAttributes attrs;
  attrs.size = static_cast<std::int64_t>(size);
  attrs.modTimeNS = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
  return attrs;
}

}  // namespace

std::optional<platform::SHA256Digest> hashFileSHA256(const std::string& path) {
  // Shared, so an update that replaces the service's copy meanwhile is not held up.
  auto in = platform::openFileShared(path);
  if (!in) return std::nullopt;
  platform::SHA256Stream hash;
  std::vector<char> buf(kHashChunkBytes);
  for (;;) {
    auto n = (*in)->read(buf.data(), buf.size());
    if (!n) return std::nullopt;
    // A read of zero bytes marks the end, so an empty file gets the digest of empty input rather
    // than a failure.
    if (*n == 0) return hash.finish();
    hash.update(std::string_view(buf.data(), *n));
  }
}

BinaryFingerprintResult BinaryFingerprintCache::binaryFingerprint(std::string_view path) {
  const std::string_view trimmed = trimSpace(path);
  if (trimmed.empty()) return {};
  const fs::path target = absoluteCleanPath(trimmed).value_or(cleanPath(platform::toFsPath(trimmed)));
  // Taken before hashing on purpose: if the file changes while it is read, the sum is stored under
  // the old size and time, and the next call sees the difference and hashes again.
  const auto attrs = readAttributes(target);
  if (!attrs) return {};
  const std::string targetText = platform::fromFsPath(target);
  const std::string key = toLower(targetText);

  {
    std::lock_guard guard(binaryFingerprintCacheMu);
    auto it = binaryFingerprintCache.find(key);
    if (it != binaryFingerprintCache.end() && it->second.calculated && it->second.size == attrs->size &&
        it->second.modTimeNS == attrs->modTimeNS) {
      return {true, it->second.sum};
    }
  }

  const auto sum = hashFile_(targetText);
  // Returning before the store leaves an earlier entry as it was and lets the next call try again.
  if (!sum) return {};

  std::lock_guard guard(binaryFingerprintCacheMu);
  binaryFingerprintCache[key] = cachedBinaryFingerprint{attrs->size, attrs->modTimeNS, *sum, true};
  return {true, *sum};
}

BinaryFilesEqualResult BinaryFingerprintCache::binaryFilesEqual(std::string_view a, std::string_view b) {
  const std::string_view ta = trimSpace(a);
  const std::string_view tb = trimSpace(b);
  if (ta.empty() || tb.empty()) return {false, false};

  // Decided on names alone, so two spellings of one path count as equal even when no such file
  // exists.
  if (sameAbsolutePathFold(ta, tb)) return {true, true};

  const auto attrsA = readAttributes(platform::toFsPath(ta));
  const auto attrsB = readAttributes(platform::toFsPath(tb));
  if (!attrsA || !attrsB) return {false, false};
  if (attrsA->size != attrsB->size) return {false, true};

  const BinaryFingerprintResult fa = binaryFingerprint(ta);
  const BinaryFingerprintResult fb = binaryFingerprint(tb);
  // Each fingerprint call reads the attributes afresh, so a file that vanished since the size
  // check ends here as undecided.
  if (!fa.ok || !fb.ok) return {false, false};
  return {fa.sum == fb.sum, true};
}

BinaryFingerprintCache& processBinaryFingerprintCache() {
  static BinaryFingerprintCache cache;
  return cache;
}

BinaryFingerprintResult binaryFingerprint(std::string_view path) {
  return processBinaryFingerprintCache().binaryFingerprint(path);
}

BinaryFilesEqualResult binaryFilesEqual(std::string_view a, std::string_view b) {
  return processBinaryFingerprintCache().binaryFilesEqual(a, b);
}

}  // namespace vk
