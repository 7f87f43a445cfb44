/*
 * Runs tables of names and rule lists through the matcher, then a table of addresses through the
 * public IPv4 check. Names and rules go in with stray spaces, capitals and dots, while the
 * expected rule is in normal form: trimmed, lower case, without a trailing dot. Rows share
 * nothing, so their order has no meaning.
 */
#include "dnsproxy/dns_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vk {
namespace {

using List = std::vector<std::string>;

struct LongestCase {
  // Becomes part of the test's name, so it must be unique within the table and hold only letters,
  // digits and underscores.
  const char* title;
  std::string name;
  List rules;
  // The normal form of the winning rule, not its spelling in the list; empty when no rule matches.
  std::string want;
};

class LongestMatchingDomainRuleTest : public ::testing::TestWithParam<LongestCase> {};

TEST_P(LongestMatchingDomainRuleTest, Finds) {
  const LongestCase& c = GetParam();
  EXPECT_EQ(longestMatchingDomainRule(c.name, c.rules), c.want);
}

// The label boundary row: "notexample.com" has 14 characters and the rule 11, so the comparison
// would start at index 3, but the character before it is "t" and not a dot, and the rule is
// refused. With two trailing dots only one is dropped; the name is then "example.com.", whose last
// 11 characters do not start after a dot either. Rules that normalise to nothing must be skipped,
// or an empty rule could fall under any name.
INSTANTIATE_TEST_SUITE_P(
    Suffixes, LongestMatchingDomainRuleTest,
    ::testing::Values(
        LongestCase{"longest_wins", "smtp.mail.example.com", {"example.com", "mail.example.com"}, "mail.example.com"},
        LongestCase{"longest_wins_whatever_order",
                    "smtp.mail.example.com",
                    {"mail.example.com", "example.com"},
                    "mail.example.com"},
        LongestCase{"label_boundary", "notexample.com", {"example.com", "mail.example.com"}, ""},
        LongestCase{"name_normalised", "Example.COM.", {"example.com", "mail.example.com"}, "example.com"},
        LongestCase{"name_trimmed", " \t a.example.com\u00a0", {"example.com"}, "example.com"},
        LongestCase{"lower_case_name_with_its_dot", "a.example.com.", {"example.com"}, "example.com"},
        LongestCase{"one_upper_case_letter", "a.examplE.com", {"example.com"}, "example.com"},
        LongestCase{"equal_to_rule", "example.com", {"example.com"}, "example.com"},
        LongestCase{"rule_normalised", "www.mail.example.com", {"  MAIL.Example.com. "}, "mail.example.com"},
        LongestCase{"top_level_rule", "example.com", {"com"}, "com"},
        LongestCase{"rule_longer_than_name", "example.com", {"www.example.com"}, ""},
        LongestCase{"empty_rules_skipped", "example.com", {"", " ", ".", "\u3000"}, ""},
        LongestCase{"empty_name", "", {"", ".", "com"}, ""}, LongestCase{"no_rules", "example.com", {}, ""},
        LongestCase{"only_one_trailing_dot_dropped", "example.com..", {"example.com"}, ""},
        LongestCase{"unicode_rule", "www.пример.РФ", {"ПРИМЕР.рф"}, "пример.рф"},
        LongestCase{"unicode_name_ascii_rule", "пример.com", {"com", "xn--e1afmkfd.com"}, "com"}),
    [](const auto& p) { return std::string(p.param.title); });

struct MatchCase {
  const char* title;
  std::string name;
  // Stands for the list that alone decides whether there is a match; the next two only name the
  // layer and may supply a longer rule.
  List effective;
  List common;
  List personal;
  DNSProxyMatch want;
};

class DNSProxyMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(DNSProxyMatchTest, MatchesAndNamesTheLayer) {
  const MatchCase& c = GetParam();
  // Only the three suffix lists are filled in, as the matcher reads nothing else from the
  // configuration.
  VeskConfig config;
  config.DomainSuffixes = c.effective;
  config.CommonDomainSuffixes = c.common;
  config.PersonalDomainSuffixes = c.personal;
  const DNSProxyMatch got = dnsProxyMatch(c.name, config);
  // Compared field by field, so that a failure shows which of the three is wrong.
  EXPECT_EQ(got.matched, c.want.matched);
  EXPECT_EQ(got.rule, c.want.rule);
  EXPECT_EQ(got.source, c.want.source);
}

// Two rows pull the layer and the rule apart. For "a.mail.example.com" the common rule has 11
// characters against 16 in the effective one: the source is "common", yet the longer effective
// rule is reported. For "x.a.example.com" the personal rule has 13 against 11, so it replaces the
// effective one. When the effective list has no match the function returns early, and matches in
// the other layers count for nothing.
INSTANTIATE_TEST_SUITE_P(
    Layers, DNSProxyMatchTest,
    ::testing::Values(
        MatchCase{"effective_only", "a.example.com", {"example.com"}, {}, {}, {true, "example.com", "effective"}},
        MatchCase{"both_layers",
                  "x.mail.example.com",
                  {"example.com", "mail.example.com"},
                  {"mail.example.com"},
                  {"example.com"},
                  {true, "mail.example.com", "common_personal"}},
        MatchCase{"common_layer",
                  "a.example.com",
                  {"example.com"},
                  {"example.com"},
                  {"other.org"},
                  {true, "example.com", "common"}},
        MatchCase{"personal_layer",
                  "a.example.com",
                  {"example.com"},
                  {"other.org"},
                  {"Example.com."},
                  {true, "example.com", "personal"}},
        // The layer is named by whether it matched at all, whatever the length of its match.
        MatchCase{"shorter_layer_match_counts",
                  "a.mail.example.com",
                  {"mail.example.com"},
                  {"example.com"},
                  {},
                  {true, "mail.example.com", "common"}},
        MatchCase{"longer_layer_rule_reported",
                  "x.a.example.com",
                  {"example.com"},
                  {},
                  {"a.example.com"},
                  {true, "a.example.com", "personal"}},
        MatchCase{"common_before_personal_on_tie",
                  "x.a.example.com",
                  {"example.com"},
                  {"A.example.com"},
                  {"a.example.com."},
                  {true, "a.example.com", "common_personal"}},
        MatchCase{"layers_alone_do_not_match",
                  "a.example.com",
                  {"other.org"},
                  {"example.com"},
                  {"example.com"},
                  {false, "", "none"}},
        MatchCase{"nothing_matches", "a.example.com", {}, {}, {}, {false, "", "none"}},
        MatchCase{"unreadable_name", "", {"example.com", "."}, {"example.com"}, {}, {false, "", "none"}}),
    [](const auto& p) { return std::string(p.param.title); });

TEST(IsRoutablePublicIPv4, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      // Public, including shared address space and documentation ranges.
      {"9.9.9.9", true},
      {"::ffff:9.9.9.9", true},
      {"100.64.0.1", true},
      {"172.32.0.1", true},
      {"172.15.255.255", true},
      {"192.0.2.1", true},
      {"198.51.100.7", true},
      {"203.0.113.10", true},
      {"192.169.0.1", true},
      {"169.253.255.255", true},
      {"1.0.0.0", true},
      {"9.255.255.255", true},
      {"11.0.0.0", true},
      {"126.255.255.255", true},
      {"128.0.0.1", true},
      {"223.255.255.255", true},
      // Private and special.
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"192.168.1.1", false},
      {"169.254.1.1", false},
      {"127.0.0.1", false},
      {"0.1.2.3", false},
      {"0.0.0.0", false},
      {"224.0.0.1", false},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:127.0.0.1", false},
      // Not an IPv4 address.
      {"2001:db8::1", false},
      {"::1", false},
      {"", false},
      {" 8.8.8.8", false},
      {"8.8.8", false},
      {"08.8.8.8", false},
      {"8.8.8.8:53", false},
      {"256.1.1.1", false},
      {"example.com", false},
  };
  // The address is printed on failure, since one loop serves the whole table.
  for (const auto& [text, want] : cases) EXPECT_EQ(isRoutablePublicIPv4(text), want) << text;
}

}  // namespace
}  // namespace vk
