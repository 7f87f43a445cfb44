// GUID texts as Windows writes them ("{6B29FC40-CA47-1067-B31D-00DD010662DA}"), compared in
// one form whatever the case and the braces.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vk {

// The lower-case form without braces of a GUID written with both braces or none, in any case;
// nothing for any other text (surrounding blanks included), so the result is safe to embed.
std::optional<std::string> canonicalGUID(std::string_view text);

}  // namespace vk
