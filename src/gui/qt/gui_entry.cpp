#include "gui/qt/gui_entry.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/app_log.h"
#include "core/command_line.h"
#include "core/config_files.h"
#include "core/config_sync.h"
#include "core/gui_settings.h"
#include "domainrules/rules_store.h"
#include "gui/qt/gui_shell.h"
#include "gui/qt/gui_snapshot.h"
#include "gui/qt/qt_translations.h"
#include "guiviews/gui_start.h"
#include "platform/environment.h"
#include "platform/http_client.h"
#include "platform/session_objects.h"

namespace vk::gui {
namespace {

[[noreturn]] void endProcess(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

bool displayAvailable() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    if (auto v = platform::getEnv(name); v && !v->empty()) return true;
  }
  return false;
}

QApplication& application() {
  static int argc = 1;
  static char name[] = "Vardelkin.exe";
  static char* argv[] = {name, nullptr};
  // Never destroyed: the process ends without static destructors.
  static auto* app = [] {
    auto* made = new QApplication(argc, argv);
    installRussianQtTranslations();
    return made;
  }();
  return *app;
}

}  // namespace

void runGUIProcess() {
  if (!displayAvailable()) {
    std::fputs("Vardelkin: no display for the GUI (set DISPLAY, or QT_QPA_PLATFORM=offscreen)\n", stderr);
    endProcess(1);
  }
  application();
  auto* shell = new GUIShell;  // lives until the process ends
  setAppLogSink([shell](const std::string& line) { shell->log.appendLine(line); });

  auto showMessageBox = [shell](const std::string& text, MessageIcon icon) {
    shell->prompts().messageBox("Vardelkin", text, icon);
  };
  SingleInstanceGuard* guard = newGUIInstanceGuard(showMessageBox);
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

}  // namespace vk::gui
