/*
 * Rewrites a message rune by rune so that it cannot break out of its log line. Backslashes pass
 * unchanged, so the result cannot be turned back into the original without doubt.
 */
#include "core/log_message_text.h"

#include "base/text.h"

namespace vk {
namespace {

// Writes the highest digit first: 0x1b with two digits gives 1, then b.
void appendLogEscape(std::string& out, std::string_view prefix, char32_t r, int digits) {
  constexpr const char* kHex = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xF];
}

}  // namespace

std::string logMessageText(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  while (!message.empty()) {
    const DecodedRune d = decodeRune(message);
    const char32_t r = d.rune;
    if (!d.valid) {
      // A byte that does not decode is copied alone, and decoding resumes at the next byte.
      out += message.front();
    } else if (r == '\r') {
      out += "\\r";
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r < 0x20 || r == 0x7F) {
      appendLogEscape(out, "\\x", r, 2);
    } else if ((r >= 0x80 && r <= 0x9F) || r == 0x2028 || r == 0x2029) {
      appendLogEscape(out, "\\u", r, 4);
    } else {
      out += message.substr(0, d.size);
    }
    message.remove_prefix(d.valid ? d.size : 1);
  }
  return out;
}

}  // namespace vk
