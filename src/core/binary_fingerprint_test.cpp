/*
 * Tests hashing, the fingerprint cache and the file comparison against real files in a temporary
 * folder. Most cases go through a cache whose hash function counts its calls, so the tests check
 * not only the answer but also whether a file had to be read for it. Modification times are set by
 * hand to control when a cached entry still matches. The last test uses the process-wide instance
 * instead.
 */
#include "core/binary_fingerprint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

namespace fs = std::filesystem;
using testing::writeFile;

// The SHA-256 of the three bytes "abc", which several tests write as file contents.
constexpr const char* kABCDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A cache whose hashing is counted and can be made to fail.
struct CountingCache {
  std::atomic<int> hashes{0};
  std::atomic<bool> failHash{false};
  // The function captures this, so the cache must stay inside the object that holds the counters.
  BinaryFingerprintCache cache{[this](const std::string& path) -> std::optional<platform::SHA256Digest> {
    // Counted before the failure switch is looked at, so failed attempts are included.
    hashes.fetch_add(1);
    if (failHash.load()) return std::nullopt;
    return hashFileSHA256(path);
  }};
};

std::string hexSum(const BinaryFingerprintResult& r) { return hexEncode(std::span<const std::uint8_t>(r.sum)); }

void setModTime(const std::string& path, fs::file_time_type t) { fs::last_write_time(platform::toFsPath(path), t); }
fs::file_time_type modTime(const std::string& path) { return fs::last_write_time(platform::toFsPath(path)); }

TEST(HashFileSHA256, HashesWholeFileAcrossChunks) {
  testing::TempDir dir;
  // 614,407 bytes is more than two chunks of 262,144, with 90,119 left over, so the sum depends on
  // joining several reads and a short last one.
  const std::string big(600 * 1024 + 7, 'a');
  writeFile(dir.file("big.bin"), big);
  const auto sum = hashFileSHA256(dir.file("big.bin"));
  ASSERT_TRUE(sum);
  EXPECT_EQ(*sum, platform::sha256(big));
  EXPECT_FALSE(hashFileSHA256(dir.file("missing.bin")));
}

TEST(BinaryFingerprint, FailsWithoutHashingForBlankMissingOrFolder) {
  testing::TempDir dir;
  fs::create_directories(platform::toFsPath(dir.file("folder")));
  CountingCache c;
  // The third entry ends in a no-break space, which has to count as blank too. The last one names
  // the folder with a trailing slash.
  const std::vector<std::string> paths = {
      "", "   ", "\t\u00a0", dir.file("missing.exe"), dir.file("folder"), dir.file("folder") + "/"};
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    const BinaryFingerprintResult r = c.cache.binaryFingerprint(p);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.sum, platform::SHA256Digest{});
  }
  EXPECT_EQ(c.hashes.load(), 0);
}

TEST(BinaryFingerprint, HashesOnceForEverySpellingOfOnePath) {
  testing::TempDir dir;
  fs::create_directories(platform::toFsPath(dir.file("sub")));
  const std::string file = dir.file("Программа.exe");
  writeFile(file, "abc");
  CountingCache c;
  const std::vector<std::string> spellings = {file, "  " + file + " \t", dir.path() + "/sub/../Программа.exe",
                                              dir.path() + "//./Программа.exe"};
  for (const std::string& p : spellings) {
    SCOPED_TRACE(p);
    const BinaryFingerprintResult r = c.cache.binaryFingerprint(p);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(hexSum(r), kABCDigest);
  }
  // The first spelling is hashed; the other three must reduce to the same key and find its entry.
  EXPECT_EQ(c.hashes.load(), 1);
}

TEST(BinaryFingerprint, RehashesWhenSizeOrModTimeChanges) {
  testing::TempDir dir;
  const std::string file = dir.file("app.exe");
  writeFile(file, "abc");
  const fs::file_time_type t0 = modTime(file);
  CountingCache c;
  ASSERT_TRUE(c.cache.binaryFingerprint(file).ok);
  ASSERT_EQ(c.hashes.load(), 1);

  // Same size and time to the nanosecond: the cached sum stands, even for new contents.
  writeFile(file, "xyz");
  // Writing moved the modification time, so it is put back to make the new contents look unchanged
  // to the cache.
  setModTime(file, t0);
  EXPECT_EQ(hexSum(c.cache.binaryFingerprint(file)), kABCDigest);
  EXPECT_EQ(c.hashes.load(), 1);

  // Touched only: hashed again, and the new contents show.
  setModTime(file, t0 + std::chrono::seconds(1));
  EXPECT_EQ(c.cache.binaryFingerprint(file).sum, platform::sha256("xyz"));
  EXPECT_EQ(c.hashes.load(), 2);

  // Another size at the same time.
  writeFile(file, "abcd");
  // Keeps the time of the previous entry, so only the growth from 3 to 4 bytes can cause the new
  // hash.
  setModTime(file, t0 + std::chrono::seconds(1));
  EXPECT_EQ(c.cache.binaryFingerprint(file).sum, platform::sha256("abcd"));
  EXPECT_EQ(c.hashes.load(), 3);

  // Nothing changed since the last call, so the replaced entry answers and the count stays at 3.
  EXPECT_EQ(c.cache.binaryFingerprint(file).sum, platform::sha256("abcd"));
  EXPECT_EQ(c.hashes.load(), 3);
}

