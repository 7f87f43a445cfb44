// The validation prompts as the window holds them: one object that joins the start-up check,
// the runtime offer, the tray notice, the dialogs and the control check over the window's
// pieces, so the window builds it from one record.
#pragma once

#include <functional>
#include <string>

#include "guiviews/framework/tray_view.h"
#include "guiviews/validation/validation_check.h"
#include "guiviews/validation/validation_dialog.h"
#include "guiviews/validation/validation_flow_port.h"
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
  std::function<void(const std::string&)> log;
  ValidationWindowPort& window;
  StartupValidationQueries& queries;
  // Its tasks also tell whether a background task runs.
  ControlCheckDeps controlCheck;
};

class GUIValidation : private ValidationFlowPort {
  // Read by the pieces below, so made first.
  GUITasks* tasks_;
  ValidationWindowPort& window_;

 public:
  explicit GUIValidation(GUIValidationDeps deps);
  GUIValidation(const GUIValidation&) = delete;
  GUIValidation& operator=(const GUIValidation&) = delete;

  ValidationState state;
  ValidationDialogs dialogs;
  ControlCheck check;
  TrayValidationNotice tray;
  ValidationPrompts prompts;

 private:
  int busyTasks() override { return tasks_ ? tasks_->userActions() : 0; }
  void notifyTrayValidation(const StartupValidationNeed& need) override { tray.notifyTrayValidation(need); }
  void showRuntimeValidationDialog() override { prompts.showRuntimeValidationDialog(); }
  bool showStartupValidationDialog(const StartupValidationNeed& need) override {
    return dialogs.showValidationDialog(need, false);
  }
  void runStartupValidationFromGUI(const StartupValidationNeed& need) override {
    check.runStartupValidationFromGUI(need);
  }
  void initializeGUIPersonalOnline() override { window_.initializeGUIPersonalOnline(); }
  void markServiceFileUpdateOffered() override { window_.markServiceFileUpdateOffered(); }
};

}  // namespace vk
