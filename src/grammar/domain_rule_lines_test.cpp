#include "grammar/domain_rule_lines.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(DomainRuleLinesTest, RulesAreCanonicalAndNamesOutsideASCIIAreInPunycode) {
  const std::vector<std::string> entries = {" Example.COM. ", "пример.рф", "",         "# comment",      "a.org",
                                            "Example.com",    "a.org\r\n", "xn--p1ai", "Почта.Пример.РФ"};
  const std::vector<std::string> want = {"a.org", "example.com", "xn--80a1acny.xn--e1afmkfd.xn--p1ai",
                                         "xn--e1afmkfd.xn--p1ai", "xn--p1ai"};
  auto checked = checkedDomainRuleLines(entries, "domain_suffixes");
  ASSERT_TRUE(checked) << checked.error().message();
  EXPECT_EQ(*checked, want);
  EXPECT_EQ(normalizeDomainRuleLines(entries), want);
}

// Lines that are not blank yet clean to nothing (a dot alone, with white space around it) are
// refused without looking at a first character they do not have.
TEST(DomainRuleLinesTest, ALineThatCleansToNothingIsRefused) {
  for (const std::string line : {".", " . ", "\t.\r", "\u3000.\u3000"}) {
    auto checked = checkedDomainRuleLines({"ok.example", line}, "domain_suffixes");
    ASSERT_FALSE(checked) << line;
    EXPECT_NE(checked.error().message().find("в строке 2 "), std::string::npos) << checked.error().message();
    EXPECT_EQ(normalizeDomainRuleLines({line, "ok.example"}), std::vector<std::string>{"ok.example"}) << line;
  }
}

TEST(DomainRuleLinesTest, TheFirstLineTheGrammarRefusesIsNamed) {
  const std::string label300(300, 'a');
  struct Case {
    std::vector<std::string> entries;
    std::string shown;
    int line;
  };
  const Case cases[] = {
      {{"."}, ".", 1},
      {{"ok.example", "*"}, "*", 2},
      {{std::string("a\0b", 3)}, "a\\x00b", 1},
      {{"exa mple.com"}, "exa mple.com", 1},
      {{label300 + ".example"}, std::string(80, 'a') + "…", 1},
      {{"0.0.0.0/0"}, "0.0.0.0/0", 1},
      {{"ok.example", "second.example", "-bad.example"}, "-bad.example", 3},
      {{"*.example.com"}, "*.example.com", 1},
      {{"пример..рф"}, "пример..рф", 1},
  };
  for (const Case& c : cases) {
    auto checked = checkedDomainRuleLines(c.entries, "domain_suffixes");
    ASSERT_FALSE(checked) << c.shown;
    EXPECT_EQ(
        checked.error().message().rfind(
            "Правило «" + c.shown + "» в строке " + std::to_string(c.line) + " списка domain_suffixes не принято: ", 0),
        0u)
        << checked.error().message();
  }
  // A stored record keeps the rules and leaves the rest out.
  EXPECT_EQ(normalizeDomainRuleLines({"ok.example", "*", ".", "exa mple.com", "пример..рф"}),
            std::vector<std::string>{"ok.example"});
}

// A name is taken as Windows looks it up: compatibility forms folded and the other full stops
// read as "."; a control or invisible character inside it, a line break too, refuses the entry
// and is named with its place, since one entry is one rule.
TEST(DomainRuleLinesTest, NamesAreMappedAsWindowsReadsThemAndInvisibleCharactersAreRefusedWithTheirPlace) {
  const std::vector<std::string> mapped = {"ｅｘａｍｐｌｅ.com", "пример。рф", "ＭＡＩＬ．Example．org", "ﬁx.example",
                                           "почта.пример.рф。"};
  const std::vector<std::string> want = {"example.com", "fix.example", "mail.example.org",
                                         "xn--80a1acny.xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai"};
  auto checked = checkedDomainRuleLines(mapped, "domain_suffixes");
  ASSERT_TRUE(checked) << checked.error().message();
  EXPECT_EQ(*checked, want);
  EXPECT_EQ(normalizeDomainRuleLines(mapped), want);

  struct Case {
    std::string entry;
    std::string shown;
    std::string place;
  };
  const Case cases[] = {
      {"example\u202E.com", "example\\u202e.com", "в позиции 8 невидимый или управляющий знак U+202E"},
      {"example\u200B.com", "example\\u200b.com", "в позиции 8 невидимый или управляющий знак U+200B"},
      {"a\r\nb.com", "a\\r\\nb.com", "в позиции 2 невидимый или управляющий знак U+000D"},
      {"  при\u00ADмер.рф", "  при\\u00adмер.рф", "в позиции 6 невидимый или управляющий знак U+00AD"},
      {"\uFEFFexample.com", "\\ufeffexample.com", "в позиции 1 невидимый или управляющий знак U+FEFF"},
      {"exa\tmple.com", "exa\\tmple.com", "в позиции 4 невидимый или управляющий знак U+0009"},
  };
  for (const Case& c : cases) {
    auto refused = checkedDomainRuleLines({"ok.example", c.entry}, "domain_suffixes");
    ASSERT_FALSE(refused) << c.shown;
    EXPECT_EQ(refused.error().message(), "Правило «" + c.shown + "» в строке 2 списка domain_suffixes не принято: " +
                                             c.place + ", в имени домена таких знаков не бывает");
    EXPECT_EQ(normalizeDomainRuleLines({"ok.example", c.entry}), std::vector<std::string>{"ok.example"}) << c.shown;
  }
}

}  // namespace
}  // namespace vk
