// Reads back the PNG files the window's pictures are written as, so tests can check them: the
// chunks with their CRCs, the header, and a zlib stream of stored or fixed-code deflate blocks
// with its Adler-32, rows unfiltered. Anything else is an error, never a guess. The checksums
// are the writer's own (guiviews/png_writer.h), checked against known values in its test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "guiviews/framework/png_writer.h"

namespace vk::testing {

// Turns the bytes of a PNG file back into plain RGB values. decodePNG walks the chunks, checks
// each CRC, joins the IDAT data and passes it to inflateZlib, which draws bits through BitReader
// and symbols through fixedSymbol. The size from the header caps the inflated data and must then
// match it exactly. What remains is width * height * 3 bytes in rgb, top row first, without the
// filter byte that leads each row in the file.
struct DecodedPNG {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

namespace png_detail {

// The caller makes sure that at + 4 lies within s, since nothing is checked here. The cast to an
// unsigned byte keeps values from 0x80 up from spreading their sign into the higher bits.
inline std::uint32_t bigEndian(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
  return v;
}

// Deflate fills each byte from its lowest bit, so at_ counts bits over the whole of data_: at_ / 8
// is the byte and at_ % 8 the bit in it.
class BitReader {
 public:
  explicit BitReader(std::string_view data) : data_(data) {}
  // The first bit read becomes the lowest of value. With the byte 0x03, bits(1) gives 1 and
  // bits(2) then gives 1: a final block with fixed codes. A count of 0 gives 0 and succeeds, which
  // the length and distance codes without extra bits rely on.
  bool bits(int count, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_ / 8 >= data_.size()) return false;
      value |= ((static_cast<std::uint8_t>(data_[at_ / 8]) >> (at_ % 8)) & 1u) << i;
      ++at_;
    }
    return true;
  }
  // A Huffman code's bits come most significant first.
  bool codeBit(std::uint32_t& code) {
    std::uint32_t b = 0;
    if (!bits(1, b)) return false;
    code = (code << 1) | b;
    return true;
  }
  // Bit 3 moves on to 8, while 8 stays at 8.
  void alignToByte() { at_ = (at_ + 7) / 8 * 8; }
  std::size_t bytePosition() const { return at_ / 8; }
  // Does not check the end: the stored block tests its length before it skips.
  void skipBytes(std::size_t n) { at_ += n * 8; }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

// Reads one literal or length code of the fixed table, 7 to 9 bits long. The shorter lengths are
// tried first, as no short code begins a longer one. For 'A' the first 7 bits are 0x38, above
// 0x17, so an eighth makes 0x71, and 0x71 - 0x30 = 65. Every bit pattern falls in one of the
// ranges, so false means that the data ran out.
inline bool fixedSymbol(BitReader& r, std::uint32_t& symbol) {
  std::uint32_t code = 0;
  for (int i = 0; i < 7; ++i) {
    if (!r.codeBit(code)) return false;
  }
  if (code <= 0x17) return symbol = 256 + code, true;
  if (!r.codeBit(code)) return false;
  if (code >= 0x30 && code <= 0xBF) return symbol = code - 0x30, true;
  if (code >= 0xC0 && code <= 0xC7) return symbol = 280 + code - 0xC0, true;
  if (!r.codeBit(code)) return false;
  if (code >= 0x190 && code <= 0x1FF) return symbol = 144 + code - 0x190, true;
  return false;
}

}  // namespace png_detail

// The data of a zlib stream, at most maxSize bytes of it.
inline Result<std::string> inflateZlib(std::string_view stream, std::size_t maxSize) {
  using namespace png_detail;
  // Indexed by symbol - 257, together with lengthExtra. Symbol 266 is index 9: base 13 and one
  // extra bit, so a length of 13 or 14.
  static constexpr std::uint32_t lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static constexpr int lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static constexpr std::uint32_t distanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static constexpr int distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  // Two header bytes and four of Adler-32 are the least there can be; this also keeps the size() -
  // 6 below from wrapping.
  if (stream.size() < 6) return fail("zlib: too short");
  const auto cmf = static_cast<std::uint8_t>(stream[0]), flg = static_cast<std::uint8_t>(stream[1]);
  // Wants deflate, a window of at most 32 KiB, a header that divides by 31 and no preset
  // dictionary. 0x78 0x01 passes: 0x7801 is 30721, or 31 * 991.
  if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) {
    return fail("zlib: bad header");
  }
  BitReader r(stream.substr(2, stream.size() - 6));
  std::string out;
  for (std::uint32_t final = 0; final == 0;) {
    std::uint32_t type = 0;
    if (!r.bits(1, final) || !r.bits(2, type)) return fail("zlib: cut off");
    if (type == 0) {
      // A stored block's length starts on a byte boundary, so the rest of the byte with the block
      // header is dropped.
      r.alignToByte();
      const std::string_view body = stream.substr(2, stream.size() - 6);
      const std::size_t at = r.bytePosition();
      if (at + 4 > body.size()) return fail("zlib: cut off");
      const auto len = static_cast<std::uint32_t>(static_cast<std::uint8_t>(body[at]) |
                                                  (static_cast<std::uint8_t>(body[at + 1]) << 8));
      const auto nlen = static_cast<std::uint32_t>(static_cast<std::uint8_t>(body[at + 2]) |
                                                   (static_cast<std::uint8_t>(body[at + 3]) << 8));
      // The second field is the complement of the first: length 5 needs 0xFFFA.
      if ((len ^ 0xFFFF) != nlen) return fail("zlib: stored length check failed");
      if (at + 4 + len > body.size()) return fail("zlib: cut off");
      if (out.size() + len > maxSize) return fail("zlib: larger than expected");
      out.append(body.substr(at + 4, len));
      r.skipBytes(4 + len);
    } else if (type == 1) {
      for (;;) {
        std::uint32_t symbol = 0;
        if (!fixedSymbol(r, symbol)) return fail("zlib: bad code");
        if (symbol == 256) break;
        if (symbol < 256) {
          if (out.size() >= maxSize) return fail("zlib: larger than expected");
          out.push_back(static_cast<char>(symbol));
          continue;
        }
        // The fixed table can also yield 286 and 287, which would index past the 29 lengths.
        if (symbol > 285) return fail("zlib: bad length code");
        std::uint32_t extra = 0, distanceCode = 0, distanceExtraBits = 0;
        if (!r.bits(lengthExtra[symbol - 257], extra)) return fail("zlib: cut off");
        const std::uint32_t length = lengthBase[symbol - 257] + extra;
        // The distance code is five plain bits, highest first, but its extra bits come lowest
        // first, hence codeBit here and bits below.
        for (int i = 0; i < 5; ++i) {
          if (!r.codeBit(distanceCode)) return fail("zlib: cut off");
        }
        if (distanceCode > 29) return fail("zlib: bad distance code");
        if (!r.bits(distanceExtra[distanceCode], distanceExtraBits)) return fail("zlib: cut off");
        const std::uint32_t distance = distanceBase[distanceCode] + distanceExtraBits;
        // Must come before the copy, where out.size() - distance would otherwise wrap.
        if (distance > out.size() || distance > 32768) return fail("zlib: distance before the start");
        if (out.size() + length > maxSize) return fail("zlib: larger than expected");
        // The source moves along with the growing output, so a copy may overlap itself: distance 1
        // and length 5 repeat the last byte five times.
        for (std::uint32_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
      }
    } else {
      return fail("zlib: block type " + std::to_string(type) + " is not read here");
    }
  }
  // The checksum covers the inflated bytes, not the compressed ones.
  if (bigEndian(stream, stream.size() - 4) != adler32(out)) return fail("zlib: Adler-32 mismatch");
  return out;
}

inline Result<DecodedPNG> decodePNG(std::string_view file) {
  using png_detail::bigEndian;
  if (file.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return fail("PNG: no signature");
  DecodedPNG image;
  std::string compressed;
  bool ended = false;
  for (std::size_t at = 8; !ended;) {
    // A chunk has 12 bytes around its data: length, type and CRC, four each. A file without IEND
    // ends up here too.
    if (at + 12 > file.size()) return fail("PNG: cut off");
    const std::uint32_t length = bigEndian(file, at);
    // Subtracting from the file size, which the check above makes possible, avoids a sum that
    // could overflow.
    if (length > file.size() - at - 12) return fail("PNG: chunk beyond the end");
    const std::string_view type = file.substr(at + 4, 4), data = file.substr(at + 8, length);
    // The CRC covers the type and the data but not the length field.
    if (bigEndian(file, at + 8 + length) != crc32(file.substr(at + 4, 4 + length))) {
      return fail("PNG: CRC mismatch in " + std::string(type));
    }
    if (at == 8) {
      if (type != "IHDR" || length != 13) return fail("PNG: IHDR is not first");
      image.width = static_cast<int>(bigEndian(data, 0));
      image.height = static_cast<int>(bigEndian(data, 4));
      // The explicit 5 keeps the zero bytes, at which a plain literal would end.
      if (data.substr(8) != std::string_view("\x08\x02\0\0\0", 5)) return fail("PNG: not 8-bit RGB as written here");
      // A side of 2^31 or more turns negative in the cast and is refused here, before any size is
      // computed from it.
      if (image.width <= 0 || image.height <= 0 || image.width > kMaxPNGSide || image.height > kMaxPNGSide) {
        return fail("PNG: size out of range");
      }
    } else if (type == "IDAT") {
      // The IDAT chunks are pieces of one zlib stream and may split it anywhere, so inflating
      // waits until all are joined.
      compressed.append(data);
    } else if (type == "IEND") {
      ended = true;
      if (at + 12 != file.size()) return fail("PNG: bytes after IEND");
    }
    at += 12 + length;
  }
  const auto rowBytes = static_cast<std::size_t>(image.width) * 3;
  // Each row has one filter byte before its pixels: 2 by 3 pixels make (6 + 1) * 3 = 21 bytes.
  const std::size_t rawSize = (rowBytes + 1) * static_cast<std::size_t>(image.height);
  auto raw = inflateZlib(compressed, rawSize);
  if (!raw) return fail(raw.error());
  // inflateZlib has already refused more than rawSize; this catches less, which the row loop would
  // read past.
  if (raw->size() != rawSize) return fail("PNG: the rows do not fill the image");
  image.rgb.reserve(rowBytes * static_cast<std::size_t>(image.height));
  for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
    const std::size_t row = y * (rowBytes + 1);
    if ((*raw)[row] != 0) return fail("PNG: row filter " + std::to_string(int((*raw)[row])) + " is not read here");
    image.rgb.insert(image.rgb.end(), raw->begin() + static_cast<std::ptrdiff_t>(row + 1),
                     raw->begin() + static_cast<std::ptrdiff_t>(row + 1 + rowBytes));
  }
  return image;
}

}  // namespace vk::testing
