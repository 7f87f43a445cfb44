/*
 * Gives tests throwaway folders, guards for environment variables and small file helpers. Both
 * classes work by scope: the constructor makes the change and the destructor undoes it, so nested
 * guards on one variable must end in reverse order.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "platform/environment.h"
#include "platform/file_read.h"
#include "platform/files.h"

namespace vk::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  // The random number keeps test processes that run at once apart; the counter keeps the folders
  // of one process apart even if the device repeats a value.
  const std::string name = "vk-test-" + std::to_string(rd()) + "-" + std::to_string(counter.fetch_add(1));
  path_ = platform::joinPath(platform::tempDir(), name);
  fs::create_directories(platform::toFsPath(path_));
}

TempDir::~TempDir() {
  std::error_code ignored;
  // With an error code, a failed removal is not thrown out of the destructor; the folder then
  // stays behind.
  fs::remove_all(platform::toFsPath(path_), ignored);
}

std::string TempDir::file(const std::string& name) const { return platform::joinPath(path_, name); }

// The old value is read in the initializer list, before the body changes the variable.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(platform::getEnv(name_)) {
  if (value) {
    EXPECT_TRUE(platform::setEnv(name_, *value).has_value());
  } else {
    EXPECT_TRUE(platform::unsetEnv(name_).has_value());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    (void)platform::setEnv(name_, *previous_);
  } else {
    (void)platform::unsetEnv(name_);
  }
}

// An unreadable file gives the same empty string as an empty one; fileExists tells a missing file
// apart.
std::string readFile(const std::string& path) {
  // Shared as the project's readers are, so that a test reading meanwhile never holds up a
  // writer's replace on Windows.
  return platform::readFileShared(path, std::numeric_limits<std::uint64_t>::max()).value_or("");
}

void writeFile(const std::string& path, const std::string& content) {
  // Its folder too: asking for a path makes no machine-wide folder.
  std::error_code ignored;
  fs::create_directories(platform::toFsPath(path).parent_path(), ignored);
  std::ofstream out(platform::toFsPath(path), std::ios::binary | std::ios::trunc);
  out << content;
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(platform::toFsPath(path), ec);
}

}  // namespace vk::testing
