/*
 * Chooses where the keyboard goes when its control is lost, and keeps one open loan that can bring
 * it back.
 */
#include "guiviews/framework/focus_handoff.h"

namespace vk {

std::optional<std::size_t> focusHandoff(std::span<const FocusStop> stops, std::size_t from) {
  std::optional<std::size_t> firstField;
  const std::size_t n = stops.size();
  // Steps run from 1 to n, so `from` itself is tried last and an empty list never reaches the
  // modulo. From 2 of 3 the order is 0, 1, 2.
  for (std::size_t step = 1; step <= n; ++step) {
    const std::size_t i = (from + step) % n;
    if (!stops[i].usable) continue;
    if (!stops[i].field) return i;
    if (!firstField) firstField = i;
  }
  return firstField;
}

void FocusReturn::handedOn(Control from, Control to) {
  if (from == nullptr) return;
  // Stop to refresh, then refresh to close, keeps stop as the owner; a hand-on from a control that
  // is not the holder replaces the loan.
  if (owner_ == nullptr || from != holder_) owner_ = from;
  holder_ = to;
}

bool FocusReturn::takesBack(Control control, Control focus) {
  if (owner_ == nullptr || control != owner_) return false;
  const bool back = focus == holder_;
  owner_ = holder_ = nullptr;
  return back;
}

}  // namespace vk
