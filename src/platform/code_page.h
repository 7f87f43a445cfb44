// Text that outside programs print in a Windows code page, as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vk::platform {

inline constexpr std::uint32_t kUTF8CodePage = 65001;

// Bytes in the code page as UTF-8 (Windows: MultiByteToWideChar). A byte the code page does
// not map becomes a replacement character (Windows: the code page's own, else U+FFFD); a code
// page the system does not know is read as UTF-8 with U+FFFD for bad bytes. The result is
// always valid UTF-8.
std::string codePageToUTF8(std::string_view bytes, std::uint32_t codePage);

}  // namespace vk::platform
