/*
 * Checks the grammar of domain rules, the canonical and minimal forms of a list and the coverage
 * test, mostly by running one parameterised body over a table of literal inputs and results. The
 * parts build on each other: cleaning and the grammar decide what enters a canonical list, and
 * minimisation then drops from that list what another rule covers. The last test has no table: it
 * generates lists and compares the fast minimisation with a pairwise scan built on
 * normalizeDomainRuleList and domainRuleCovers. A mistake inside those two functions would sit on
 * both sides of that comparison, so it is the tables that have to catch it.
 */
#include "grammar/domain_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vk {
namespace {

using List = std::vector<std::string>;

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 bytes.
const std::string kRule253 = repeat('a', 63) + "." + repeat('b', 63) + "." + repeat('c', 63) + "." + repeat('d', 61);
// The extra byte makes the last label 62 bytes, still under the label limit of 63, so only the
// total length can refuse this text. It has to stay below kRule253, since objects in one file are
// initialised in the order they are defined.
const std::string kRule254 = kRule253 + "d";

// One row: the entries as given and the exact list expected back, order included. The title
// becomes part of the test's name, so GoogleTest needs it unique within the table and made of
// ASCII letters, digits and underscores.
struct NormalizeCase {
  const char* title;
  List entries;
  List want;
};

// Empty on purpose: it only ties the parameter type to the suite name that TEST_P and the
// instantiation share.
class NormalizeDomainRuleListTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeDomainRuleListTest, GivesCanonicalList) {
  const NormalizeCase& c = GetParam();
  const List got = normalizeDomainRuleList(c.entries);
  EXPECT_EQ(got, c.want);
  // The canonical form is a fixed point.
  EXPECT_EQ(normalizeDomainRuleList(got), got);
}

// Some rows turn on a detail. "example.org.." loses one dot and becomes "example.org.", whose last
// label is empty, so it is dropped. kRule253 with a dot is 254 bytes and fails as it stands, but
// passes once cleaned. The entry with a NUL gives its length, 11, because without it the text
// would end at the NUL and become the valid rule "a". In the sort row "-" is below "." and "." is
// below "0", hence a-b.example, a.example, a0.example.
INSTANTIATE_TEST_SUITE_P(
    Grammar, NormalizeDomainRuleListTest,
    ::testing::Values(
        NormalizeCase{"spellings_of_one_rule", {" Example.ORG. ", "example.org", "EXAMPLE.org"}, {"example.org"}},
        NormalizeCase{
            "first_cleaned_duplicate_kept_once", {"b.example", "B.EXAMPLE.", "a.example"}, {"a.example", "b.example"}},
        NormalizeCase{"only_one_trailing_dot_removed", {"example.org..", "keep.example."}, {"keep.example"}},
        NormalizeCase{"lone_dot_is_empty", {".", "", "   "}, {}},
        NormalizeCase{"leading_dot_wildcard_double_dot",
                      {".example.org", "*.example.org", "*", "a..example", "ok.example"},
                      {"ok.example"}},
        NormalizeCase{"hyphens_at_label_edges",
                      {"-a.example", "a-.example", "a.-b", "a.b-", "a--b.example", "xn--p1ai"},
                      {"a--b.example", "xn--p1ai"}},
        NormalizeCase{"label_length_limit",
                      {repeat('x', 63) + ".example", repeat('y', 64) + ".example"},
                      {repeat('x', 63) + ".example"}},
        NormalizeCase{"rule_length_limit", {kRule253, kRule254}, {kRule253}},
        NormalizeCase{"rule_length_counted_after_trailing_dot", {kRule253 + "."}, {kRule253}},
        NormalizeCase{"comments_and_trailing_comments",
                      {"# comment", ";comment", "   # indented", "\t;indented", "example.org # note", "a.example;x",
                       "kept.example"},
                      {"kept.example"}},
        NormalizeCase{"two_rules_on_one_entry_dropped", {"a.example b.example", "a.example,b.example"}, {}},
        NormalizeCase{"cyrillic_dropped_punycode_kept",
                      {"пример.рф", "ПРИМЕР.РФ", "xn--e1afmkfd.xn--p1ai", "mixedпример.example"},
                      {"xn--e1afmkfd.xn--p1ai"}},
        NormalizeCase{
            "single_labels_and_digits", {"localhost", "ORG", "123", "1.2.3.4"}, {"1.2.3.4", "123", "localhost", "org"}},
        NormalizeCase{"characters_outside_the_grammar",
                      {"_dmarc.example", "exa mple.org", "a/b.example", "a:53", "a@b.example", "\xff.example",
                       std::string("a\0b.example", 11)},
                      {}},
        NormalizeCase{"unicode_spaces_trimmed",
                      {"\u00A0example.org\u3000", "\t\r\nother.example \u2003"},
                      {"example.org", "other.example"}},
        NormalizeCase{"inner_unicode_space_invalid", {"exa\u00A0mple.org"}, {}},
        NormalizeCase{"byte_order_sort",
                      {"a0.example", "b.example", "a.example", "a-b.example", "0.example"},
                      {"0.example", "a-b.example", "a.example", "a0.example", "b.example"}},
        NormalizeCase{"empty_input", {}, {}}, NormalizeCase{"comments_only", {"# one", "; two", "", "  "}, {}}),
    [](const ::testing::TestParamInfo<NormalizeCase>& param) { return std::string(param.param.title); });

