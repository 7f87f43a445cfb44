// Where the keyboard goes when the widget that has it can take it no more: along the window's
// focus chain by the hand-off of focus_handoff.h, given without the Tab's reason, so a line it
// lands on keeps its text unselected.
#pragma once

#include <QPointer>
#include <QWidget>

namespace vk::gui {

// Before `losing` (or a widget inside it) is disabled: when its window's focus is there, it
// moves on now, while Qt would give it to whatever comes next, a field included.
void handFocusOnFrom(QWidget& losing);

// After `enabled` is enabled again: the keyboard handed on from it comes back when it is still
// where it was handed, so the control that started a task has it once the task ends.
void takeFocusBack(QWidget& enabled);

// After a prompt over window: the focus back on control if it can take it, else on the widget
// the hand-off picks after it. Nothing when control is gone or not in window.
void giveFocusBack(QWidget& window, const QPointer<QWidget>& control);

// Where a dialog's keyboard starts: its first field that takes typing, else its default button,
// so a read-only text never holds the first key.
void focusFirstField(QWidget& dialog);

}  // namespace vk::gui
