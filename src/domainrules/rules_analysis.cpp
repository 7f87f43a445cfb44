#include "domainrules/rules_analysis.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "base/format.h"
#include "base/text.h"
#include "grammar/domain_rules.h"

namespace vk {
namespace {

// An open-addressing set of rule texts (views into lists that outlive it): one contiguous
// table with the hash beside each entry, so a probe costs about one cache miss. Lists hold up
// to a few hundred thousand rules and each rule of the other list probes once per dot.
class RuleSet {
 public:
  explicit RuleSet(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
  }
  explicit RuleSet(const std::vector<std::string>& rules) : RuleSet(rules.size()) {
    for (const std::string& rule : rules) insert(rule);
  }

  // False when the text is there already. Never fuller than the expected size given.
  bool insert(std::string_view text, std::uint32_t value = 0) {
    const std::uint64_t h = hashOf(text);
    std::size_t at = h & mask_;
    for (; slots_[at].used; at = (at + 1) & mask_) {
      if (slots_[at].hash == h && slots_[at].text == text) return false;
    }
    slots_[at] = Slot{h, text, value, true};
    return true;
  }

  // The value stored with the text, or -1 when it is not there.
  std::int64_t valueOf(std::string_view text) const {
    const std::uint64_t h = hashOf(text);
    for (std::size_t at = h & mask_; slots_[at].used; at = (at + 1) & mask_) {
      if (slots_[at].hash == h && slots_[at].text == text) return slots_[at].value;
    }
    return -1;
  }

  // The stored text equal to the text, or the empty view.
  std::string_view find(std::string_view text) const {
    const std::uint64_t h = hashOf(text);
    for (std::size_t at = h & mask_; slots_[at].used; at = (at + 1) & mask_) {
      if (slots_[at].hash == h && slots_[at].text == text) return slots_[at].text;
    }
    return {};
  }
  bool contains(std::string_view text) const { return !find(text).empty(); }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::string_view text;
    std::uint32_t value = 0;
    bool used = false;
  };
  static std::uint64_t hashOf(std::string_view s) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h ^ (h >> 29);
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// The longest rule of a canonical list that covers an already cleaned name. Only one text of
// each length can be a dot-suffix of the name, so the first hit from the longest end is the
// answer the pairwise definition gives.
std::string_view longestCovering(std::string_view name, const RuleSet& rules, bool allowEqual) {
  if (name.empty()) return {};
  if (allowEqual) {
    if (const std::string_view hit = rules.find(name); !hit.empty()) return hit;
  }
  for (std::size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
    if (const std::string_view hit = rules.find(name.substr(dot + 1)); !hit.empty()) return hit;
  }
  return {};
}

void add(std::vector<domainRuleIssue>& issues, const char* kind, std::string_view rule, std::string_view related) {
  issues.push_back({kind, std::string(rule), std::string(related)});
}

}  // namespace

namespace {

// How many dot-suffixes the rules have in all: at most that many distinct ones.
std::size_t dotCount(const std::vector<std::string>& rules) {
  std::size_t n = 0;
  for (const std::string& rule : rules) n += static_cast<std::size_t>(std::count(rule.begin(), rule.end(), '.'));
  return n;
}

}  // namespace

struct PreparedCommonRules::Index {
  Index(const std::vector<std::string>& rules, bool withSuffixes_)
      : set(rules.size()),
        coveredByCommon(rules.size()),
        withSuffixes(withSuffixes_),
        suffixes(withSuffixes_ ? dotCount(rules) : 0) {
    for (std::size_t i = 0; i < rules.size(); ++i) set.insert(rules[i], static_cast<std::uint32_t>(i));
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const std::string_view rule = rules[i];
      coveredByCommon[i] = !longestCovering(rule, set, false).empty();
      if (!coveredByCommon[i]) ++uncovered;
      if (!withSuffixes_) continue;
      for (std::size_t dot = rule.find('.'); dot != std::string_view::npos; dot = rule.find('.', dot + 1)) {
        const std::string_view suffix = rule.substr(dot + 1);
        std::int64_t at = suffixes.valueOf(suffix);
        if (at < 0) {
          at = static_cast<std::int64_t>(below.size());
          below.emplace_back();
          (void)suffixes.insert(suffix, static_cast<std::uint32_t>(at));
        }
        below[static_cast<std::size_t>(at)].push_back(static_cast<std::uint32_t>(i));
      }
    }
  }
  // The rules with their places in the list.
  RuleSet set;
  // Per canonical rule: whether a broader common rule covers it; how many none covers.
  std::vector<bool> coveredByCommon;
  std::size_t uncovered = 0;
  // For every proper dot-suffix of a rule, the places of the rules below it: a draft's rules
  // find the common rules they cover without a walk over the whole common list. Made only
  // for a list that serves many analyses; a single one walks the list instead.
  bool withSuffixes = false;
  RuleSet suffixes;
  std::vector<std::vector<std::uint32_t>> below;
};

