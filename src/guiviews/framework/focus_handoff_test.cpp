/*
 * Checks the choice of the next control and the return of the keyboard with two tables of cases.
 * The first table gives a row of stops, a start index and the index wanted. The second replays a
 * list of hand-ons on a fresh FocusReturn, then asks whether an enabled control takes the keyboard
 * back.
 */
#include "guiviews/framework/focus_handoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace vk {
namespace {

constexpr FocusStop off{};
constexpr FocusStop button{.usable = true};
constexpr FocusStop field{.usable = true, .field = true};
// A field that is not usable must not be remembered as the fallback field, which the cases with
// this stop check.
constexpr FocusStop offField{.usable = false, .field = true};

TEST(FocusHandoff, TheNextUsableControlTakesTheKeyboardAndFieldsOnlyWhenNothingElseCan) {
  struct Case {
    const char* name;
    std::vector<FocusStop> stops;
    std::size_t from;
    std::optional<std::size_t> want;
  };
  // In the first field case the search from 0 remembers stop 1, passes stop 2 and returns the
  // button at 3. Without any button the remembered index is the answer.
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

TEST(FocusReturn, ACommandEnabledAgainTakesTheKeyboardBackOnlyWhileItIsWhereItWasHanded) {
  // Only the addresses of these serve as controls; their values are not compared.
  const int stop = 0, refresh = 1, close = 2, other = 3;
  struct HandOn {
    const int* from;
    const int* to;
  };
  struct Case {
    const char* name;
    std::vector<HandOn> handed;
    const int* enabled;
    const int* focus;
    bool want;
  };
  const Case cases[] = {
      {"back to the command", {{&stop, &refresh}}, &stop, &refresh, true},
      {"not once the user moved on", {{&stop, &refresh}}, &stop, &other, false},
      {"not for another control", {{&stop, &refresh}}, &refresh, &refresh, false},
      {"through a second hand-on", {{&stop, &refresh}, {&refresh, &close}}, &stop, &close, true},
      {"the later command's own loan", {{&stop, &refresh}, {&other, &close}}, &other, &close, true},
      {"and not the earlier's", {{&stop, &refresh}, {&other, &close}}, &stop, &close, false},
      {"when nothing could take it", {{&stop, nullptr}}, &stop, nullptr, true},
      {"nothing handed on", {}, &stop, &refresh, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so no loan carries over from the case before.
    FocusReturn r;
    for (const HandOn& h : c.handed) r.handedOn(h.from, h.to);
    EXPECT_EQ(r.takesBack(c.enabled, c.focus), c.want);
    // Asking again is false in every case: the owner's first question cleared the loan, and a
    // control that is not the owner is refused anyway.
    EXPECT_FALSE(r.takesBack(c.enabled, c.focus)) << "a loan is paid back once";
  }
}

}  // namespace
}  // namespace vk
