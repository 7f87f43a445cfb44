#include "domainrules/domain_rule_lines.h"

#include <optional>

#include "base/format.h"
#include "base/punycode.h"
#include "base/text.h"
#include "domainrules/domain_rules.h"

namespace vk {
namespace {

// How much of a refused line its refusal shows.
constexpr std::size_t kShownRunes = 80;

enum class LineKind { rule, skipped, refused };

// The line as a rule (`rule` set), a line to leave out, or one the grammar refuses.
LineKind judgeLine(std::string_view line, std::string& rule) {
  std::string cleaned = cleanDomainRuleEntry(line);
  // A line of a dot alone is no blank line: it asks for something no rule gives.
  if (trimSpace(line).empty()) return LineKind::skipped;
  if (cleaned.empty()) return LineKind::refused;
  if (cleaned.front() == '#' || cleaned.front() == ';') return LineKind::skipped;
  if (!validDomainRule(cleaned)) {
    std::optional<std::string> ascii = domainNameToASCII(cleaned);
    if (!ascii || *ascii == cleaned || !validDomainRule(*ascii)) return LineKind::refused;
    cleaned = std::move(*ascii);
  }
  rule = std::move(cleaned);
  return LineKind::rule;
}

// The line as the refusal shows it: control characters escaped, a long one cut short.
std::string shownLine(std::string_view line) {
  const std::size_t cut = runeOffset(line, kShownRunes);
  const std::string quoted = quote(line.substr(0, cut));
  return quoted.substr(1, quoted.size() - 2) + (cut < line.size() ? "…" : "");
}

template <class OnRefused>
std::vector<std::string> collectRules(const std::vector<std::string>& entries, OnRefused onRefused) {
  std::vector<std::string> rules;
  std::size_t number = 0;
  for (const std::string& entry : entries) {
    for (const std::string& line : splitRawLines(entry)) {
      ++number;
      std::string rule;
      const LineKind kind = judgeLine(line, rule);
      if (kind == LineKind::rule) rules.push_back(std::move(rule));
      if (kind == LineKind::refused && !onRefused(number, line)) return {};
    }
  }
  return normalizeDomainRuleList(rules);
}

}  // namespace

Result<std::vector<std::string>> checkedDomainRuleLines(const std::vector<std::string>& entries,
                                                        std::string_view listName) {
  std::optional<Error> refusal;
  std::vector<std::string> rules = collectRules(entries, [&](std::size_t number, std::string_view line) {
    refusal =
        Error(sformat("Правило «%s» в строке %d списка %s не принято: нужно имя домена из меток через точку, в метке "
                      "латинские буквы, цифры и «-» (не первым и не последним), до 63 символов, во всём имени до 253 "
                      "символов; без «*», пробелов, «/» и точки в начале",
                      shownLine(line), number, listName));
    return false;
  });
  if (refusal) return fail(*refusal);
  return rules;
}

std::vector<std::string> normalizeDomainRuleLines(const std::vector<std::string>& entries) {
  return collectRules(entries, [](std::size_t, std::string_view) { return true; });
}

}  // namespace vk
