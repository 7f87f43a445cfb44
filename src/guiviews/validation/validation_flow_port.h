// What the tray notice and the prompts hand on, to each other, to the dialogs and the control
// check, and to the window's other flows. The joined validation implements it over its pieces
// and the window's side; every call runs on the GUI thread unless said otherwise.
#pragma once

#include "guiviews/validation/validation_need.h"

namespace vk {

// What the validation asks of the window's other flows.
class ValidationWindowPort {
 public:
  virtual ~ValidationWindowPort() = default;
  // The rules' online start, once a complete snapshot shows all healthy in a visible window.
  virtual void initializeGUIPersonalOnline() = 0;
  // Any thread: the start-up check takes the service file's update over, so no separate offer
  // this process.
  virtual void markServiceFileUpdateOffered() = 0;
};

class ValidationFlowPort : public ValidationWindowPort {
 public:
  // The user's tasks under way; any thread.
  virtual int busyTasks() = 0;
  // Every new verdict, the zero one included.
  virtual void notifyTrayValidation(const StartupValidationNeed& need) = 0;
  // The runtime dialog of the current runtime need.
  virtual void showRuntimeValidationDialog() = 0;
  // The start-up variant of the dialog; true when accepted.
  virtual bool showStartupValidationDialog(const StartupValidationNeed& need) = 0;
  virtual void runStartupValidationFromGUI(const StartupValidationNeed& need) = 0;
};

}  // namespace vk
