/*
 * Checks that rule text splits into a sorted list without case-insensitive repeats, and that rule
 * lists compare position by position, ignoring case.
 */
#include "grammar/rule_lists.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(SplitLines, TrimsDeduplicatesAndSorts) {
  EXPECT_EQ(splitLines("b\r\n A \n\n a\r\nB"), (std::vector<std::string>{"A", "b"}));
  EXPECT_TRUE(splitLines("").empty());
  EXPECT_TRUE(equalDomainRuleSlices({"A.org", "b"}, {"a.ORG", "B"}));
  EXPECT_FALSE(equalDomainRuleSlices({"a"}, {"a", "b"}));
  EXPECT_FALSE(equalDomainRuleSlices({"a", "b"}, {"b", "a"}));
}

}  // namespace
}  // namespace vk
