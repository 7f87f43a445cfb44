/*
 * Checks the overlap analysis in two ways and then the wording of its report. A table of small
 * hand-written lists pins the findings, their order and the three counts. Generated lists are then
 * run through both overloads of analyzeDomainRules and compared with pairwiseAnalysis, a slow
 * reference that scans whole lists instead of looking up suffixes. The last two tests compare the
 * report text byte for byte, once without findings and once with findings produced by a real
 * analysis.
 */
#include "domainrules/rules_analysis.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/text.h"
#include "grammar/domain_rules.h"

namespace vk {

// Lets gtest print a finding readably when an expectation fails. It is found by argument-dependent
// lookup, so it must stay in vk beside domainRuleIssue; inside the unnamed namespace gtest would
// not find it.
void PrintTo(const domainRuleIssue& i, std::ostream* os) {
  *os << i.Kind << "(" << i.Rule << ", " << i.RelatedTo << ")";
}

namespace {

using Issues = std::vector<domainRuleIssue>;

// The analysis as defined: every personal rule against every rule of both lists.
DomainRulesAnalysis pairwiseAnalysis(const std::vector<std::string>& common, const std::vector<std::string>& lines) {
  // Findings come in three groups: bad and repeated lines in the order typed, then coverage of the
  // personal rules in normalized order, then common rules that a personal rule covers. Issues are
  // compared as vectors, so a change of this order fails the tests.
  DomainRulesAnalysis out;
  const auto c = normalizeDomainRuleList(common);
  const auto p = normalizeDomainRuleList(lines);
  out.CommonCount = c.size();
  out.PersonalCount = p.size();
  out.EffectiveCount = effectiveDomainRules(c, p).size();
  std::vector<std::string> seen;
  for (const std::string& line : lines) {
    const std::string cleaned = cleanDomainRuleEntry(line);
    // Blank lines and lines starting with # or ; are skipped before validation, otherwise they
    // would be reported as invalid. The empty check must come first because cleaned[0] is read
    // next.
    if (cleaned.empty() || cleaned[0] == '#' || cleaned[0] == ';') continue;
    if (!validDomainRule(cleaned)) {
      // An invalid line is reported as typed, merely trimmed, while a repeat is reported in its
      // cleaned form: "Bad Name.example " keeps its capitals, but "A.example." is named a.example.
      out.Issues.push_back({"invalid_personal", std::string(trimSpace(line)), ""});
    } else if (std::find(seen.begin(), seen.end(), cleaned) != seen.end()) {
      out.Issues.push_back({"duplicate_personal", cleaned, ""});
    } else {
      // Remembered at the first sighting, so three spellings of a.example give two duplicate
      // findings.
      seen.push_back(cleaned);
    }
  }
  for (const std::string& rule : p) {
    // The flag true lets an equal rule count as covering, which is how an exact duplicate of a
    // common rule is found and then told apart by equalFold.
    const std::string b = closestCoveringDomainRule(rule, c, true);
    if (!b.empty()) out.Issues.push_back({equalFold(rule, b) ? "duplicate_common" : "covered_common", rule, b});
    // Here the flag is false: the rule is itself a member of p, and with equality allowed it would
    // be reported as covering itself.
    const std::string k = closestCoveringDomainRule(rule, p, false);
    if (!k.empty()) out.Issues.push_back({"covered_personal", rule, k});
  }
  // The roles are swapped, so Rule holds the broader personal rule and RelatedTo the common one.
  // One personal rule can appear several times, as example does over a.example and b.a.example.
  for (const std::string& rule : c) {
    const std::string q = closestCoveringDomainRule(rule, p, false);
    if (!q.empty()) out.Issues.push_back({"personal_covers_common", q, rule});
  }
  return out;
}

// One table row, filled by position, so the order of the fields must match the rows below.
struct AnalysisCase {
  const char* name;
  std::vector<std::string> common;
  std::vector<std::string> personal;
  std::size_t commonCount, personalCount, effectiveCount;
  Issues issues;
};

TEST(AnalyzeDomainRules, FindingsCountsAndOrder) {
  const std::vector<AnalysisCase> cases = {
      {"empty lists", {}, {}, 0, 0, 0, {}},
      {"upper-case personal equal to a common rule",
       {"example.org"},
       {"  Example.ORG. "},
       1,
       1,
       1,
       {{"duplicate_common", "example.org", "example.org"}}},
      {"covered by common and by a broader personal rule",
       {"example"},
       {"x.a.example", "a.example"},
       1,
       2,
       1,
       {{"covered_common", "a.example", "example"},
        {"covered_common", "x.a.example", "example"},
        {"covered_personal", "x.a.example", "a.example"}}},
      {"one personal rule broader than two common rules",
       {"a.example", "b.a.example"},
       {"example"},
       2,
       1,
       1,
       {{"personal_covers_common", "example", "a.example"}, {"personal_covers_common", "example", "b.a.example"}}},
      {"the longest covering rule is named",
       {"example", "a.example"},
       {"x.a.example"},
       2,
       1,
       1,
       {{"covered_common", "x.a.example", "a.example"}}},
      {"invalid line in its own case; blanks and comments never reported",
       {},
       {"", "   ", "# note", "  ; other", "Bad Name.example ", "ok.example"},
       0,
       1,
       1,
       {{"invalid_personal", "Bad Name.example", ""}}},
      {"each extra occurrence once; counted once",
       {},
       {"a.example", "A.example.", "a.example", "b.example"},
       0,
       2,
       2,
       {{"duplicate_personal", "a.example", ""}, {"duplicate_personal", "a.example", ""}}},
      {"a name that merely ends like a rule is not covered", {"a.example"}, {"xa.example"}, 1, 1, 2, {}},
  };
  // Plain EXPECT checks let the remaining rows run after a mismatch, and the trace names the row
  // that failed.
  for (const AnalysisCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DomainRulesAnalysis got = analyzeDomainRules(c.common, c.personal);
    EXPECT_EQ(got.CommonCount, c.commonCount);
    EXPECT_EQ(got.PersonalCount, c.personalCount);
    EXPECT_EQ(got.EffectiveCount, c.effectiveCount);
    EXPECT_EQ(got.Issues, c.issues);
  }
}

// Random lists over a small alphabet of labels, so that coverage, equality and repeats are
// frequent, compared with the pairwise definition.
TEST(AnalyzeDomainRules, AgreesWithThePairwiseDefinitionOnGeneratedLists) {
  // The fixed seed repeats the same lists on each run. The standard leaves the algorithm of
  // uniform_int_distribution open, so another standard library may build different lists for the
  // same round number.
  std::mt19937 rng(7);
  // The labels b and ab are chosen to collide: ab ends in b without a dot between them, so a
  // comparison of bare string endings would wrongly call it covered.
  const std::vector<std::string> labels = {"a", "b", "ab", "x-y", "c1"};
  auto pickLabel = [&] { return labels[std::uniform_int_distribution<std::size_t>(0, labels.size() - 1)(rng)]; };
  auto makeName = [&] {
    std::string name = pickLabel();
    // Zero to three extra labels go in front, giving names of one to four labels.
    const int depth = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int i = 0; i < depth; ++i) name = pickLabel() + "." + name;
    return name;
  };
  // Five of the eight outcomes disturb the name with blanks, a final dot, a capital, a trailing or
  // leading comment mark, or an empty line; the other three leave it as it is.
  auto decorate = [&](std::string name) {
    switch (std::uniform_int_distribution<int>(0, 7)(rng)) {
      case 0:
        return " " + toLower(name) + ". ";
      case 1:
        // A name that does not start with a comes back unchanged from this branch.
        name[0] = static_cast<char>(name[0] == 'a' ? 'A' : name[0]);
        return name;
      case 2:
        return name + " #c";
      case 3:
        return "# " + name;
      case 4:
        return std::string();
      default:
        return name;
    }
  };
  // Either list may come out empty, since the sizes run from 0 to 25.
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> common, personal;
    const int nc = std::uniform_int_distribution<int>(0, 25)(rng);
    const int np = std::uniform_int_distribution<int>(0, 25)(rng);
    for (int i = 0; i < nc; ++i) common.push_back(decorate(makeName()));
    for (int i = 0; i < np; ++i) personal.push_back(decorate(makeName()));
    const DomainRulesAnalysis want = pairwiseAnalysis(common, personal);
    // Alone, and against a common list made ready for many drafts.
    const PreparedCommonRules prepared(common);
    for (const DomainRulesAnalysis& got :
         {analyzeDomainRules(common, personal), analyzeDomainRules(prepared, personal)}) {
      // ASSERT stops at the first mismatch, so one defect does not print hundreds of failures; the
      // round number tells which lists to look at.
      ASSERT_EQ(got.Issues, want.Issues) << "round " << round;
      ASSERT_EQ(got.CommonCount, want.CommonCount);
      ASSERT_EQ(got.PersonalCount, want.PersonalCount);
      ASSERT_EQ(got.EffectiveCount, want.EffectiveCount);
    }
    // The source must be the list as given, with its blanks and comments, not the canonical rules.
    ASSERT_EQ(prepared.source(), common);
  }
}

