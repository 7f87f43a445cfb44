/*
 * Takes a GUI process from its first log line to its exit, so neither function returns. A process
 * that the single-instance guard turns away ends before options are loaded or a window is made. A
 * failed window creation is reported in a message box and skips the message loop; both outcomes
 * then release the guard and exit with code 0.
 */
#include "guiviews/window/gui_process.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/app_log.h"
#include "core/command_line.h"
#include "guiviews/apps_options/gui_start.h"

namespace vk {

void endGUIProcess(int code) {
  // std::_Exit need not flush open streams, so buffered output could be lost without this.
  std::fflush(nullptr);
  std::_Exit(code);
}

void runGUIProcessParts(const GUIProcessParts& parts) {
  GUIShellState& shell = parts.shell;
  setAppLogSink([&shell](const std::string& line) { shell.log.appendLine(line); });

  auto showMessageBox = [&prompts = parts.prompts](const std::string& text, MessageIcon icon) {
    prompts.messageBox("Vardelkin", text, icon);
  };
  SingleInstanceGuard* guard = newGUIInstanceGuard(showMessageBox);
  if (parts.beforeGuardAcquired) parts.beforeGuardAcquired();
  if (!guard->acquireSingleInstanceForGUI(commandLineArgs())) endGUIProcess(0);
  shell.guard = guard;
  shell.dispatch.setGUIThread(std::this_thread::get_id());

  const GUIStartOptions options = loadGUIStartOptions(commandLineArgs());
  if (auto created = parts.createGUI(options); !created) {
    showMessageBox("Ошибка GUI: " + created.error().message(), MessageIcon::error);
  } else {
    parts.scheduleSnapshots();
    syncPendingConfigWhenServiceAnswers(shell.dispatch.guiExiting, std::chrono::milliseconds(0));
    parts.runMessageLoop();
    parts.afterMessageLoop();
  }
  guard->releaseSingleInstance();
  endGUIProcess(0);
}

}  // namespace vk
