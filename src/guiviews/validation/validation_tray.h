// The validation need in the notification area: the tooltip, one warning balloon per new set of
// reasons, the menu entry "Проверить и исправить…", and the dialog that a click on the balloon
// or the entry opens. GUI thread only.
#pragma once

#include <string>

#include "guiviews/framework/tray_view.h"
#include "guiviews/framework/window_shell_port.h"
#include "guiviews/validation/validation_flow_port.h"
#include "guiviews/validation/validation_state.h"

namespace vk {

inline constexpr const char* kTrayValidationToolTip = "Vardelkin — требуется участие пользователя";
inline constexpr const char* kTrayDefaultToolTip = "Vardelkin — открыть интерфейс";
inline constexpr const char* kTrayValidationBalloonTitle = "Vardelkin: требуется участие";

// The balloon's text for the first reason, cut when longer than 240 code points.
std::string trayValidationBalloonText(const std::string& firstReason);

struct TrayValidationDeps {
  // The icon, while there is one, and the window it opens.
  WindowShellPort& shell;
  ValidationFlowPort& flow;
};

class TrayValidationNotice {
 public:
  TrayValidationNotice(TrayValidationDeps deps, ValidationState& state);

  // The start-up and runtime validation hand every new verdict here, the zero one included.
  void notifyTrayValidation(const StartupValidationNeed& need);
  // The balloon click and the menu entry.
  void openTrayValidation();

  // Read by the showing from the tray, which leaves the online rules alone while it is required.
  const StartupValidationNeed& trayValidationNeed() const { return trayValidationNeed_; }

 private:
  TrayValidationDeps deps_;
  ValidationState& state_;
  StartupValidationNeed trayValidationNeed_;
  std::string lastTrayValidationSignature_;
};

}  // namespace vk