PreparedCommonRules::PreparedCommonRules(const std::vector<std::string>& common, bool forManyDrafts)
    : source_(forManyDrafts ? common : std::vector<std::string>{}),
      rules_(normalizeDomainRuleList(common)),
      index_(std::make_unique<Index>(rules_, forManyDrafts)) {}

PreparedCommonRules::~PreparedCommonRules() = default;

DomainRulesAnalysis analyzeDomainRules(const std::vector<std::string>& common,
                                       const std::vector<std::string>& personalDraftLines) {
  return analyzeDomainRules(PreparedCommonRules(common, false), personalDraftLines);
}

DomainRulesAnalysis analyzeDomainRules(const PreparedCommonRules& common,
                                       const std::vector<std::string>& personalDraftLines) {
  DomainRulesAnalysis out;
  const std::vector<std::string>& commonRules = common.rules();

  // One cleaning per draft line serves both the line findings and the canonical personal list,
  // which is kept as views into the cleaned lines.
  std::vector<std::string> cleanedLines(personalDraftLines.size());
  std::vector<std::string_view> personalRules;
  personalRules.reserve(personalDraftLines.size());
  out.Issues.reserve(personalDraftLines.size());
  RuleSet personalSet(personalDraftLines.size());
  for (std::size_t i = 0; i < personalDraftLines.size(); ++i) {
    std::string& cleaned = cleanedLines[i] = cleanDomainRuleEntry(personalDraftLines[i]);
    if (cleaned.empty() || cleaned.front() == '#' || cleaned.front() == ';') continue;
    if (!validDomainRule(cleaned)) {
      add(out.Issues, kIssueInvalidPersonal, trimSpace(personalDraftLines[i]), {});
    } else if (!personalSet.insert(cleaned)) {
      add(out.Issues, kIssueDuplicatePersonal, cleaned, {});
    } else {
      personalRules.push_back(cleaned);
    }
  }
  std::sort(personalRules.begin(), personalRules.end());

  const RuleSet& commonSet = common.index_->set;
  // The effective list is the union without the rules another rule of it covers; the covering
  // look-ups below decide that for every rule of the union.
  std::size_t effective = 0;
  for (const std::string_view p : personalRules) {
    const std::string_view b = longestCovering(p, commonSet, true);
    if (!b.empty()) add(out.Issues, b == p ? kIssueDuplicateCommon : kIssueCoveredCommon, p, b);
    const std::string_view c = longestCovering(p, personalSet, false);
    if (!c.empty()) add(out.Issues, kIssueCoveredPersonal, p, c);
    const bool coveredByCommon = !b.empty() && (b != p || !longestCovering(p, commonSet, false).empty());
    if (c.empty() && !coveredByCommon) ++effective;
  }
  // The common rules some personal rule covers, in list order; with those equal to a personal
  // rule, the common rules that leave the effective list.
  const PreparedCommonRules::Index& index = *common.index_;
  std::vector<std::uint32_t> covered;
  std::vector<std::uint32_t> replaced;
  for (const std::string_view p : personalRules) {
    if (!index.withSuffixes) break;
    if (const std::int64_t at = index.suffixes.valueOf(p); at >= 0) {
      const std::vector<std::uint32_t>& under = index.below[static_cast<std::size_t>(at)];
      covered.insert(covered.end(), under.begin(), under.end());
    }
    if (const std::int64_t at = index.set.valueOf(p); at >= 0) replaced.push_back(static_cast<std::uint32_t>(at));
  }
  if (!index.withSuffixes) {
    for (std::size_t i = 0; i < commonRules.size(); ++i) {
      if (!longestCovering(commonRules[i], personalSet, false).empty())
        covered.push_back(static_cast<std::uint32_t>(i));
      if (personalSet.contains(commonRules[i])) replaced.push_back(static_cast<std::uint32_t>(i));
    }
  }
  std::sort(covered.begin(), covered.end());
  covered.erase(std::unique(covered.begin(), covered.end()), covered.end());
  for (const std::uint32_t i : covered) {
    const std::string& k = commonRules[i];
    add(out.Issues, kIssuePersonalCoversCommon, longestCovering(k, personalSet, false), k);
  }
  replaced.insert(replaced.end(), covered.begin(), covered.end());
  std::sort(replaced.begin(), replaced.end());
  replaced.erase(std::unique(replaced.begin(), replaced.end()), replaced.end());
  effective += index.uncovered;
  for (const std::uint32_t i : replaced) {
    if (!index.coveredByCommon[i]) --effective;
  }
  out.CommonCount = commonRules.size();
  out.PersonalCount = personalRules.size();
  out.EffectiveCount = effective;
  return out;
}

