// The installation secret as it is kept in the rules state: protected for the current Windows
// user and written in standard base64.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vk {

// The empty secret stays empty.
Result<std::string> protectDomainSecret(std::string_view secret);
// The text is trimmed first; empty bytes give the empty secret; text that is not base64 fails.
Result<std::string> unprotectDomainSecret(std::string_view text);

}  // namespace vk
