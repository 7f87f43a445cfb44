// Protection of small secrets for the current Windows user: only the same user on the same
// machine can open them again. CryptProtectData on Windows; on posix an AES-256-GCM key of the
// simulated user kept in the simulated machine.
//
// The description is bound to the protected bytes: a changed byte anywhere (description, nonce,
// cipher text, tag) makes the unprotection fail, as does another user or a replaced user key.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vk::platform {

// The protected bytes (binary; callers encode them for storage).
Result<std::string> protectForCurrentUser(std::string_view plain, std::string_view description);

// The plain bytes of a protect result.
Result<std::string> unprotectForCurrentUser(std::string_view protectedBytes);

}  // namespace vk::platform