std::string formatDomainRulesAnalysis(std::size_t commonCount, std::size_t personalCount, std::size_t effectiveCount,
                                      const std::vector<domainRuleIssue>& issues) {
  std::string text = "Анализ доменных правил\r\n\r\n";
  text += sformat("Общих правил: %d\r\n", commonCount);
  text += sformat("Личных правил: %d\r\n", personalCount);
  text += sformat("Итоговых правил после объединения: %d\r\n", effectiveCount);
  text += sformat("Обнаружено пересечений: %d\r\n\r\n", issues.size());
  if (issues.empty()) return text + "Дублирующихся и избыточных личных правил не обнаружено.\r\n";
  text += "Найденные пересечения:\r\n";
  for (const domainRuleIssue& issue : issues) {
    const std::string_view kind = issue.Kind;
    if (kind == kIssueCoveredCommon) {
      text += sformat("• Личное правило %s уже покрывается общим правилом %s.\r\n", issue.Rule, issue.RelatedTo);
    } else if (kind == kIssueCoveredPersonal) {
      text += sformat("• Личное правило %s уже покрывается более широким личным правилом %s.\r\n", issue.Rule,
                      issue.RelatedTo);
    } else if (kind == kIssueDuplicateCommon) {
      text += sformat("• Личное правило %s полностью совпадает с общим правилом.\r\n", issue.Rule);
    } else if (kind == kIssueInvalidPersonal) {
      text += sformat("• Строка %s не является допустимым доменным правилом.\r\n", issue.Rule);
    } else if (kind == kIssueDuplicatePersonal) {
      text += sformat("• Личное правило %s указано несколько раз.\r\n", issue.Rule);
    } else if (kind == kIssuePersonalCoversCommon) {
      text += sformat("• Личное правило %s шире и перекрывает общее правило %s.\r\n", issue.Rule, issue.RelatedTo);
    }
  }
  text +=
      "\r\nПересечения не мешают работе: перед передачей службе список автоматически сокращается. Их можно удалить "
      "из личного списка, чтобы он был понятнее.\r\n";
  return text;
}

}  // namespace vk
