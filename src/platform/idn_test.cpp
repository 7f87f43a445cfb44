#include "platform/idn.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(DomainNameToASCIITest, NamesOutsideASCIITakeTheFormWindowsLooksThemUpIn) {
  struct Case {
    std::string name;
    std::optional<std::string> ascii;
  };
  const Case cases[] = {
      {"пример.рф", "xn--e1afmkfd.xn--p1ai"},
      {"bücher.example", "xn--bcher-kva.example"},
      {"münchen", "xn--mnchen-3ya"},
      {"почта.пример.рф", "xn--80a1acny.xn--e1afmkfd.xn--p1ai"},
      // RFC 3492's sample (Chinese, simplified): code points far apart, no basic ones.
      {"他们为什么不说中文", "xn--ihqwcrb4cv8a8dqg056pqjye"},
      {"example.com", "example.com"},
      {"", ""},
      {"a..b", "a..b"},
      {"bad\xff.example", std::nullopt},
      // Compatibility forms fold as the mapping folds them: full-width letters and digits are
      // ASCII, upper case is lower case, and the other full stops end a label.
      {"ｅｘａｍｐｌｅ.com", "example.com"},
      {"ＥＸＡＭＰＬＥ.ｃｏｍ", "example.com"},
      {"１２３.example", "123.example"},
      {"ﬁx.example", "fix.example"},
      {"ПРИМЕР.РФ", "xn--e1afmkfd.xn--p1ai"},
      {"пример。рф", "xn--e1afmkfd.xn--p1ai"},
      {"пример．рф", "xn--e1afmkfd.xn--p1ai"},
      {"пример｡рф", "xn--e1afmkfd.xn--p1ai"},
      {"пример.рф。", "xn--e1afmkfd.xn--p1ai."},
      // A direction override is no character of a name.
      {"exam\u202Eple.com", std::nullopt},
      {std::string(platform::kMaxIDNInputBytes + 1, 'a'), std::nullopt},
      {"пример" + std::string(platform::kMaxIDNInputBytes, 'a'), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::domainNameToASCII(c.name), c.ascii) << c.name;
}

}  // namespace
}  // namespace vk
