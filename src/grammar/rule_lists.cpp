#include "grammar/rule_lists.h"

#include <algorithm>
#include <unordered_set>

#include "base/text.h"

namespace vk {

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::unordered_set<std::string> seenLower;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    // CR LF became LF: the CR ends up at the end of the piece, and trimming removes it too.
    const std::string_view trimmed = trimSpace(piece);
    if (!trimmed.empty() && seenLower.insert(toLower(trimmed)).second) lines.emplace_back(trimmed);
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool equalDomainRuleSlices(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!equalFold(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace vk
