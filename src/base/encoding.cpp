/*
 * Turns bytes into hex and base64 text and back. The encoders cannot reject input, while the
 * decoders return an error that names the offset of the first bad character, and no partial
 * output. Both base64 directions work on groups of 24 bits, three bytes against four symbols, and
 * the decoding table is derived from the encoding alphabet, so the two cannot drift apart.
 */
#include "base/encoding.h"

#include <algorithm>
#include <array>

#include "base/format.h"

namespace vk {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kNotBase64 = -1;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Inverts the alphabet at compile time. The table has an entry for each byte value, so looking up
// a symbol needs no range check.
constexpr std::array<int, 256> makeBase64Values() {
  std::array<int, 256> values{};
  values.fill(kNotBase64);
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
  return values;
}

constexpr std::array<int, 256> kBase64Values = makeBase64Values();

Error badBase64(std::size_t offset, std::string_view why) {
  return Error(vk::sformat("invalid base64 at offset %d: %s", offset, why));
}

}  // namespace

std::string hexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // char may be signed: without the cast, a byte from 0x80 up could shift to a negative index.
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0xF]);
  }
  return out;
}

std::string hexEncode(std::span<const std::uint8_t> bytes) {
  return hexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return fail(vk::sformat("invalid hex: odd length %d", text.size()));
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexValue(text[i]);
    const int lo = hexValue(text[i + 1]);
    // The high digit is reported first when both are bad.
    if (hi < 0 || lo < 0) return fail(vk::sformat("invalid hex: bad character at offset %d", hi < 0 ? i : i + 1));
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // A started group counts in full: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // n bytes need n + 1 symbols and "=" fills the rest. The single byte 0x4D makes the group
      // 0x4D0000, whose first two symbols are 19 and 16, so the text is "TQ==".
      out.push_back(k <= n ? kBase64Alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return out;
}

Result<std::string> base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  std::size_t inGroup = 0;  // symbols of the current quantum, padding included
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Line breaks may stand anywhere and do not count as symbols, but offsets in errors include
    // them.
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding fills the third and fourth places of the last quantum only.
      if (inGroup < 2) return fail(badBase64(i, "misplaced padding"));
      ++padding;
    } else {
      const int v = kBase64Values[static_cast<unsigned char>(c)];
      if (v == kNotBase64) return fail(badBase64(i, "bad character"));
      if (padding > 0) return fail(badBase64(i, "data after padding"));
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    // Padding counts as a place too, so a group is complete only with all four filled.
    if (++inGroup < 4) continue;
    const std::size_t bytes = 3 - padding;
    // Padding added no bits, so the shift moves the data to the top of the 24: "TQ==" holds 19 *
    // 64 + 16 = 1232, and 12 bits further up that is 0x4D0000, of which one byte is taken.
    group <<= 6 * padding;
    for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<char>((group >> (16 - 8 * k)) & 0xFF));
    if (padding > 0) {
      // A padded group must be the last, so only line breaks may follow it.
      for (std::size_t j = i + 1; j < text.size(); ++j) {
        if (text[j] != '\r' && text[j] != '\n') return fail(badBase64(j, "data after padding"));
      }
      return out;
    }
    group = 0;
    inGroup = 0;
  }
  // A group left open is refused, so "TQ" without its padding is an error.
  if (inGroup != 0) return fail(badBase64(text.size(), "missing padding"));
  return out;
}

}  // namespace vk
