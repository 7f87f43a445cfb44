/*
 * Runs normalizeSimpleDomainInput over a table of typed texts and compares each result with the
 * expected host. Every row becomes a test of its own, named after its title. Many rows hold text
 * that is no valid host, because the function reduces its input without judging it; those rows pin
 * down exactly where the reduction stops.
 */
#include "domainrules/simple_domain_input.h"

#include <gtest/gtest.h>

#include <string>

namespace vk {
namespace {

// One row of the table. The expected text is whatever the reduction leaves, which may be empty or
// no usable name.
struct DomainInputCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* title;
  std::string text;
  std::string want;
};

class NormalizeSimpleDomainInputTest : public ::testing::TestWithParam<DomainInputCase> {};

TEST_P(NormalizeSimpleDomainInputTest, ReducesToHost) {
  const DomainInputCase& c = GetParam();
  // The input is printed in quotes on a failure, which makes blanks at its ends visible.
  EXPECT_EQ(normalizeSimpleDomainInput(c.text), c.want) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, NormalizeSimpleDomainInputTest,
    ::testing::Values(DomainInputCase{"empty", "", ""}, DomainInputCase{"blank", " \t\u00A0", ""},
                      DomainInputCase{"full_address", "  HTTPS://Example.ORG:8443/path?q=1#top  ", "example.org"},
                      DomainInputCase{"cyrillic_lowered", "ПРИМЕР.РФ", "пример.рф"},
                      DomainInputCase{"unicode_spaces", "\u00A0example.org\u3000", "example.org"},
                      DomainInputCase{"http_then_https", "http://https://example.org", "example.org"},
                      DomainInputCase{"https_then_http_not_both", "https://http://example.org", "http"},
                      DomainInputCase{"scheme_only", "HTTP://", ""},
                      DomainInputCase{"wildcard_then_dot", "*..example.org.", "example.org."},
                      DomainInputCase{"one_wildcard_only", "*.*.example.org", "*.example.org"},
                      DomainInputCase{"one_dot_only", "..example.org", ".example.org"},
                      DomainInputCase{"wildcard_after_scheme", "https://*.example.org/", "example.org"},
                      DomainInputCase{"cut_at_path", "example.org/a:b", "example.org"},
                      DomainInputCase{"cut_at_query", "example.org?x=1", "example.org"},
                      DomainInputCase{"cut_at_fragment", "example.org#x", "example.org"},
                      DomainInputCase{"first_cut_character_wins", "example.org#a/b?c", "example.org"},
                      DomainInputCase{"host_port", "example.org:8080", "example.org"},
                      DomainInputCase{"empty_port", "example.org:", "example.org"},
                      DomainInputCase{"non_numeric_port", "example.org:http", "example.org"},
                      DomainInputCase{"only_port", ":53", ""},
                      DomainInputCase{"blanks_before_port_trimmed", "example.org  :80", "example.org"},
                      DomainInputCase{"no_host_check", "user@exa mple.org:80", "user@exa mple.org"},
                      DomainInputCase{"bracketed_ipv6_port", "[::1]:53", "::1"},
                      DomainInputCase{"bracketed_empty_port", "[::1]:", "::1"},
                      DomainInputCase{"bracketed_any_port", "[fe80::1%eth0]:dns", "fe80::1%eth0"},
                      DomainInputCase{"bracketed_without_port", "[::1]", "[::1]"},
                      DomainInputCase{"text_after_bracket", "[::1]x:53", "[::1]x:53"},
                      DomainInputCase{"nested_brackets", "[[::1]]:53", "[[::1]]:53"},
                      DomainInputCase{"second_open_bracket", "[a[b]:53", "[a[b]:53"},
                      DomainInputCase{"close_bracket_without_open", "a]:53", "a]:53"},
                      DomainInputCase{"open_bracket_without_close_number", "a[b:53", "a[b"},
                      DomainInputCase{"unclosed_bracket_number", "[::1:53", "[::1"},
                      DomainInputCase{"two_colons_number", "fe80::1:53", "fe80::1"},
                      DomainInputCase{"bare_ipv6_loses_last_group", "fe80::1", "fe80:"},
                      DomainInputCase{"two_colons_not_number", "a:b:c", "a:b:c"},
                      DomainInputCase{"two_colons_empty_tail", "a:b:", "a:b:"},
                      DomainInputCase{"negative_number", "a:b:-5", "a:b"},
                      DomainInputCase{"plus_number", "a:b:+5", "a:b"}, DomainInputCase{"sign_only", "a:b:+", "a:b:+"},
                      DomainInputCase{"two_signs", "a:b:+-5", "a:b:+-5"},
                      DomainInputCase{"inner_blank_not_number", "a:b: 5", "a:b: 5"},
                      DomainInputCase{"largest_int64", "a:b:9223372036854775807", "a:b"},
                      DomainInputCase{"above_int64", "a:b:9223372036854775808", "a:b:9223372036854775808"},
                      DomainInputCase{"smallest_int64", "a:b:-9223372036854775808", "a:b"},
                      DomainInputCase{"below_int64", "a:b:-9223372036854775809", "a:b:-9223372036854775809"},
                      DomainInputCase{"long_zero_padded_number", "a:b:000000000000000000000000001", "a:b"}),
    [](const ::testing::TestParamInfo<DomainInputCase>& param) { return std::string(param.param.title); });

}  // namespace
}  // namespace vk
