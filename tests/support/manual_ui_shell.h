// The real keyed tasks and dispatch of a shell, its GUI thread the calling test's and its posts
// held by a ManualUI. The chain thread still reads the shell's task hooks for a moment after the
// last task ends: the shell outlives the tests rather than the thread.
#pragma once

#include <thread>

#include "guiviews/framework/gui_shell_state.h"
#include "support/manual_ui.h"

namespace vk::testing {

struct ShellWithManualUI {
  ManualUI ui;
  GUIShellState shell{ui, [] { return nullptr; }};
};

inline ShellWithManualUI& sharedManualUIShell() {
  static ShellWithManualUI s;
  s.shell.dispatch.attachMainWindow(s.ui);
  s.shell.dispatch.setGUIThread(std::this_thread::get_id());
  return s;
}

}  // namespace vk::testing