TEST(FormatDomainRulesAnalysis, WithoutFindings) {
  EXPECT_EQ(formatDomainRulesAnalysis(0, 0, 0, {}),
            "Анализ доменных правил\r\n\r\n"
            "Общих правил: 0\r\n"
            "Личных правил: 0\r\n"
            "Итоговых правил после объединения: 0\r\n"
            "Обнаружено пересечений: 0\r\n\r\n"
            "Дублирующихся и избыточных личных правил не обнаружено.\r\n");
}

TEST(FormatDomainRulesAnalysis, GoldenReportWithEveryKind) {
  // Six lines give four personal rules, since bad_line is invalid and wide.test is repeated. The
  // effective list has three: example takes in a.example and x.a.example, same.test is in both
  // lists, and wide.test replaces b.wide.test. x.a.example alone yields two findings, one against
  // each layer, which brings the total to seven.
  const DomainRulesAnalysis a =
      analyzeDomainRules({"example", "b.wide.test", "same.test"},
                         {"x.a.example", "a.example", "Same.Test", "wide.test", "bad_line", "wide.test"});
  EXPECT_EQ(formatDomainRulesAnalysis(a.CommonCount, a.PersonalCount, a.EffectiveCount, a.Issues),
            "Анализ доменных правил\r\n\r\n"
            "Общих правил: 3\r\n"
            "Личных правил: 4\r\n"
            "Итоговых правил после объединения: 3\r\n"
            "Обнаружено пересечений: 7\r\n\r\n"
            "Найденные пересечения:\r\n"
            "• Строка bad_line не является допустимым доменным правилом.\r\n"
            "• Личное правило wide.test указано несколько раз.\r\n"
            "• Личное правило a.example уже покрывается общим правилом example.\r\n"
            "• Личное правило same.test полностью совпадает с общим правилом.\r\n"
            "• Личное правило x.a.example уже покрывается общим правилом example.\r\n"
            "• Личное правило x.a.example уже покрывается более широким личным правилом a.example.\r\n"
            "• Личное правило wide.test шире и перекрывает общее правило b.wide.test.\r\n"
            "\r\nПересечения не мешают работе: перед передачей службе список автоматически сокращается. Их можно "
            "удалить из личного списка, чтобы он был понятнее.\r\n");
}

}  // namespace
}  // namespace vk
