// Times as the status views show them: the local time of an RFC 3339 text.
#pragma once

#include <string>
#include <string_view>

namespace vk {

// "15.12.2026 18:30:05" in local time for an RFC 3339 text (with or without a fraction);
// "время неизвестно" for a blank text; any other text trimmed and unchanged.
std::string formatSystemStatusTime(std::string_view text);

}  // namespace vk
