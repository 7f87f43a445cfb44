/*
 * Checks the cutting of texts by itself and then the whole output for real files. The fixture
 * writes logs into a temporary directory and collects each message in shown. Every path gives
 * three messages, so indices 0 to 2 belong to the service log and 3 to 5 to the GUI log.
 */
#include "guiviews/framework/log_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vk {
namespace {

std::string numberedLines(int n, const std::string& eol = "\r\n") {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + eol;
  return s;
}

TEST(TailTextTest, KeepsTheLastLines) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t n;
    std::string out;
  };
  // In the case with a trailing break the pieces are a, b, c and an empty one; the last two joined
  // give c and CR LF.
  const Case cases[] = {
      {"short text unchanged", "a\r\nb\nc", 3, "a\r\nb\nc"},
      {"last two of three", "a\nb\nc", 2, "b\r\nc"},
      {"a trailing break counts as an empty last line", "a\r\nb\r\nc\r\n", 2, "c\r\n"},
      {"empty text", "", 1, ""},
      {"lone CR stays", "a\rb\nc", 1, "c"},
  };
  for (const auto& c : cases) EXPECT_EQ(tailText(c.text, c.n), c.out) << c.name;
}

struct ShowLogFixture : ::testing::Test {
  std::vector<std::string> shown;
  // Declared before the two paths because their initialisers call it, and members are initialised
  // in declaration order.
  testing::TempDir dir;
  std::string serviceLog = dir.file("service.log");
  std::string appLog = dir.file("Vardelkin.log");
  void show() {
    showServiceLogBackground(serviceLog, appLog, [this](const std::string& s) { shown.push_back(s); });
  }
};

TEST_F(ShowLogFixture, LongLogsShowTheirLast120LinesBetweenMarkers) {
  testing::writeFile(serviceLog, numberedLines(500));
  testing::writeFile(appLog, numberedLines(200));
  show();
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[0], "===== tail " + serviceLog + " =====");
  // 119 numbered lines and the empty piece after the last break.
  EXPECT_EQ(shown[1].rfind("line 382\r\n", 0), 0u);
  EXPECT_TRUE(shown[1].ends_with("line 500\r\n"));
  EXPECT_EQ(shown[2], "===== end " + serviceLog + " =====");
  EXPECT_EQ(shown[3], "===== tail " + appLog + " =====");
  EXPECT_EQ(shown[4].rfind("line 82\r\n", 0), 0u);
}

TEST_F(ShowLogFixture, AShortLogIsShownExactlyAsStoredAndAMissingOneSaysSo) {
  const std::string stored = numberedLines(50, "\n");
  testing::writeFile(appLog, stored);
  show();
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[1].rfind("Log not available: ", 0), 0u);
  EXPECT_GT(shown[1].size(), std::string("Log not available: ").size());
  EXPECT_EQ(shown[4], stored);
}

TEST_F(ShowLogFixture, OnlyTheLast256KiBAreRead) {
  // 300 KiB of one line, then 10 short lines: the long line is cut by the window and kept,
  // since the window holds no more than 120 lines.
  testing::writeFile(serviceLog, std::string(300 * 1024, 'x') + "\n" + numberedLines(10, "\n"));
  show();
  const std::string& tail = shown[1];
  // The short lines take 9 * 7 + 8 = 71 bytes and the break before them 1, which leaves 262072
  // bytes of x in the window.
  EXPECT_EQ(tail.size(), 262144u);
  EXPECT_EQ(tail.rfind(std::string(100, 'x'), 0), 0u);
  EXPECT_TRUE(tail.ends_with("line 10\n"));
}

}  // namespace
}  // namespace vk
