#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/environment.h"
#include "platform/files.h"

namespace vk::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  const std::string name = "vk-test-" + std::to_string(rd()) + "-" + std::to_string(counter.fetch_add(1));
  path_ = platform::joinPath(platform::tempDir(), name);
  fs::create_directories(platform::toFsPath(path_));
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(platform::toFsPath(path_), ignored);
}

std::string TempDir::file(const std::string& name) const { return platform::joinPath(path_, name); }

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

std::string readFile(const std::string& path) {
  std::ifstream in(platform::toFsPath(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(platform::toFsPath(path), std::ios::binary | std::ios::trunc);
  out << content;
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(platform::toFsPath(path), ec);
}

}  // namespace vk::testing
