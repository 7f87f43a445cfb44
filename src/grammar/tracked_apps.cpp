/*
 * Cleans each entry, then keeps it only if its lower-case form is new.
 */
#include "grammar/tracked_apps.h"

#include <string_view>
#include <unordered_set>

#include "base/text.h"

namespace vk {

namespace {

std::string_view trimQuotes(std::string_view s) {
  const std::size_t first = s.find_first_not_of('"');
  // Empty or nothing but quotes: substr at npos would throw.
  if (first == std::string_view::npos) return {};
  const std::size_t last = s.find_last_not_of('"');
  return s.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::string> normalizeTrackedApps(const std::vector<std::string>& apps) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seenLower;
  for (const std::string& app : apps) {
    const std::string_view entry = trimSpace(trimQuotes(app));
    if (entry.empty()) continue;
    // insert reports false for a known form: after App.exe, APP.EXE is skipped and App.exe stays.
    if (!seenLower.insert(toLower(entry)).second) continue;
    kept.emplace_back(entry);
  }
  return kept;
}

}  // namespace vk
