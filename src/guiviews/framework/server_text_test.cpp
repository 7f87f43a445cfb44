/*
 * Checks how shownServerText cuts and filters text, comparing whole results so that a stray or
 * lost byte fails too. The cases go through expectShown, which leaves lineChars at its default of
 * 500; a maxLines of 1 takes the path that turns line breaks into spaces, other values the one
 * that keeps them.
 */
#include "guiviews/framework/server_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vk {
namespace {

struct ShownCase {
  const char* name;
  std::string text;
  std::size_t maxLines;
  std::string shown;
};

void expectShown(const std::vector<ShownCase>& cases) {
  for (const ShownCase& c : cases) EXPECT_EQ(shownServerText(c.text, c.maxLines), c.shown) << c.name;
}

TEST(ShownServerText, LinesAreCutByCharactersAndBoxesByLines) {
  const std::string longLine = std::string(kShownLineChars, 'a') + "tail";
  std::string russian;
  // Each letter takes two bytes in UTF-8, so the 505 characters are 1010 bytes and the expected
  // cut falls after byte 1000, between two letters.
  for (std::size_t i = 0; i < kShownLineChars + 5; ++i) russian += "ж";
  expectShown({
      {"short lines as they are", "a\r\nb\nc", 10, "a\r\nb\nc"},
      {"a line at the bound", std::string(kShownLineChars, 'a'), 10, std::string(kShownLineChars, 'a')},
      {"a longer line", longLine + "\r\nnext", 10, std::string(kShownLineChars, 'a') + "…\r\nnext"},
      {"counted in characters, cut between them", russian, 10, russian.substr(0, kShownLineChars * 2) + "…"},
      {"too many lines", "1\n2\n3\n4", 2, "1\n2\n…"},
      {"exactly the lines allowed", "1\n2\n", 2, "1\n2\n"},
      {"a lone CR at the end", "a\r", 10, "a\r"},
      {"empty", "", 10, ""},
  });
  // A megabyte in one line comes down to one line's worth.
  EXPECT_EQ(shownServerText(std::string(1 << 20, 'v'), 1).size(), kShownLineChars + std::string("…").size());
  // Without a line limit the text goes through the line splitter instead, which finds no LF and
  // takes the whole megabyte as its last line.
  EXPECT_EQ(shownServerText(std::string(1 << 20, 'v')).size(), kShownLineChars + std::string("…").size());
}

// Nothing of a server's text can ring, clear the screen, reverse a line or break a one-line
// header in two.
TEST(ShownServerText, ControlAndDirectionCharactersAreLeftOutAndOneLineStaysOne) {
  // The explicit length of 15 keeps the NUL and the x after it, where a plain literal would end at
  // the NUL.
  expectShown({
      {"bell, escape and NUL", std::string("15.13.99\a\x1b[2J\0x", 15), 1, "15.13.99[2Jx"},
      {"DEL and a C1 control",
       "a\x7f\xc2\x85\xc2\x9b"
       "b",
       10, "ab"},
      {"a right-to-left override",
       "\xe2\x80\xae"
       "15.13.99 \xe2\x81\xa6"
       "x\xe2\x81\xa9\xe2\x80\x8f",
       1, "15.13.99 x"},
      {"a tab", "a\tb", 10, "a b"},
      {"a line feed in one line", "15.13.99\r\nподделка", 1, "15.13.99 подделка"},
      {"line breaks of every kind in one line",
       "a\nb\rc\xe2\x80\xa8"
       "d",
       1, "a b c d"},
      {"a lone CR inside a line of a box", "a\rb\r\nc", 10, "ab\r\nc"},
      {"bytes that are not UTF-8",
       "a\xff\xfe"
       "b",
       10,
       "a\xef\xbf\xbd\xef\xbf\xbd"
       "b"},
      {"hidden characters count for nothing", std::string(kShownLineChars, 'a') + "\x07\x07", 1,
       std::string(kShownLineChars, 'a')},
  });
  // The 65th n brings the cut, so the line feed at the end is not reached and adds no space.
  EXPECT_EQ(shownServerName(std::string(100, 'n') + "\n"), std::string(kShownNameChars, 'n') + "…");
}

}  // namespace
}  // namespace vk
