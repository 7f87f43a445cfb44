#include "winsim/program/console_text.h"

#include <cstdint>

namespace vk::winsim {
namespace {

// One code point from the front of the text; a broken sequence gives one U+FFFD per byte.
char32_t takeCodePoint(std::string_view& s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > s.size()) {
    s.remove_prefix(1);
    return 0xFFFD;
  }
  char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) {
      s.remove_prefix(1);
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  s.remove_prefix(n);
  return cp;
}

}  // namespace

std::size_t consoleColumns(std::string_view utf8) {
  std::size_t n = 0;
  while (!utf8.empty()) {
    takeCodePoint(utf8);
    ++n;
  }
  return n;
}

std::string utf8ToCP866(std::string_view utf8) {
  std::string out;
  while (!utf8.empty()) {
    const char32_t cp = takeCodePoint(utf8);
    std::uint32_t b = '?';
    if (cp < 0x80) {
      b = cp;
    } else if (cp >= 0x0410 && cp <= 0x042F) {
      b = 0x80 + (cp - 0x0410);  // А..Я
    } else if (cp >= 0x0430 && cp <= 0x043F) {
      b = 0xA0 + (cp - 0x0430);  // а..п
    } else if (cp >= 0x0440 && cp <= 0x044F) {
      b = 0xE0 + (cp - 0x0440);  // р..я
    } else if (cp == 0x0401) {
      b = 0xF0;  // Ё
    } else if (cp == 0x0451) {
      b = 0xF1;  // ё
    }
    out += static_cast<char>(b);
  }
  return out;
}

}  // namespace vk::winsim