TEST(BinaryFingerprint, FailedHashCachesNothing) {
  testing::TempDir dir;
  const std::string file = dir.file("app.exe");
  writeFile(file, "abc");
  CountingCache c;
  c.failHash = true;
  EXPECT_FALSE(c.cache.binaryFingerprint(file).ok);
  c.failHash = false;
  EXPECT_EQ(hexSum(c.cache.binaryFingerprint(file)), kABCDigest);
  // One failed attempt and one successful retry. A remembered failure would have left the count at
  // 1.
  EXPECT_EQ(c.hashes.load(), 2);
}

TEST(BinaryFilesEqual, DecidesByPathSizeThenSum) {
  testing::TempDir dir;
  fs::create_directories(platform::toFsPath(dir.file("folder")));
  writeFile(dir.file("a.exe"), "same contents");
  writeFile(dir.file("b.exe"), "same contents");
  writeFile(dir.file("c.exe"), "SAME CONTENTS");
  writeFile(dir.file("short.exe"), "short");

  struct Case {
    const char* name;
    std::string a, b;
    bool equal, conclusive;
    int hashes;
  };
  // The last number shows which step decided: 0 when paths, missing files or sizes settle it, 2
  // when both files had to be hashed. "same contents" and "SAME CONTENTS" are both 13 bytes long,
  // so only their sums differ.
  const std::vector<Case> cases = {
      {"blank first", " ", dir.file("a.exe"), false, false, 0},
      {"blank second", dir.file("a.exe"), "", false, false, 0},
      {"same path in other case, file missing", dir.file("Missing.EXE"), dir.file("missing.exe"), true, true, 0},
      {"same Cyrillic path in other case", dir.file("ПРОГРАММА.EXE"), dir.file("программа.exe"), true, true, 0},
      {"same file through a dot segment", dir.file("a.exe"), dir.path() + "/folder/../a.exe", true, true, 0},
      {"missing second", dir.file("a.exe"), dir.file("missing.exe"), false, false, 0},
      {"folder", dir.file("folder"), dir.file("a.exe"), false, false, 0},
      {"different sizes", dir.file("a.exe"), dir.file("short.exe"), false, true, 0},
      {"equal contents", dir.file("a.exe"), dir.file("b.exe"), true, true, 2},
      {"same size, other contents", dir.file("a.exe"), dir.file("c.exe"), false, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cache for each case starts the count at zero and keeps sums from earlier cases out of
    // it.
    CountingCache cache;
    const BinaryFilesEqualResult r = cache.cache.binaryFilesEqual(c.a, c.b);
    EXPECT_EQ(r.equal, c.equal);
    EXPECT_EQ(r.conclusive, c.conclusive);
    EXPECT_EQ(cache.hashes.load(), c.hashes);
  }
}

TEST(BinaryFilesEqual, FailedHashIsInconclusive) {
  testing::TempDir dir;
  writeFile(dir.file("a.exe"), "same");
  writeFile(dir.file("b.exe"), "same");
  CountingCache c;
  c.failHash = true;
  // Both files hold 4 bytes under different names, so neither path nor size can decide and the
  // failing hash is reached.
  const BinaryFilesEqualResult r = c.cache.binaryFilesEqual(dir.file("a.exe"), dir.file("b.exe"));
  EXPECT_FALSE(r.equal);
  EXPECT_FALSE(r.conclusive);
}

TEST(BinaryFingerprint, ProcessWideCacheAnswers) {
  testing::TempDir dir;
  writeFile(dir.file("app.exe"), "abc");
  EXPECT_EQ(hexSum(binaryFingerprint(dir.file("app.exe"))), kABCDigest);
  EXPECT_EQ(&processBinaryFingerprintCache(), &processBinaryFingerprintCache());
  // The upper-case name need not exist on a case-sensitive file system, because the comparison by
  // path comes before any file access.
  EXPECT_TRUE(binaryFilesEqual(dir.file("app.exe"), dir.file("APP.exe")).equal);
}

}  // namespace
}  // namespace vk
