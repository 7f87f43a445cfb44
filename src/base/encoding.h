// Hexadecimal and standard base64 (RFC 4648 with padding) text forms of bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vk {

// Lower-case digits, two per byte.
std::string hexEncode(std::string_view bytes);
std::string hexEncode(std::span<const std::uint8_t> bytes);
// Either case; refuses an odd length and any other character.
Result<std::string> hexDecode(std::string_view text);

std::string base64Encode(std::string_view bytes);
// The standard alphabet with "=" padding to a multiple of four. Line breaks (CR, LF) are
// skipped, as Go's decoder does; any other character outside the alphabet, missing or
// misplaced padding, and data after the padding are refused.
Result<std::string> base64Decode(std::string_view text);

}  // namespace vk
