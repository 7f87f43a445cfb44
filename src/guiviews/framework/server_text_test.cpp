#include "guiviews/framework/server_text.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(ShownServerText, LinesAreCutByCharactersAndBoxesByLines) {
  const std::string longLine = std::string(kShownLineChars, 'a') + "tail";
  std::string russian;
  for (std::size_t i = 0; i < kShownLineChars + 5; ++i) russian += "ж";
  const struct {
    const char* name;
    std::string text;
    std::size_t maxLines;
    std::string shown;
  } cases[] = {
      {"short lines as they are", "a\r\nb\nc", 10, "a\r\nb\nc"},
      {"a line at the bound", std::string(kShownLineChars, 'a'), 10, std::string(kShownLineChars, 'a')},
      {"a longer line", longLine + "\r\nnext", 10, std::string(kShownLineChars, 'a') + "…\r\nnext"},
      {"counted in characters, cut between them", russian, 10, russian.substr(0, kShownLineChars * 2) + "…"},
      {"too many lines", "1\n2\n3\n4", 2, "1\n2\n…"},
      {"exactly the lines allowed", "1\n2\n", 2, "1\n2\n"},
      {"a lone CR at the end", "a\r", 10, "a\r"},
      {"empty", "", 10, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shownServerText(c.text, c.maxLines), c.shown) << c.name;
  }
  // A megabyte in one line comes down to one line's worth.
  EXPECT_EQ(shownServerText(std::string(1 << 20, 'v')).size(), kShownLineChars + std::string("…").size());
}

}  // namespace
}  // namespace vk
