/*
 * Feeds made-up press times to a fresh detector per case and compares each press's answer, so no
 * test has to sleep.
 */
#include "guiviews/framework/tray_click.h"

#include <gtest/gtest.h>

#include <vector>

namespace vk {
namespace {

TEST(TrayDoubleClickTest, PairsPressesWithinTheDoubleClickTime) {
  struct Case {
    const char* name;
    int systemMs;
    std::vector<int> pressesAtMs;
    std::vector<bool> opens;
  };
  // In the slow case the press at 501 misses the window but is kept, so 900 pairs with it at a
  // distance of 399 ms.
  const Case cases[] = {
      {"two presses 400 ms apart, then a third right after", 500, {0, 400, 410}, {false, true, false}},
      {"a third and a fourth make a new pair", 500, {0, 400, 410, 600}, {false, true, false, true}},
      {"exactly the double-click time still pairs", 500, {0, 500}, {false, true}},
      {"too slow: the second press starts over", 500, {0, 501, 900}, {false, false, true}},
      {"a zero system time counts as 500 ms", 0, {0, 450}, {false, true}},
      {"a short system time", 200, {0, 300}, {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayDoubleClick detector(c.systemMs);
    std::vector<bool> opens;
    for (int ms : c.pressesAtMs) {
      // The integers become offsets from the clock's epoch; only their differences matter to
      // press.
      opens.push_back(detector.press(std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms))));
    }
    EXPECT_EQ(opens, c.opens);
  }
}

}  // namespace
}  // namespace vk
