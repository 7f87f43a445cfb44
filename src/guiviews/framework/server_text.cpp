#include "guiviews/framework/server_text.h"

#include "base/text.h"

namespace vk {
namespace {

constexpr std::string_view kCut = "…";

// Characters that ring, move the caret, clear or reorder what a control shows: the C0 and C1
// controls, DEL and the bidirectional marks, embeddings, overrides and isolates.
bool hiddenServerRune(char32_t r) {
  return r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0x061C || r == 0x200E || r == 0x200F ||
         (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

// One line of at most lineChars characters, then "…": tabs, separators and (with breaksAsSpaces)
// line breaks as one space each, hidden characters left out, bytes that are not UTF-8 as U+FFFD.
std::string shownServerLine(std::string_view text, std::size_t lineChars, bool breaksAsSpaces) {
  std::string out;
  std::size_t chars = 0;
  while (!text.empty()) {
    const DecodedRune d = decodeRune(text);
    char32_t r = d.valid ? d.rune : 0xFFFD;
    text.remove_prefix(d.size);
    if (r == '\r' && breaksAsSpaces && text.starts_with('\n')) continue;  // CR LF is one break
    if (r == '\t' || r == 0x2028 || r == 0x2029 || (breaksAsSpaces && (r == '\r' || r == '\n'))) {
      r = ' ';
    } else if (hiddenServerRune(r)) {
      continue;
    }
    if (chars == lineChars) return out + std::string(kCut);
    appendRune(out, r);
    ++chars;
  }
  return out;
}

}  // namespace

std::string shownServerText(std::string_view text, std::size_t maxLines, std::size_t lineChars) {
  if (maxLines == 1) return shownServerLine(text, lineChars, true);
  std::string out;
  std::size_t lines = 0;
  while (!text.empty()) {
    if (lines == maxLines) return out + std::string(kCut);
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    std::string_view ending = end == std::string_view::npos ? std::string_view() : text.substr(end, 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
      ending = text.substr(line.size(), ending.empty() ? 1 : 2);
    }
    out += shownServerLine(line, lineChars, false);
    out += ending;
    ++lines;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace vk
