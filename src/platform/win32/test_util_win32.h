// Helpers for the Windows-only tests.
#pragma once

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/environment.h"
#include "platform/files.h"

namespace vk::platform::win32::testing {

// A fresh folder under the temporary folder, removed with everything in it afterwards.
class TestFolder {
 public:
  TestFolder() {
    static std::atomic<int> counter{0};
    path_ = joinPath(tempDir(), "vk-win32-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                    std::to_string(counter.fetch_add(1)));
    std::filesystem::create_directories(toFsPath(path_));
  }
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(toFsPath(path_), ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return joinPath(path_, name); }

 private:
  std::string path_;
};

}  // namespace vk::platform::win32::testing
