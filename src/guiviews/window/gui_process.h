// The start of the GUI process that both toolkits share: the log into the window, the
// single-instance guard, the start options, the window, the documentation's pictures when
// asked, the hand-over of edits saved without the service, the message loop, and the end.
#pragma once

#include <functional>

#include "base/result.h"
#include "guiviews/apps_options/gui_start_options.h"
#include "guiviews/framework/gui_shell_state.h"
#include "guiviews/framework/ui_prompts.h"

namespace vk {

// What a toolkit's shell does in the shared sequence.
struct GUIProcessParts {
  GUIShellState& shell;
  UIPrompts& prompts;
  // Once the guard exists, before it is asked; empty: nothing.
  std::function<void()> beforeGuardAcquired;
  std::function<Status(const GUIStartOptions&)> createGUI;
  // Once the window exists: the documentation's pictures when asked, then the loop and what
  // follows it.
  std::function<void()> scheduleSnapshots;
  std::function<void()> runMessageLoop;
  std::function<void()> afterMessageLoop;
};

// Runs the GUI process to its end; never returns.
[[noreturn]] void runGUIProcessParts(const GUIProcessParts& parts);

// Ends the process with `code` once the output is flushed, without static destructors.
[[noreturn]] void endGUIProcess(int code);

// The shared sequence over a toolkit's shell.
template <typename Shell>
[[noreturn]] void runGUIProcessOf(Shell& shell, void (*scheduleSnapshots)(Shell&),
                                  std::function<void()> beforeGuardAcquired = {}) {
  runGUIProcessParts(GUIProcessParts{
      .shell = shell,
      .prompts = shell.prompts(),
      .beforeGuardAcquired = std::move(beforeGuardAcquired),
      .createGUI = [&shell](const GUIStartOptions& options) { return shell.createGUI(options); },
      .scheduleSnapshots = [&shell, scheduleSnapshots] { scheduleSnapshots(shell); },
      .runMessageLoop = [&shell] { shell.runMessageLoop(); },
      .afterMessageLoop = [&shell] { shell.afterMessageLoop(); },
  });
}

}  // namespace vk
