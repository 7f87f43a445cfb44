#include "guiviews/framework/focus_handoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace vk {
namespace {

constexpr FocusStop off{};
constexpr FocusStop button{.usable = true};
constexpr FocusStop field{.usable = true, .field = true};
constexpr FocusStop offField{.usable = false, .field = true};

TEST(FocusHandoff, TheNextUsableControlTakesTheKeyboardAndFieldsOnlyWhenNothingElseCan) {
  struct Case {
    const char* name;
    std::vector<FocusStop> stops;
    std::size_t from;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {"the next one", {button, off, button, button}, 1, 2},
      {"past disabled ones", {button, off, off, off, button}, 1, 4},
      {"round the end", {button, button, off}, 2, 0},
      {"a field is passed over for a button after it", {off, field, field, button}, 0, 3},
      {"and for one before it, round the end", {button, off, field}, 1, 0},
      {"the first field when nothing else takes it", {off, offField, field, field}, 0, 2},
      {"itself again once it is usable", {off, button}, 1, 1},
      {"nothing usable", {off, offField, off}, 0, std::nullopt},
      {"no controls", {}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(focusHandoff(c.stops, c.from), c.want);
  }
}

}  // namespace
}  // namespace vk
