// The tray notice over nothing but an icon: no window to show, no task running, no dialog; for
// the toolkits' tests of what a validation need does to their icons.
#pragma once

#include <functional>

#include "guiviews/validation/validation_tray.h"

namespace vk::testing {

inline TrayValidationDeps trayOnlyDeps(std::function<TrayIconView*()> icon) {
  return {.trayIcon = std::move(icon),
          .showMainWindowFromTray = nullptr,
          .busyTasks = [] { return 0; },
          .showRuntimeValidationDialog = nullptr,
          .showStartupValidationDialog = nullptr,
          .runStartupValidationFromGUI = nullptr};
}

}  // namespace vk::testing
