/*
 * Converts a domain name in one pass: characters gather in a label until a full stop or the end of
 * the text closes it, and only labels outside ASCII go to the system's conversion.
 */
#include "platform/idn.h"

#include <algorithm>

#include "base/text.h"

namespace vk::platform {
namespace {

bool isFullStop(char32_t r) { return r == U'.' || r == 0x3002 || r == 0xFF0E || r == 0xFF61; }

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<std::string> domainNameToASCII(std::string_view name) {
  if (name.size() > kMaxIDNInputBytes || !isValidUTF8(name)) return std::nullopt;
  std::string out;
  std::string label;
  const auto endLabel = [&]() -> bool {
    if (isASCII(label)) {
      out += label;
      return true;
    }
    std::optional<std::string> ascii = idnLabelToASCII(label);
    if (!ascii) return false;
    out += *ascii;
    return true;
  };
  for (std::string_view rest = name; !rest.empty();) {
    const DecodedRune r = decodeRune(rest);
    if (isFullStop(r.rune)) {
      if (!endLabel()) return std::nullopt;
      out.push_back('.');
      label.clear();
    } else {
      label.append(rest.substr(0, r.size));
    }
    rest.remove_prefix(r.size);
  }
  // The last label has no stop after it. In "a." it is empty, which counts as ASCII and adds
  // nothing, so the trailing dot stays.
  if (!endLabel()) return std::nullopt;
  return out;
}

}  // namespace vk::platform
