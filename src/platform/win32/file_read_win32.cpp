// Shared reading on Windows: CreateFileW with read, write and delete sharing, so a writer may
// replace or rotate the file while it is read.
#include <windows.h>

#include <algorithm>

#include "base/windows_service_codes.h"
#include "platform/file_read.h"
#include "platform/win32/wide.h"

namespace vk::platform {
namespace {

using win32::UniqueHandle;

class Win32ReadFile final : public ReadFile {
 public:
  Win32ReadFile(UniqueHandle file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}

  Result<std::uint64_t> size() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_.get(), &size)) return fail(win32::lastError().wrap("stat " + path_));
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  Status seek(std::uint64_t offset) override {
    LARGE_INTEGER at{};
    // The system takes a signed 64-bit position. A larger offset is cut to INT64_MAX, since the
    // plain cast would turn it negative. Seeking past the end succeeds, and a read there gives 0
    // bytes.
    at.QuadPart = static_cast<LONGLONG>(std::min<std::uint64_t>(offset, INT64_MAX));
    if (!SetFilePointerEx(file_.get(), at, nullptr, FILE_BEGIN)) return fail(win32::lastError().wrap("seek " + path_));
    return {};
  }

  // One call reads at most 1 GiB and may return less than the capacity, so callers loop; 0 for a
  // non-empty buffer means the end of the file.
  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file_.get(), buffer, chunk, &got, nullptr)) return fail(win32::lastError().wrap("read " + path_));
    return static_cast<std::size_t>(got);
  }

 private:
  UniqueHandle file_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<ReadFile>> openFileShared(const std::string& path) {
  auto wide = win32::toWide(path);
  if (!wide) return fail(wide.error().wrap("open " + path));
  UniqueHandle file(CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    // Taken before the text is built, as later system calls may overwrite the last error.
    const DWORD code = GetLastError();
    const std::string text = "open " + path + ": " + win32::systemMessage(code);
    // A missing file or folder carries errFileNotFound, so callers can tell it from other failures
    // without comparing text.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return fail(Error(text, errFileNotFound));
    // A folder cannot be opened as a file at all.
    const DWORD attributes = GetFileAttributesW(wide->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return fail("open " + path + ": not a regular file");
    }
    return fail(text);
  }
  // Names of devices and pipes can open without error; they are refused here, and the handle
  // closes on return.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return fail("open " + path + ": not a regular file");
  return std::make_unique<Win32ReadFile>(std::move(file), path);
}

}  // namespace vk::platform
