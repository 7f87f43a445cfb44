// A small PNG writer for the window's pictures, with no library behind it: 8-bit RGB, no
// interlace, each row unfiltered, the whole image one zlib stream of fixed-code deflate with a
// greedy match search. A window's picture is mostly flat areas and repeated rows, which that
// search finds, so the files stay small without a full deflate.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vk {

struct RGBImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes, rows top to bottom
};

// The PNG file's bytes. Fails for an empty image, a side above kMaxPNGSide, or pixels that do
// not fill width x height.
inline constexpr int kMaxPNGSide = 16384;
Result<std::string> encodePNG(const RGBImage& image);

// The zlib stream (RFC 1950) of data: one final deflate block with the fixed codes.
std::string zlibDeflate(std::string_view data);

// CRC-32 as PNG chunks and zip files use it (reflected 0xEDB88320); crc continues an earlier
// result over more bytes.
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc = 0);
// Adler-32 as zlib streams end with it.
std::uint32_t adler32(std::string_view bytes);

}  // namespace vk
