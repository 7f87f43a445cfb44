#include "base/punycode.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(PunycodeTest, NamesOutsideASCIITakeTheFormQueriesCarry) {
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
  };
  for (const Case& c : cases) EXPECT_EQ(domainNameToASCII(c.name), c.ascii) << c.name;
}

}  // namespace
}  // namespace vk
