// The overlap analysis of the personal layer against the common layer: invalid and repeated
// personal lines, personal rules already covered, personal rules broader than common ones,
// and its Russian report. Pure functions.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vk {

struct domainRuleIssue {
  std::string Kind;       // one of the kind constants below
  std::string Rule;       // the personal line or rule concerned
  std::string RelatedTo;  // the other rule involved, or empty
  bool operator==(const domainRuleIssue&) const = default;
};

inline constexpr const char* kIssueInvalidPersonal = "invalid_personal";
inline constexpr const char* kIssueDuplicatePersonal = "duplicate_personal";
inline constexpr const char* kIssueDuplicateCommon = "duplicate_common";
inline constexpr const char* kIssueCoveredCommon = "covered_common";
inline constexpr const char* kIssueCoveredPersonal = "covered_personal";
inline constexpr const char* kIssuePersonalCoversCommon = "personal_covers_common";

struct DomainRulesAnalysis {
  std::size_t CommonCount = 0;
  std::size_t PersonalCount = 0;
  std::size_t EffectiveCount = 0;
  std::vector<domainRuleIssue> Issues;
};

// The common list made ready once for many analyses against changing drafts (the editors'
// summary runs one on every keystroke).
class PreparedCommonRules {
 public:
  // forManyDrafts: an index of the rules' suffixes too, which costs more to make once and
  // spares every analysis the walk over the whole list.
  explicit PreparedCommonRules(const std::vector<std::string>& common, bool forManyDrafts = true);
  ~PreparedCommonRules();
  PreparedCommonRules(const PreparedCommonRules&) = delete;
  PreparedCommonRules& operator=(const PreparedCommonRules&) = delete;

  // The list it was made from, as given (kept for many drafts only).
  const std::vector<std::string>& source() const { return source_; }
  // Canonical.
  const std::vector<std::string>& rules() const { return rules_; }

 private:
  friend DomainRulesAnalysis analyzeDomainRules(const PreparedCommonRules& common,
                                                const std::vector<std::string>& personalDraftLines);
  struct Index;
  std::vector<std::string> source_;
  std::vector<std::string> rules_;
  std::unique_ptr<Index> index_;
};

// `personalDraftLines` are the editor's lines as typed (uncleaned); `common` is the stored
// common list. Each rule is looked up by its dot-suffixes in hash sets, so the work grows with
// the number of rules times their labels, never with the square of the lists.
DomainRulesAnalysis analyzeDomainRules(const std::vector<std::string>& common,
                                       const std::vector<std::string>& personalDraftLines);
DomainRulesAnalysis analyzeDomainRules(const PreparedCommonRules& common,
                                       const std::vector<std::string>& personalDraftLines);

// The report, lines ending in CR LF.
std::string formatDomainRulesAnalysis(std::size_t commonCount, std::size_t personalCount, std::size_t effectiveCount,
                                      const std::vector<domainRuleIssue>& issues);

}  // namespace vk
