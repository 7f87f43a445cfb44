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

}  // namespace vk
