/*
 * Checks the title, the sanitising of tags and the object names against fixed strings, with edge
 * cases such as blank text, bytes that are not UTF-8 and the largest session number.
 */
#include "guiviews/framework/gui_names.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(GUINamesTest, WindowTitleTakesTheLabelBeforeItsFirstDash) {
  EXPECT_EQ(mainWindowTitle("15.13.35-network-link-changes"), "Vardelkin 15.13.35");
  EXPECT_EQ(mainWindowTitle("16.0"), "Vardelkin 16.0");
  // A leading dash leaves an empty part, but the space after the product name stays.
  EXPECT_EQ(mainWindowTitle("-x"), "Vardelkin ");
}

TEST(GUINamesTest, SanitizeInstancePart) {
  struct Case {
    std::string in, out;
  };
  // The literal with \\xff is split in two because the hex escape would otherwise take in the
  // \"b\" after it.
  const Case cases[] = {
      {"  ab 1/c  ", "ab_1_c"},
      {"", "unknown"},
      {"   ", "unknown"},
      {"я", "_"},
      {"v1.2_rc-3", "v1.2_rc-3"},
      {"a\xff"
       "b",
       "a_b"},
      {"\xe2\x82\xac!", "__"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeInstancePart(c.in), c.out) << c.in;
}

TEST(GUINamesTest, SingleInstanceObjectsCarryTheSessionAndTheTag) {
  EXPECT_EQ(singleInstanceMutexName(1), "Local\\Vardelkin_GUI_Session_1");
  // The largest 32-bit value must print unsigned, not as -1.
  EXPECT_EQ(singleInstanceEventName(4294967295u), "Local\\Vardelkin_GUI_Activate_Session_4294967295");
  EXPECT_EQ(singleInstanceObjectSuffix(""), "");
  EXPECT_EQ(singleInstanceObjectSuffix(" beta 2 "), "_beta_2");
}

}  // namespace
}  // namespace vk
