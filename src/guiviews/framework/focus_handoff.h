// Where the keyboard goes when the control that has it can no longer take it: disabled while it
// has the focus, or disabled or hidden while a dialog over its window was open. Both toolkit
// layers ask this, so the keyboard lands on the same control in either.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace vk {

// One control that takes the keyboard, in its window's reading order.
struct FocusStop {
  bool usable = false;  // shown and enabled now
  bool field = false;   // takes typing: a line, an editable text, a list
};

// The usable control after `from` in reading order, round the end. Fields are passed over while
// a control of another kind is usable, so keys meant for the lost control change no setting.
// None when nothing is usable.
std::optional<std::size_t> focusHandoff(std::span<const FocusStop> stops, std::size_t from);

// The keyboard's way back once a task ends: a control that handed it on (disabled while it had
// it, or while a prompt over its window was open) takes it back when it is enabled again, if
// the keyboard is still where it was handed, so the user's next key reaches the control they
// used and not a neighbour that changes something else. One per window; controls are opaque.
class FocusReturn {
 public:
  using Control = const void*;
  // The keyboard went from `from` to `to` (none: no control has it). A hand-on from the control
  // that holds the loan keeps the first owner.
  void handedOn(Control from, Control to);
  // `control` is enabled again while `focus` has the keyboard: true when it should take it back.
  // Any answer for the loan's owner ends the loan.
  bool takesBack(Control control, Control focus);

 private:
  Control owner_ = nullptr;
  Control holder_ = nullptr;
};

}  // namespace vk
