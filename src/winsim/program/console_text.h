// Text as a Windows console program prints it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vk::winsim {

// Characters (not bytes) of a UTF-8 text: the width a console gives it.
std::size_t consoleColumns(std::string_view utf8);

}  // namespace vk::winsim
