// Helpers for the Windows-only tests.
#pragma once

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/win32/wide.h"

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

// The old way of the C library: a stream without delete sharing, which a test may hold open.
inline void put(const std::string& path, const std::string& content) {
  std::ofstream out(toFsPath(path), std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string get(const std::string& path) {
  std::ifstream in(toFsPath(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool exists(const std::string& path) {
  auto wide = toWide(path);
  return wide && GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Wine keeps no owners or access lists of files: the calls succeed and change nothing.
inline bool runningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace vk::platform::win32::testing
