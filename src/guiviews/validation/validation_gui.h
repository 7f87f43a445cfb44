// The validation prompts as the window holds them: one object that joins the start-up check,
// the runtime offer, the tray notice, the dialogs and the control check over the window's
// pieces, so the window builds it from one record.
#pragma once

#include <functional>
#include <string>

#include "guiviews/framework/tray_view.h"
#include "guiviews/validation/validation_check.h"
#include "guiviews/validation/validation_dialog.h"
#include "guiviews/validation/validation_prompts.h"
#include "guiviews/validation/validation_state.h"
#include "guiviews/validation/validation_tray.h"

namespace vk {

struct GUIValidationDeps {
  GUIDispatch* dispatch = nullptr;
  DelayRunner* delays = nullptr;
  const Clock* clock = &systemClock();
  UIPrompts& prompts;
  WindowShellPort& shell;
  bool trayStart = false;
  // Started by another copy for a service action (ValidationPromptDeps).
  bool serviceActionStart = false;
  std::function<bool()> mainWindowExists;
  std::function<bool()> mainWindowVisible;
  // Null while no tray icon exists.
  std::function<TrayIconView*()> trayIcon;
  std::function<void()> showMainWindowFromTray;
  std::function<void(const std::string&)> log;
  std::function<void()> initializeGUIPersonalOnline;
  std::function<void()> markServiceFileUpdateOffered;
  StartupValidationQueries& queries;
  // Its tasks also tell whether a background task runs.
  ControlCheckDeps controlCheck;
};

class GUIValidation {
 public:
  explicit GUIValidation(GUIValidationDeps deps);
  GUIValidation(const GUIValidation&) = delete;
  GUIValidation& operator=(const GUIValidation&) = delete;

  ValidationState state;
  ValidationDialogs dialogs;
  ControlCheck check;
  TrayValidationNotice tray;
  ValidationPrompts prompts;
};

}  // namespace vk
