// The validation need in the notification area: the tooltip, one warning balloon per new set of
// reasons, the menu entry "Проверить и исправить…", and the dialog that a click on the balloon
// or the entry opens. GUI thread only.
#pragma once

#include <functional>
#include <string>

#include "guiviews/framework/tray_view.h"
#include "guiviews/validation/validation_state.h"

namespace vk {

inline constexpr const char* kTrayValidationToolTip = "Vardelkin — требуется участие пользователя";
inline constexpr const char* kTrayDefaultToolTip = "Vardelkin — открыть интерфейс";
inline constexpr const char* kTrayValidationBalloonTitle = "Vardelkin: требуется участие";

// The balloon's text for the first reason, cut when longer than 240 code points.
std::string trayValidationBalloonText(const std::string& firstReason);

struct TrayValidationDeps {
  // Null when no tray icon exists.
  std::function<TrayIconView*()> trayIcon;
  std::function<void()> showMainWindowFromTray;
  std::function<int()> busyTasks;
  // The runtime dialog of the current runtime need.
  std::function<void()> showRuntimeValidationDialog;
  // The start-up variant of the dialog; true when accepted.
  std::function<bool(const StartupValidationNeed&)> showStartupValidationDialog;
  std::function<void(const StartupValidationNeed&)> runStartupValidationFromGUI;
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
