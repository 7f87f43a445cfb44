#include "base/ascii.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

// Only A-Z and a-z change case: digits, punctuation and UTF-8 bytes pass as they are.
TEST(ASCIICase, FoldsOnlyLatinLetters) {
  struct Case {
    std::string_view text;
    std::string_view lower;
    std::string_view upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Vardelkin.EXE", "vardelkin.exe", "VARDELKIN.EXE"},
      {"@[`{09_-", "@[`{09_-", "@[`{09_-"},
      {"Пример.RU", "Пример.ru", "Пример.RU"},
      {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(asciiLowerCopy(c.text), c.lower);
    EXPECT_EQ(asciiUpperCopy(c.text), c.upper);
    EXPECT_TRUE(equalFoldASCII(c.text, c.upper));
    EXPECT_TRUE(equalFoldASCII(c.lower, c.upper));
  }
  EXPECT_FALSE(equalFoldASCII("Пример", "ПРИМЕР"));
  EXPECT_FALSE(equalFoldASCII("abc", "abcd"));
}

}  // namespace
}  // namespace vk
