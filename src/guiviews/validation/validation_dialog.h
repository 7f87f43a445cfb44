// The validation dialog in its two variants: at start-up (or from the tray) it asks for the
// control check or the guided first start; during operation it shows the current problem,
// follows it while open and closes by itself once a complete snapshot shows it gone.
#pragma once

#include <functional>
#include <string>

#include "guiviews/framework/ui_prompts.h"
#include "guiviews/framework/window_shell_port.h"
#include "guiviews/validation/validation_need.h"

namespace vk {

// The buttons' actions and the slot of the text box.
inline constexpr const char* kValidationDialogAccept = "runValidation";
inline constexpr const char* kValidationDialogLater = "later";
inline constexpr const char* kValidationDialogTextSlot = "validationDialogText";

// Lines end in CR LF, the last line has none.
std::string startupValidationDialogText(const StartupValidationNeed& need);
UINode validationDialogDescription(const StartupValidationNeed& need, bool runtime);

// The window's side; every call runs on the GUI thread.
struct ValidationDialogDeps {
  WindowShellPort& shell;
  UIPrompts& prompts;
  std::function<void(const std::string&)> log;
};

class ValidationDialogs {
 public:
  explicit ValidationDialogs(ValidationDialogDeps deps);

  // Modal; true only for the action button. Without a main window or once exiting, false at
  // once; a dialog that cannot be built is logged and answers false.
  bool showValidationDialog(const StartupValidationNeed& need, bool runtime);

  // For every rendered snapshot while a runtime dialog is open: a required need replaces the
  // text when it changed; a need that is no longer required closes the dialog, but only on a
  // complete snapshot (a partial one may just have missed the problem).
  void refreshRuntimeValidationDialog(const StartupValidationNeed& need, bool complete);

  bool runtimeDialogOpen() const { return runtimeValidationDialog_ != nullptr; }
  // Set when the open runtime dialog was closed because the problem went away.
  bool runtimeValidationRecovered = false;

 private:
  ValidationDialogDeps deps_;
  UIOpenDialog* runtimeValidationDialog_ = nullptr;
};

}  // namespace vk
