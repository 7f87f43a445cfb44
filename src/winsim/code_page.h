// Text in the Windows code pages a console prints in, for the simulated machine: its stand-in
// programs write their output in the machine's code page and the posix runner reads it back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vk::winsim {

inline constexpr std::uint32_t kUTF8CodePage = 65001;

// Bytes in the code page as UTF-8. A byte the code page does not map becomes U+FFFD; a code
// page this machine does not know is read as UTF-8 with the same replacement.
std::string codePageToUTF8(std::string_view bytes, std::uint32_t codePage);
// UTF-8 in the code page; a character the code page lacks becomes "?", as Windows writes it.
std::string utf8ToCodePage(std::string_view utf8, std::uint32_t codePage);

}  // namespace vk::winsim
