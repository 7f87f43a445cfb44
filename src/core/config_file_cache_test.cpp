/*
 * Runs the configuration cache on real files in a temporary folder, setting modification times by
 * hand where a file must look old or unchanged. The returned gateway shows which version was
 * served, and the read and parse counters show whether the file was opened or decoded for it. Each
 * test has its own fixture, so the counts start at zero.
 */
#include "core/config_file_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/config_files.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Two documents of the same size: a replacement the size cannot tell apart.
constexpr const char* kGatewayA = R"({"gateway":"10.0.0.1","dns_proxy_enabled":true})";
constexpr const char* kGatewayB = R"({"gateway":"10.0.0.2","dns_proxy_enabled":true})";

class ConfigFileCacheTest : public ::testing::Test {
 protected:
  void write(const std::string& content) { testing::writeFile(path, content); }
  fs::file_time_type modifiedAt() const { return fs::last_write_time(platform::toFsPath(path)); }
  void setModifiedAt(fs::file_time_type at) const { fs::last_write_time(platform::toFsPath(path), at); }
  // One hour is far beyond the cache's two-second margin, so the next read can be reused.
  void backdate() const { setModifiedAt(fs::file_time_type::clock::now() - 1h); }
  std::string gateway() { return cache.load(path)->Gateway; }

  // Must stay the first member: path is built from it, and members are initialised in order of
  // declaration.
  testing::TempDir dir;
  std::string path = dir.file("config.json");
  ConfigFileCache cache;
};

TEST_F(ConfigFileCacheTest, AnUnchangedOldFileIsNeitherReadNorDecodedAgain) {
  write(kGatewayA);
  backdate();
  EXPECT_EQ(gateway(), "10.0.0.1");
  EXPECT_TRUE(cache.load(path)->DNSProxyEnabled);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gateway(), "10.0.0.1");
  EXPECT_EQ(cache.reads(), 1u);
  EXPECT_EQ(cache.parses(), 1u);
  // Callers share one record.
  EXPECT_EQ(cache.load(path).get(), cache.load(path).get());
}

// Size and time are both the same here, so only the rule that a recent modification time is not
// final makes the cache read again.
TEST_F(ConfigFileCacheTest, AReplacementWithTheSameSizeAndTimeIsSeen) {
  write(kGatewayA);
  const fs::file_time_type first = modifiedAt();
  EXPECT_EQ(gateway(), "10.0.0.1");
  // Written within the same tick of the file system's clock.
  write(kGatewayB);
  setModifiedAt(first);
  EXPECT_EQ(gateway(), "10.0.0.2");
  EXPECT_EQ(cache.parses(), 2u);
  // A recent file is read again, but the same bytes are not decoded again.
  EXPECT_EQ(gateway(), "10.0.0.2");
  EXPECT_EQ(cache.parses(), 2u);
  // One read for the first document, one for its replacement and one for the comparison that found
  // equal bytes.
  EXPECT_EQ(cache.reads(), 3u);
  // Once its time lies well before a read, it is trusted without reading.
  backdate();
  EXPECT_EQ(gateway(), "10.0.0.2");
  EXPECT_EQ(gateway(), "10.0.0.2");
  // Backdating changed the time, which costs a fourth read; the load after it is served from
  // memory.
  EXPECT_EQ(cache.reads(), 4u);
  EXPECT_EQ(cache.parses(), 2u);
}

TEST_F(ConfigFileCacheTest, ACopyKeepingTheOldTimeAndSizeIsSeenAtTheNextRecheck) {
  // With an interval of zero no read counts as recent, so each load reads the file; the fixture's
  // cache keeps the usual 60 seconds.
  ConfigFileCache always{std::chrono::seconds(0)};
  write(kGatewayA);
  backdate();
  const fs::file_time_type old = modifiedAt();
  EXPECT_EQ(always.load(path)->Gateway, "10.0.0.1");
  EXPECT_EQ(cache.load(path)->Gateway, "10.0.0.1");
  write(kGatewayB);
  setModifiedAt(old);
  EXPECT_EQ(always.load(path)->Gateway, "10.0.0.2");
  EXPECT_EQ(always.parses(), 2u);
  // Within the interval the old record stands.
  EXPECT_EQ(cache.load(path)->Gateway, "10.0.0.1");
  EXPECT_EQ(cache.reads(), 1u);
}

TEST_F(ConfigFileCacheTest, ChangesOfTheFileTable) {
  const std::string defaultGateway = defaultConfig().Gateway;
  struct Step {
    const char* what;
    std::optional<std::string> content;  // none: the file is removed
    std::string gateway;
    // Whether a decode was attempted, not whether it succeeded: broken JSON counts as one, while a
    // missing or empty file returns the defaults before decoding.
    bool parsed;
  };
  const Step steps[] = {
      {"missing", std::nullopt, defaultGateway, false},
      {"written", kGatewayA, "10.0.0.1", true},
      {"another size", R"({"gateway":"10.0.0.33"})", "10.0.0.33", true},
      {"not JSON", R"({"gateway":)", defaultGateway, true},
      {"empty", "", defaultGateway, false},
      {"the first again", kGatewayA, "10.0.0.1", true},
      {"removed", std::nullopt, defaultGateway, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    std::error_code ec;
    if (s.content) {
      write(*s.content);
      backdate();
    } else {
      fs::remove(platform::toFsPath(path), ec);
    }
    // The counter runs on through the steps, so each step is measured as a difference.
    const std::uint64_t before = cache.parses();
    EXPECT_EQ(gateway(), s.gateway);
    EXPECT_EQ(cache.parses() - before, s.parsed ? 1u : 0u);
    // And again, unchanged: nothing decoded.
    EXPECT_EQ(gateway(), s.gateway);
    EXPECT_EQ(cache.parses() - before, s.parsed ? 1u : 0u);
  }
}

TEST_F(ConfigFileCacheTest, AnotherPathIsReadAfresh) {
  write(kGatewayA);
  backdate();
  EXPECT_EQ(gateway(), "10.0.0.1");
  const std::string other = dir.file("other.json");
  testing::writeFile(other, kGatewayB);
  // Size and time now equal those of the first file, which leaves the path as the only difference.
  fs::last_write_time(platform::toFsPath(other), modifiedAt());
  EXPECT_EQ(cache.load(other)->Gateway, "10.0.0.2");
  EXPECT_EQ(gateway(), "10.0.0.1");
  // The cache holds one path at a time, so going back to the first file decodes it again: A, B, A
  // makes three.
  EXPECT_EQ(cache.parses(), 3u);
}

}  // namespace
}  // namespace vk
