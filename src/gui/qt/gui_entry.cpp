/*
 * Brings up the GUI process: it ends with code 1 when no display is configured, and otherwise
 * creates the Qt application before the shell, whose widgets need it.
 */
#include "gui/qt/gui_entry.h"

#include <QApplication>
#include <cstdio>

#include "gui/qt/gui_shell.h"
#include "gui/qt/gui_snapshot.h"
#include "gui/qt/qt_translations.h"
#include "guiviews/window/gui_process.h"
#include "platform/environment.h"

namespace vk::gui {
namespace {

bool displayAvailable() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    // A variable set to an empty string counts as not set.
    if (auto v = platform::getEnv(name); v && !v->empty()) return true;
  }
  return false;
}

QApplication& application() {
  // QApplication keeps referring to argc and argv, so both must live as long as it does.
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
    endGUIProcess(1);
  }
  application();
  auto* shell = new GUIShell;  // lives until the process ends
  runGUIProcessOf(*shell, &scheduleSnapshotsIfAsked);
}

}  // namespace vk::gui
