/*
 * Checks how the two layers combine into the effective list and that unrelated settings survive
 * the change.
 */
#include "domainrules/rule_layers.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(ConfigWithDomainRuleLayers, FillsTheThreeListsAndKeepsTheRest) {
  VeskConfig config = defaultConfig();
  config.DNSProxyEnabled = true;
  config.Gateway = " 127.0.0.2 ";
  // a.example.org falls under example.org and #x is a comment, so one common rule remains.
  const VeskConfig out = configWithDomainRuleLayers(config, {.CommonRules = {"example.org", "a.example.org", "#x"},
                                                             .PersonalRules = {"Mail.Example.org", "other.example"}});
  EXPECT_EQ(out.CommonDomainSuffixes, std::vector<std::string>{"example.org"});
  EXPECT_EQ(out.PersonalDomainSuffixes, (std::vector<std::string>{"mail.example.org", "other.example"}));
  // mail.example.org stays in the personal list but is missing here, as the common example.org
  // covers it.
  EXPECT_EQ(out.DomainSuffixes, (std::vector<std::string>{"example.org", "other.example"}));
  EXPECT_TRUE(out.DNSProxyEnabled);
  EXPECT_EQ(out.Gateway, "127.0.0.2");
}

TEST(ConfigWithDomainRuleLayers, EmptyLayersGiveNoRules) {
  const VeskConfig out = configWithDomainRuleLayers(defaultConfig(), {});
  EXPECT_TRUE(out.DomainSuffixes.empty());
  EXPECT_TRUE(out.CommonDomainSuffixes.empty());
}

}  // namespace
}  // namespace vk
