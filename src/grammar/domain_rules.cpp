#include "grammar/domain_rules.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "base/text.h"

namespace vk {

namespace {

constexpr std::size_t kMaxRuleLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

bool ruleByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Coverage of two texts that are already cleaned.
bool coversCleaned(std::string_view name, std::string_view rule, bool allowEqual) {
  if (name.empty() || rule.empty()) return false;
  if (name == rule) return allowEqual;
  return name.size() > rule.size() && name.ends_with(rule) && name[name.size() - rule.size() - 1] == '.';
}

void appendCanonicalCandidates(const std::vector<std::string>& entries, std::vector<std::string>& out) {
  for (const std::string& entry : entries) {
    std::string rule = cleanDomainRuleEntry(entry);
    // Comments would fail the grammar anyway; said here so the intent stays visible.
    if (rule.empty() || rule.front() == '#' || rule.front() == ';') continue;
    if (!validDomainRule(rule)) continue;
    out.push_back(std::move(rule));
  }
}

// Sorting first and then dropping neighbours gives the same list as keeping first occurrences,
// since equal texts are indistinguishable.
void sortUnique(std::vector<std::string>& rules) {
  if (!std::is_sorted(rules.begin(), rules.end())) std::sort(rules.begin(), rules.end());
  rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
}

// Drops every rule covered by another rule of the same canonical list. A rule is covered
// exactly when one of its proper dot-suffixes is in the list, so one hash probe per dot
// replaces comparing every pair.
std::vector<std::string> dropCovered(std::vector<std::string> canonical) {
  std::unordered_set<std::string_view> present;
  present.reserve(canonical.size());
  for (const std::string& rule : canonical) present.insert(rule);

  std::vector<bool> covered(canonical.size(), false);
  for (std::size_t i = 0; i < canonical.size(); ++i) {
    std::string_view rule = canonical[i];
    for (std::size_t dot = rule.find('.'); dot != std::string_view::npos; dot = rule.find('.', dot + 1)) {
      if (present.contains(rule.substr(dot + 1))) {
        covered[i] = true;
        break;
      }
    }
  }

  std::vector<std::string> kept;
  kept.reserve(canonical.size());
  for (std::size_t i = 0; i < canonical.size(); ++i) {
    if (!covered[i]) kept.push_back(std::move(canonical[i]));
  }
  return kept;
}

}  // namespace

std::string cleanDomainRuleEntry(std::string_view entry) {
  // Stored lists are canonical already, and cleaning leaves a valid rule as it is.
  if (validDomainRule(entry)) return std::string(entry);
  std::string cleaned = toLower(trimSpace(entry));
  if (!cleaned.empty() && cleaned.back() == '.') cleaned.pop_back();
  return cleaned;
}

bool validDomainRule(std::string_view rule) {
  if (rule.empty() || rule.size() > kMaxRuleLength) return false;
  std::size_t labelStart = 0;
  for (std::size_t i = 0; i <= rule.size(); ++i) {
    if (i < rule.size() && rule[i] != '.') {
      if (!ruleByte(rule[i])) return false;
      continue;
    }
    const std::size_t length = i - labelStart;
    if (length == 0 || length > kMaxLabelLength) return false;
    if (rule[labelStart] == '-' || rule[i - 1] == '-') return false;
    labelStart = i + 1;
  }
  return true;
}

std::vector<std::string> normalizeDomainRuleList(const std::vector<std::string>& entries) {
  std::vector<std::string> rules;
  rules.reserve(entries.size());
  appendCanonicalCandidates(entries, rules);
  sortUnique(rules);
  return rules;
}

std::vector<std::string> minimizeDomainRules(const std::vector<std::string>& entries) {
  return dropCovered(normalizeDomainRuleList(entries));
}

std::vector<std::string> effectiveDomainRules(const std::vector<std::string>& common,
                                              const std::vector<std::string>& personal) {
  std::vector<std::string> rules;
  rules.reserve(common.size() + personal.size());
  appendCanonicalCandidates(common, rules);
  appendCanonicalCandidates(personal, rules);
  sortUnique(rules);
  return dropCovered(std::move(rules));
}

std::size_t effectiveDomainRuleCount(const std::vector<std::string>& common, const std::vector<std::string>& personal) {
  // The canonical rules as a set of views: an entry that is canonical as it stands is viewed in
  // place, any other is cleaned into a deque, whose elements never move.
  std::unordered_set<std::string_view> present;
  present.reserve(common.size() + personal.size());
  std::deque<std::string> cleaned;
  for (const std::vector<std::string>* layer : {&common, &personal}) {
    for (const std::string& entry : *layer) {
      if (validDomainRule(entry)) {
        present.insert(entry);
        continue;
      }
      std::string rule = cleanDomainRuleEntry(entry);
      if (!validDomainRule(rule)) continue;
      present.insert(cleaned.emplace_back(std::move(rule)));
    }
  }
  // As dropCovered: a rule counts unless one of its proper dot-suffixes is in the set.
  std::size_t kept = 0;
  for (std::string_view rule : present) {
    bool covered = false;
    for (std::size_t dot = rule.find('.'); dot != std::string_view::npos && !covered; dot = rule.find('.', dot + 1)) {
      covered = present.contains(rule.substr(dot + 1));
    }
    if (!covered) ++kept;
  }
  return kept;
}

bool domainRuleCovers(std::string_view name, std::string_view rule, bool allowEqual) {
  return coversCleaned(cleanDomainRuleEntry(name), cleanDomainRuleEntry(rule), allowEqual);
}

std::string closestCoveringDomainRule(std::string_view name, const std::vector<std::string>& rules, bool allowEqual) {
  const std::string cleanedName = cleanDomainRuleEntry(name);
  const std::string* best = nullptr;
  for (const std::string& rule : rules) {
    if (best != nullptr && rule.size() <= best->size()) continue;
    if (coversCleaned(cleanedName, cleanDomainRuleEntry(rule), allowEqual)) best = &rule;
  }
  return best != nullptr ? *best : std::string();
}

}  // namespace vk
