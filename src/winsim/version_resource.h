// Version resources of files on the simulated machine. A file carries one when its bytes hold
// a VS_VERSIONINFO block (its UTF-16 key "VS_VERSION_INFO" and the fixed file information
// after it), as an executable's resource section does; a fixture needs nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vk::winsim {

inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// The four 16-bit parts of a file version, most significant first (4, 25, 0, 9658).
using FileVersionParts = std::array<std::uint16_t, 4>;

// A VS_VERSIONINFO block with this file version (and product version), marked as a network
// driver.
std::string makeVersionInfoBlock(const FileVersionParts& version);

// A small stand-in for a driver file: a header, the version block, and some padding.
std::string makeDriverFileBytes(const FileVersionParts& version);

// The fixed file information of the first VS_VERSIONINFO block in the bytes, as
// VerQueryValue(…, "\\") hands it out (wValueLength bytes, cut at the end of the data).
Result<std::string> findFixedFileInfo(std::string_view bytes);

}  // namespace vk::winsim
