/*
 * Reduces a GUID text to one comparable spelling by dropping a full pair of braces, then checking
 * and lower-casing the rest position by position.
 */
#include "base/guid.h"

#include "base/ascii.h"

namespace vk {

std::optional<std::string> canonicalGUID(std::string_view text) {
  // With a single brace the length is 37, which the next check refuses.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
    } else {
      c = asciiLower(c);
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
  }
  return out;
}

}  // namespace vk
