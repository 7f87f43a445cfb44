#include "guiviews/framework/server_text.h"

#include "base/text.h"

namespace vk {

std::string shownServerText(std::string_view text, std::size_t maxLines, std::size_t lineChars) {
  constexpr std::string_view kCut = "…";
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
    std::size_t taken = 0;
    std::size_t chars = 0;
    while (taken < line.size() && chars < lineChars) {
      taken += decodeRune(line.substr(taken)).size;
      ++chars;
    }
    out += line.substr(0, taken);
    if (taken < line.size()) out += kCut;
    out += ending;
    ++lines;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace vk
