#include "gui/win32/win32_entry.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/app_log.h"
#include "core/command_line.h"
#include "gui/win32/activation_win32.h"
#include "gui/win32/win32_shell.h"
#include "gui/win32/win32_snapshot.h"
#include "guiviews/gui_start.h"
#include "platform/console.h"
#include "platform/session_objects.h"

namespace vk::gui::win32 {
namespace {

[[noreturn]] void endProcess(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

void runGUIProcess() {
  // A second copy's answer reaches the console it was started from, if any.
  platform::attachParentConsole();
  auto* shell = new Win32GUIShell;  // lives until the process ends
  setAppLogSink([shell](const std::string& line) { shell->log.appendLine(line); });

  auto showMessageBox = [shell](const std::string& text, MessageIcon icon) {
    shell->prompts().messageBox("Vardelkin", text, icon);
  };
  SingleInstanceGuard* guard = newGUIInstanceGuard(showMessageBox);
  // Started by the user, this copy may pass the foreground on to a running GUI it signals.
  allowRunningCopyToTakeForeground();
  if (!guard->acquireSingleInstanceForGUI(commandLineArgs())) endProcess(0);
  shell->guard = guard;
  shell->dispatch.setGUIThread(std::this_thread::get_id());

  const GUIStartOptions options = loadGUIStartOptions(commandLineArgs());
  if (auto created = shell->createGUI(options); !created) {
    showMessageBox("Ошибка GUI: " + created.error().message(), MessageIcon::error);
  } else {
    scheduleSnapshotsIfAsked(*shell);
    syncPendingConfigWhenServiceAnswers(shell->dispatch.guiExiting, std::chrono::milliseconds(0));
    shell->runMessageLoop();
    shell->afterMessageLoop();
  }
  guard->releaseSingleInstance();
  endProcess(0);
}

}  // namespace vk::gui::win32
