#include "core/atomic_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/environment.h"
#include "platform/file_read.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using testing::readFile;

std::vector<std::string> folderEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(platform::toFsPath(dir))) {
    names.push_back(platform::fromFsPath(e.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteAtomicSettings, CreatesFoldersReplacesAndLeavesNoTemporary) {
  testing::TempDir dir;
  const std::string target = platform::joinPath(dir.file("nested"), "config.json");
  ASSERT_TRUE(writeAtomicSettings(target, "{\"a\": 1}"));
  EXPECT_EQ(readFile(target), "{\"a\": 1}");
  ASSERT_TRUE(writeAtomicSettings(target, "{}"));
  EXPECT_EQ(readFile(target), "{}");
  EXPECT_EQ(folderEntries(dir.file("nested")), std::vector<std::string>{"config.json"});
}

TEST(WriteAtomicSettings, FailedReplaceKeepsTargetAndRemovesTemporary) {
  testing::TempDir dir;
  // A folder where the file should be: the replace fails after the temporary was written.
  const std::string target = dir.file("config.json");
  std::filesystem::create_directories(platform::toFsPath(platform::joinPath(target, "inner")));
  EXPECT_FALSE(writeAtomicSettings(target, "new"));
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"config.json"});
}

// The service saves the configuration while the GUI or a status request is reading it: the
// save waits for a reader briefly rather than failing at once.
TEST(WriteAtomicSettings, SavesWhileAReaderHoldsTheFileOpen) {
  testing::TempDir dir;
  const std::string target = dir.file("config.json");
  ASSERT_TRUE(writeAtomicSettings(target, "{\"old\": true}"));
  auto reader = platform::openFileShared(target);
  ASSERT_TRUE(reader) << reader.error().message();
  std::thread letGo([&reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(platform::readAtMost(**reader, 100).value_or(""), "{\"old\": true}");
    reader->reset();
  });
  const Status saved = writeAtomicSettings(target, "{\"new\": true}");
  letGo.join();
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(readFile(target), "{\"new\": true}");
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"config.json"});
}

// The reader opens the file as the programs' own readers do (every share mode) and, like them,
// not without a pause: where Windows refuses to rename over an open file, the writer's retry
// needs a moment when nobody holds it. Whatever the reader reads is one whole version.
TEST(WriteAtomicSettings, ReaderNeverSeesAPartialFile) {
  testing::TempDir dir;
  const std::string target = dir.file("settings.json");
  const std::string small(10, 's'), large(1 << 20, 'L');
  ASSERT_TRUE(writeAtomicSettings(target, small));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      auto seen = platform::readFileShared(target, 2 << 20);
      if (!seen) continue;  // refused for a moment on Windows while the name changes hands
      EXPECT_TRUE(*seen == small || *seen == large) << "partial read of " << seen->size() << " bytes";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 40; ++i) {
    const Status saved = writeAtomicSettings(target, i % 2 ? small : large);
    EXPECT_TRUE(saved) << "write " << i << ": " << saved.error().message();
  }
  done = true;
  reader.join();
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace vk
