/*
 * Encrypts and decrypts small secrets with DPAPI under the current user's key, so another account
 * normally cannot decrypt them. Both directions wrap the input without copying, let DPAPI allocate
 * the output, and return a copy of it.
 */
#include <windows.h>
// dpapi.h needs the Windows types first.
#include <dpapi.h>

#include "platform/user_secret.h"
#include "platform/win32/wide.h"

namespace vk::platform {
namespace {

Error callFailed(const char* call) { return win32::lastError().wrap(call); }

// DPAPI allocates the output with LocalAlloc, so it is released here with LocalFree, after bytes()
// has copied it.
class LocalBlob {
 public:
  DATA_BLOB blob{0, nullptr};
  ~LocalBlob() {
    if (blob.pbData != nullptr) LocalFree(blob.pbData);
  }
  std::string bytes() const { return std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData); }
};

// Borrows the caller's bytes; the cast only satisfies the struct, as DPAPI does not write to its
// input.
DATA_BLOB input(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

Result<std::string> protectForCurrentUser(std::string_view plain, std::string_view description) {
  auto wideDescription = win32::toWide(description);
  if (!wideDescription) return fail(wideDescription.error());
  DATA_BLOB in = input(plain);
  LocalBlob out;
  if (!CryptProtectData(&in, wideDescription->c_str(), nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out.blob)) {
    return fail(callFailed("CryptProtectData"));
  }
  return out.bytes();
}

Result<std::string> unprotectForCurrentUser(std::string_view protectedBytes) {
  DATA_BLOB in = input(protectedBytes);
  LocalBlob out;
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
    return fail(callFailed("CryptUnprotectData"));
  }
  return out.bytes();
}

}  // namespace vk::platform