// Calls the grammar directly, without the cleaning that list functions apply first. That is why
// "Example.org", " example.org" and "example.org." are false here, although a list containing them
// would yield example.org.
TEST(ValidDomainRuleTest, JudgesTextUnchanged) {
  struct Case {
    std::string text;
    bool want;
  };
  const std::vector<Case> cases = {
      {"example.org", true},   {"localhost", true},     {"a--b.example", true},
      {kRule253, true},        {kRule254, false},       {"", false},
      {"Example.org", false},  {" example.org", false}, {"example.org.", false},
      {".example.org", false}, {"a..b", false},         {"-a", false},
      {"a-", false},           {"a_b", false},          {"пример", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validDomainRule(c.text), c.want) << '"' << c.text << '"';
}

// One lookup: the closest rule is sought for the name among the rules, in the order listed. An
// empty result can only mean that nothing covers, because an empty rule never covers a name.
struct CoverCase {
  const char* title;
  std::string name;
  List rules;
  bool allowEqual;
  std::string want;  // closest covering rule as listed; "" when none
};

class CoveringTest : public ::testing::TestWithParam<CoverCase> {};

TEST_P(CoveringTest, FindsClosestCoveringRule) {
  const CoverCase& c = GetParam();
  EXPECT_EQ(closestCoveringDomainRule(c.name, c.rules, c.allowEqual), c.want);
  // With a single rule, the search finds something exactly when that rule covers the name, so the
  // same row also checks domainRuleCovers. With several rules the expected text does not tell
  // which of the others cover, so those rows skip this.
  if (c.rules.size() == 1) {
    EXPECT_EQ(domainRuleCovers(c.name, c.rules[0], c.allowEqual), !c.want.empty());
  }
}

// Length is compared on the rule as listed, not as cleaned: "    a.example    " has 17 bytes and
// beats "b.a.example" with 11, though it cleans to 9. Rules of equal length keep the earlier one,
// which the two reversed rows pin down. "a.example.." keeps one dot after cleaning, so it does not
// end with ".example" and is not covered.
INSTANTIATE_TEST_SUITE_P(
    Coverage, CoveringTest,
    ::testing::Values(
        CoverCase{"equal_without_allow_equal", "a.example", {"a.example"}, false, ""},
        CoverCase{"equal_with_allow_equal", "a.example", {"a.example"}, true, "a.example"},
        CoverCase{"equal_other_case_without_allow_equal", "A.EXAMPLE", {"a.example."}, false, ""},
        CoverCase{"sub_domain", "mail.a.example", {"a.example"}, false, "a.example"},
        CoverCase{"deep_sub_domain", "x.y.z.a.example", {"example"}, false, "example"},
        CoverCase{"suffix_without_dot_never", "xa.example", {"a.example"}, true, ""},
        CoverCase{"name_shorter_than_rule", "example", {"a.example"}, true, ""},
        CoverCase{"cleaned_name_trailing_dot", "A.Example.", {"a.example"}, true, "a.example"},
        CoverCase{"cleaned_name_blanks", "  Mail.A.Example  ", {"a.example"}, false, "a.example"},
        CoverCase{"only_one_trailing_dot_cleaned", "a.example..", {"example"}, true, ""},
        CoverCase{"rule_cleaned_returned_as_listed", "x.a.example", {" A.EXAMPLE. "}, false, " A.EXAMPLE. "},
        CoverCase{"no_grammar_test", "x_y.under_score", {"under_score"}, false, "under_score"},
        CoverCase{"unicode_case", "почта.пример.рф", {"ПРИМЕР.РФ"}, false, "ПРИМЕР.РФ"},
        CoverCase{"empty_name", "", {"a.example"}, true, ""}, CoverCase{"blank_name", "  ", {"a.example"}, true, ""},
        CoverCase{"empty_rule", "a.example", {""}, true, ""},
        CoverCase{"dot_rule_is_empty", "a.example", {"."}, true, ""},
        CoverCase{"longest_wins", "x.b.a.example", {"a.example", "b.a.example"}, false, "b.a.example"},
        CoverCase{"longest_wins_in_any_order", "x.b.a.example", {"b.a.example", "a.example"}, false, "b.a.example"},
        CoverCase{
            "non_covering_longer_rule_ignored", "x.b.a.example", {"a.example", "zzzzzzzz.example"}, false, "a.example"},
        CoverCase{"first_of_equal_length_wins", "x.a.example", {"a.example", "A.EXAMPLE"}, false, "a.example"},
        CoverCase{"first_of_equal_length_wins_reversed", "x.a.example", {"A.EXAMPLE", "a.example"}, false, "A.EXAMPLE"},
        CoverCase{"length_as_listed_decides",
                  "x.b.a.example",
                  {"b.a.example", "    a.example    "},
                  false,
                  "    a.example    "},
        CoverCase{"equal_rule_only_with_allow_equal", "b.a.example", {"a.example", "b.a.example"}, false, "a.example"},
        CoverCase{
            "equal_rule_chosen_with_allow_equal", "b.a.example", {"a.example", "b.a.example"}, true, "b.a.example"},
        CoverCase{"empty_list", "x.b.a.example", {}, true, ""}),
    [](const ::testing::TestParamInfo<CoverCase>& param) { return std::string(param.param.title); });

// The two layers are kept apart so that a row can place the covering rule in either one; the
// expected list is sorted and free of duplicates.
struct MinimizeCase {
  const char* title;
  List common;
  List personal;
  List want;
};

class MinimizeTest : public ::testing::TestWithParam<MinimizeCase> {};

// The effective list is the minimal form of both layers joined, so one expectation checks both.
TEST_P(MinimizeTest, DropsCoveredRules) {
  const MinimizeCase& c = GetParam();
  EXPECT_EQ(effectiveDomainRules(c.common, c.personal), c.want);
  // Comparing with the size of the list is enough because that list holds no rule twice; the count
  // comes from separate code that never builds the list, so it could drift from it.
  EXPECT_EQ(effectiveDomainRuleCount(c.common, c.personal), c.want.size());
  List joined = c.common;
  // The order of joining does not matter, as the canonical form sorts the entries before covered
  // ones are dropped.
  joined.insert(joined.end(), c.personal.begin(), c.personal.end());
  EXPECT_EQ(minimizeDomainRules(joined), c.want);
}

// For x.y.z.example the suffixes y.z.example, z.example and example are looked up in turn, so the
// rule example covers it with no level in between listed. badexample.org has only the suffix org,
// so example.org leaves it alone. Entries outside the grammar are gone before coverage is looked
// at, which is why ".example.org" does not remove mail.example.org.
INSTANTIATE_TEST_SUITE_P(
    Minimal, MinimizeTest,
    ::testing::Values(
        MinimizeCase{"chain_and_sibling",
                     {"a.example", "b.a.example", "ba.example", "c.b.a.example"},
                     {},
                     {"a.example", "ba.example"}},
        MinimizeCase{"common_covers_personal",
                     {"example.org"},
                     {"mail.example.org", "other.example"},
                     {"example.org", "other.example"}},
        MinimizeCase{"personal_covers_common",
                     {"mail.example.org", "x.other.example"},
                     {"example.org"},
                     {"example.org", "x.other.example"}},
        MinimizeCase{"rule_in_both_layers_once", {"example.org"}, {" EXAMPLE.ORG. "}, {"example.org"}},
        MinimizeCase{"missing_intermediate_level", {"x.y.z.example"}, {"example"}, {"example"}},
        MinimizeCase{
            "suffix_without_dot_kept", {"badexample.org", "example.org"}, {}, {"badexample.org", "example.org"}},
        MinimizeCase{"single_labels",
                     {"localhost", "a.localhost", "org", "example.org", "orgx"},
                     {},
                     {"localhost", "org", "orgx"}},
        MinimizeCase{"invalid_entries_cover_nothing",
                     {"*.example.org", "# example.org", "mail.example.org"},
                     {".example.org"},
                     {"mail.example.org"}},
        MinimizeCase{"sorted_output",
                     {"z.example", "a-b.example", "x.a-b.example", "a.example"},
                     {},
                     {"a-b.example", "a.example", "z.example"}},
        MinimizeCase{"empty_layers", {}, {}, {}}, MinimizeCase{"comments_only", {"# a"}, {"; b", ""}, {}}),
    [](const ::testing::TestParamInfo<MinimizeCase>& param) { return std::string(param.param.title); });

// The fast minimisation must agree with the plain definition: a rule is dropped when any other
// rule of the canonical list covers it.
TEST(MinimizeDomainRulesTest, AgreesWithPairwiseDefinitionOnGeneratedLists) {
  // The fixed seed repeats the same lists on each run of a build, so a failing round can be
  // reproduced. The standard leaves the distributions' algorithm open, so another standard library
  // may draw other lists.
  std::mt19937 rng(12345);
  // The labels are chosen to collide. "ab" and "ba" end with other labels without a dot between,
  // "A" folds into "a" and makes duplicates, and "B." is cleaned to "b" at the end of an entry but
  // gives an empty label in the middle, as in "B..a", which gets the entry dropped.
  const std::vector<std::string> labels = {"a", "b", "ab", "ba", "x-y", "0", "A", "B."};
  for (int round = 0; round < 200; ++round) {
    List entries;
    // Both bounds are inclusive, so empty lists occur too.
    const int count = std::uniform_int_distribution<int>(0, 30)(rng);
    for (int i = 0; i < count; ++i) {
      std::string entry;
      const int depth = std::uniform_int_distribution<int>(1, 4)(rng);
      for (int d = 0; d < depth; ++d) {
        if (d > 0) entry += '.';
        entry += labels[std::uniform_int_distribution<std::size_t>(0, labels.size() - 1)(rng)];
      }
      entries.push_back(entry);
    }

    const List canonical = normalizeDomainRuleList(entries);
    List want;
    // Walking the canonical list in order leaves the expected list sorted, so it can be compared
    // directly with the function's result.
    for (const std::string& r : canonical) {
      const bool covered = std::any_of(canonical.begin(), canonical.end(),
                                       [&](const std::string& c) { return c != r && domainRuleCovers(r, c, false); });
      if (!covered) want.push_back(r);
    }
    ASSERT_EQ(minimizeDomainRules(entries), want) << "round " << round;
    // Split into two layers anywhere, the count of the effective list is the same.
    const auto cut = entries.begin() + static_cast<std::ptrdiff_t>(entries.size() / 3);
    // With 30 entries the first 10 form the common layer and the other 20 the personal one; with
    // fewer than three the common layer is empty. Duplicates and covering pairs may fall on both
    // sides of the cut, and the count must still treat the layers as one list.
    ASSERT_EQ(effectiveDomainRuleCount({entries.begin(), cut}, {cut, entries.end()}), want.size()) << "round " << round;
  }
}

}  // namespace
}  // namespace vk
