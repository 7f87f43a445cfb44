/*
 * Turns an RGB image into the bytes of a PNG held in memory. encodePNG checks the size, puts a
 * filter byte before each row, compresses the rows with zlibDeflate and wraps the parts in chunks,
 * each with its checksum. The compressor finds repeats through hash chains and writes one block of
 * fixed Huffman codes through BitWriter, which appends to the caller's string. Whole bytes may
 * therefore follow in that string only after flush.
 */
#include "guiviews/framework/png_writer.h"

#include <algorithm>
#include <array>

namespace vk {
namespace {

// Entry n is the remainder of byte n after eight shifts, computed at compile time. For n = 128 the
// low bit is clear for seven shifts, which leave 1, and the eighth gives 0xEDB88320.
constexpr std::array<std::uint32_t, 256> kCRCTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

// Deflate's bit order: values from the least significant bit, Huffman codes from the most.
class BitWriter {
 public:
  explicit BitWriter(std::string& out) : out_(out) {}
  // value must have no bits above count, or they would run into the next field. Fewer than 8 bits
  // wait between calls. The block header shows the order: put(1, 1) and put(1, 2) leave the bits
  // 011.
  void put(std::uint32_t value, int count) {
    bits_ |= static_cast<std::uint64_t>(value) << count_;
    count_ += count;
    while (count_ >= 8) {
      out_.push_back(static_cast<char>(bits_ & 0xFF));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  // Reverses the code, because put sends the lowest bit first: code 00011 of length 5 is passed on
  // as 11000.
  void putCode(std::uint32_t code, int length) {
    std::uint32_t reversed = 0;
    for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
    put(reversed, length);
  }
  // Fills the last byte with zero bits. Anything put afterwards would start in a new byte, so this
  // belongs at the end of the stream.
  void flush() {
    if (count_ > 0) out_.push_back(static_cast<char>(bits_ & 0xFF));
    bits_ = 0;
    count_ = 0;
  }

 private:
  std::string& out_;
  std::uint64_t bits_ = 0;
  int count_ = 0;
};

// The fixed literal/length code.
void putSymbol(BitWriter& w, int symbol) {
  // Four ranges with their own code lengths: 65 becomes 0x71 in 8 bits, 200 becomes 0x1C8 in 9,
  // and 256 becomes seven zero bits.
  const auto s = static_cast<std::uint32_t>(symbol);
  if (s < 144) {
    w.putCode(0x30 + s, 8);
  } else if (s < 256) {
    w.putCode(0x190 + s - 144, 9);
  } else if (s < 280) {
    w.putCode(s - 256, 7);
  } else {
    w.putCode(0xC0 + s - 280, 8);
  }
}

// Shares its index with kLengthExtra. Length 258 gets the last code and no extra bits, although
// 227 plus five extra bits would reach it too.
constexpr std::array<int, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The last code whose base is at most value.
template <std::size_t N>
std::size_t codeFor(const std::array<int, N>& bases, int value) {
  // The bases must ascend, and value must not be below the first one, or the subtraction wraps
  // around. Length 12 lies between 11 and 13 and gives index 8.
  return static_cast<std::size_t>(std::upper_bound(bases.begin(), bases.end(), value) - bases.begin()) - 1;
}

// Length 12 at distance 6 is written as symbol 265 with extra bit 1 (12 - 11), then distance code
// 4 with extra bit 1 (6 - 5). The order of the four parts is fixed by the format.
void putMatch(BitWriter& w, int length, int distance) {
  const std::size_t l = codeFor(kLengthBase, length);
  putSymbol(w, 257 + static_cast<int>(l));
  w.put(static_cast<std::uint32_t>(length - kLengthBase[l]), kLengthExtra[l]);
  const std::size_t d = codeFor(kDistanceBase, distance);
  w.putCode(static_cast<std::uint32_t>(d), 5);
  w.put(static_cast<std::uint32_t>(distance - kDistanceBase[d]), kDistanceExtra[d]);
}

void putBigEndian(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void putChunk(std::string& out, std::string_view type, std::string_view data) {
  putBigEndian(out, static_cast<std::uint32_t>(data.size()));
  // Taken after the length is written: the checksum covers type and data but not the length, which
  // itself counts the data alone.
  const std::size_t start = out.size();
  out.append(type);
  out.append(data);
  putBigEndian(out, crc32(std::string_view(out).substr(start)));
}

}  // namespace

// The complement on entry undoes the one on exit, so passing an earlier result as crc continues it
// over further bytes.
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc) {
  crc = ~crc;
  for (const char ch : bytes) crc = kCRCTable[(crc ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t adler32(std::string_view bytes) {
  constexpr std::uint32_t kMod = 65521;
  std::uint32_t a = 1, b = 0;
  // 5552 bytes are the most that can be summed before b could overflow.
  for (std::size_t at = 0; at < bytes.size(); at += 5552) {
    for (const char ch : bytes.substr(at, 5552)) {
      // The cast keeps bytes above 127 from being added as negative numbers where char is signed.
      a += static_cast<std::uint8_t>(ch);
      b += a;
    }
    a %= kMod;
    b %= kMod;
  }
  return (b << 16) | a;
}

std::string zlibDeflate(std::string_view data) {
  constexpr std::size_t kWindow = 32768;
  constexpr std::size_t kMinMatch = 3, kMaxMatch = 258, kGoodMatch = 128;
  constexpr int kChain = 32, kHashBits = 15;
  // CM 8 with a 32 KiB window, no dictionary; the check bits make the pair a multiple of 31.
  std::string out = {'\x78', '\x01'};
  BitWriter w(out);
  w.put(1, 1);  // the final block
  w.put(1, 2);  // fixed codes

  const std::size_t n = data.size();
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
  auto hashAt = [&](std::size_t i) {
    const std::uint32_t v = (std::uint32_t{byte(i)} << 16) | (std::uint32_t{byte(i + 1)} << 8) | byte(i + 2);
    return (v * 2654435761u) >> (32 - kHashBits);
  };
  // The newest position of each hash, and for each position the one before it with its hash.
  std::vector<std::int64_t> head(std::size_t{1} << kHashBits, -1), previous(kWindow, -1);
  // The old head is saved before it is replaced, which links the chain. Positions without three
  // bytes left are skipped because hashAt reads i + 2.
  auto insert = [&](std::size_t i) {
    if (i + kMinMatch > n) return;
    const std::uint32_t h = hashAt(i);
    previous[i % kWindow] = head[h];
    head[h] = static_cast<std::int64_t>(i);
  };

  std::size_t i = 0;
  while (i < n) {
    std::size_t bestLength = 0, bestDistance = 0;
    if (i + kMinMatch <= n) {
      const std::size_t most = std::min(kMaxMatch, n - i);
      std::int64_t candidate = head[hashAt(i)];
      // Every candidate is compared byte for byte, so a slot overwritten by a newer position
      // costs a comparison, never a wrong match.
      for (int step = 0; step < kChain && candidate >= 0; ++step) {
        const auto at = static_cast<std::size_t>(candidate);
        if (at >= i || i - at > kWindow) break;
        // A match may run on into the bytes it is producing: "aaaaaa" becomes one literal and a
        // match of length 5 at distance 1.
        std::size_t length = 0;
        while (length < most && data[at + length] == data[i + length]) ++length;
        if (length > bestLength) {
          bestLength = length;
          bestDistance = i - at;
          if (length >= std::min(most, kGoodMatch)) break;
        }
        candidate = previous[at % kWindow];
      }
    }
    if (bestLength >= kMinMatch) {
      putMatch(w, static_cast<int>(bestLength), static_cast<int>(bestDistance));
      // Positions inside the match are entered too, so later repeats can start there. This follows
      // the search, so a position never finds itself.
      for (std::size_t k = 0; k < bestLength; ++k) insert(i + k);
      i += bestLength;
    } else {
      putSymbol(w, byte(i));
      insert(i);
      ++i;
    }
  }
  // Written for empty input as well, which gives a valid block with no literals.
  putSymbol(w, 256);  // end of block
  w.flush();
  putBigEndian(out, adler32(data));
  return out;
}

Result<std::string> encodePNG(const RGBImage& image) {
  if (image.width <= 0 || image.height <= 0 || image.width > kMaxPNGSide || image.height > kMaxPNGSide) {
    return fail("PNG: the image's size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                " is out of range");
  }
  const auto rowBytes = static_cast<std::size_t>(image.width) * 3;
  // The row loop reads rowBytes per row without further checks, so the size has to match exactly.
  // A 2 x 2 image needs 12 bytes and gives 14 in raw.
  if (image.rgb.size() != rowBytes * static_cast<std::size_t>(image.height)) {
    return fail("PNG: the pixels do not fill the image");
  }
  // Each row behind its filter byte, 0: unfiltered.
  std::string raw;
  raw.reserve((rowBytes + 1) * static_cast<std::size_t>(image.height));
  const auto* pixels = reinterpret_cast<const char*>(image.rgb.data());
  for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
    raw.push_back('\0');
    raw.append(pixels + y * rowBytes, rowBytes);
  }

  std::string header;
  putBigEndian(header, static_cast<std::uint32_t>(image.width));
  putBigEndian(header, static_cast<std::uint32_t>(image.height));
  // Built from a list because a string literal would end at its first zero byte.
  header += std::string{'\x08', '\x02', '\0', '\0', '\0'};  // 8 bits, RGB, deflate, adaptive filters, no interlace

  std::string png = "\x89PNG\r\n\x1a\n";
  putChunk(png, "IHDR", header);
  putChunk(png, "IDAT", zlibDeflate(raw));
  putChunk(png, "IEND", {});
  return png;
}

}  // namespace vk
