// UTF-8 <-> UTF-16 for the wide Win32 calls, and Windows error codes as vk errors.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace vk::platform::win32 {

// A wide call takes NUL-terminated text, so an embedded NUL would silently cut the text
// short; such a text fails instead.
inline const ErrorKind textHoldsNul{"invalid argument: text holds a NUL character"};

// Invalid UTF-8 becomes U+FFFD; a NUL character fails with textHoldsNul.
Result<std::wstring> toWide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string fromWide(std::wstring_view utf16);

// The system's text for an error code ("Access is denied."), English where installed.
std::string systemMessage(DWORD code);
// An Error holding systemMessage(code); ERROR_LOCK_VIOLATION carries the lockViolation identity.
Error systemError(DWORD code);
// systemError(GetLastError()).
Error lastError();

// Closes a handle once; null and INVALID_HANDLE_VALUE hold nothing.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace vk::platform::win32
