/*
 * Converts address texts to bytes and back, and tells public IPv4 addresses from special ones. The
 * parsers read from left to right and give nothing as soon as the notation is broken. The IPv6
 * parser hands a dotted tail to the IPv4 one. The public-address check accepts either notation, so
 * a mapped address is judged by the IPv4 address inside it.
 */
#include "base/ip_address.h"

#include <charconv>
#include <vector>

namespace vk {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<IPv4Bytes> parseIPv4(std::string_view text) {
  IPv4Bytes out{};
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const std::size_t start = pos;
    unsigned value = 0;
    // Reading at most three digits keeps value at 999 or less. A fourth digit stays unread and
    // then fails as a missing dot or as trailing text.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    const std::size_t digits = pos - start;
    // A lone "0" passes, while "01" is refused for its leading zero.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    out[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return out;
}

std::optional<IPv6Bytes> parseIPv6(std::string_view text) {
  IPv6Bytes out{};
  // Groups before "::" go to head and those after it to tail; without "::" they all go to head.
  std::vector<std::uint16_t> head, tail;
  bool compressed = false;
  std::size_t pos = 0;
  if (text.starts_with("::")) {
    compressed = true;
    pos = 2;
  } else if (text.starts_with(":")) {
    return std::nullopt;
  }
  std::optional<IPv4Bytes> v4tail;
  while (pos < text.size()) {
    std::vector<std::uint16_t>& groups = compressed ? tail : head;
    // A dotted IPv4 tail ends the address.
    const std::size_t nextColon = text.find(':', pos);
    const std::string_view piece = text.substr(pos, nextColon == std::string_view::npos ? text.npos : nextColon - pos);
    if (nextColon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      v4tail = parseIPv4(piece);
      if (!v4tail) return std::nullopt;
      pos = text.size();
      break;
    }
    // An empty piece means a colon where a group should start, as in ":::1".
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : piece) {
      const int d = hexDigit(c);
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(d);
    }
    groups.push_back(static_cast<std::uint16_t>(value));
    pos += piece.size();
    if (pos == text.size()) break;
    ++pos;  // the colon
    // A second colon right after a group is the "::" mark, which may occur once.
    if (pos < text.size() && text[pos] == ':') {
      if (compressed) return std::nullopt;
      compressed = true;
      ++pos;
    } else if (pos == text.size()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  const std::size_t groupCount = head.size() + tail.size() + (v4tail ? 2 : 0);
  // "::" has to stand for at least one zero group, so at most seven may be written out beside it.
  if (compressed ? groupCount > 7 : groupCount != 8) return std::nullopt;
  std::size_t i = 0;
  for (std::uint16_t g : head) {
    out[i++] = static_cast<std::uint8_t>(g >> 8);
    out[i++] = static_cast<std::uint8_t>(g & 0xff);
  }
  // The tail is aligned to the end, and the zeros out started with fill the gap. In "fe80::1:2"
  // the tail has two groups and starts at byte 12.
  i = 16 - tail.size() * 2 - (v4tail ? 4 : 0);
  for (std::uint16_t g : tail) {
    out[i++] = static_cast<std::uint8_t>(g >> 8);
    out[i++] = static_cast<std::uint8_t>(g & 0xff);
  }
  if (v4tail) {
    for (std::uint8_t b : *v4tail) out[i++] = b;
  }
  return out;
}

std::optional<IPv4Bytes> parseIPv4OrMapped(std::string_view text) {
  if (auto v4 = parseIPv4(text)) return v4;
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  auto v6 = parseIPv6(text);
  if (!v6) return std::nullopt;
  // The mapped form is ten zero bytes, then ff ff, then the IPv4 address.
  for (std::size_t i = 0; i < 10; ++i) {
    if ((*v6)[i] != 0) return std::nullopt;
  }
  if ((*v6)[10] != 0xff || (*v6)[11] != 0xff) return std::nullopt;
  return IPv4Bytes{(*v6)[12], (*v6)[13], (*v6)[14], (*v6)[15]};
}

std::string formatIPv4(const IPv4Bytes& ip) {
  // At most 15 characters: the text fits the string's own storage, so nothing is allocated.
  char text[16];
  char* end = text;
  for (std::size_t i = 0; i < ip.size(); ++i) {
    if (i > 0) *end++ = '.';
    // to_chars writes no terminating zero, so the string is built from the two pointers.
    end = std::to_chars(end, text + sizeof text, ip[i]).ptr;
  }
  return std::string(text, end);
}

bool isRoutablePublicIPv4(std::string_view address) {
  const auto ip = parseIPv4OrMapped(address);
  if (!ip) return false;
  const IPv4Bytes& b = *ip;
  // The bound 224 takes in multicast and everything above it, up to 255.255.255.255.
  if (b[0] == 0 || b[0] == 10 || b[0] == 127 || b[0] >= 224) return false;
  if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return false;
  if (b[0] == 192 && b[1] == 168) return false;
  if (b[0] == 169 && b[1] == 254) return false;
  return true;
}

}  // namespace vk
