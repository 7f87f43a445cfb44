/*
 * Turns each validation verdict into the state of the tray icon, and a click there into the
 * matching dialog. The verdict is stored first, so it is kept without an icon and
 * openTrayValidation works from the latest one. A signature of the last announced reasons decides
 * whether a new balloon is raised. Opening shows the window, then takes the prompt flag in the
 * shared ValidationState, so a dialog opens only while no other prompt holds it.
 */
#include "guiviews/validation/validation_tray.h"

#include <utility>

#include "base/text.h"

namespace vk {
namespace {

constexpr std::string_view kOpenWindowLine = "Откройте окно для проверки и исправления.";
// A reason of 198 code points plus 42 for the line break and the closing line makes 240 and stays
// whole; one of 199 is cut to 175 + 1 + 42 = 218.
constexpr std::size_t kMaxBalloonRunes = 240;
constexpr std::size_t kCutBalloonRunes = 175;

}  // namespace

std::string trayValidationBalloonText(const std::string& firstReason) {
  std::string text = firstReason + "\n" + std::string(kOpenWindowLine);
  if (runeCount(text) <= kMaxBalloonRunes) return text;
  text.resize(runeOffset(text, kCutBalloonRunes));
  return text + "…\n" + std::string(kOpenWindowLine);
}

TrayValidationNotice::TrayValidationNotice(TrayValidationDeps deps, ValidationState& state)
    : deps_(std::move(deps)), state_(state) {}

void TrayValidationNotice::notifyTrayValidation(const StartupValidationNeed& need) {
  trayValidationNeed_ = need;
  TrayIconView* tray = deps_.shell.trayIcon();
  if (tray == nullptr) return;
  tray->setValidationEnabled(need.Required);
  if (!need.Required || need.Reasons.empty()) {
    // Forgotten, so that the same reasons raise a balloon again when they come back.
    lastTrayValidationSignature_.clear();
    tray->setToolTip(kTrayDefaultToolTip);
    return;
  }
  tray->setToolTip(kTrayValidationToolTip);
  std::string signature = runtimeValidationSignature(need);
  if (signature == lastTrayValidationSignature_) return;
  lastTrayValidationSignature_ = std::move(signature);
  tray->showWarningBalloon(kTrayValidationBalloonTitle, trayValidationBalloonText(need.Reasons.front()));
}

void TrayValidationNotice::openTrayValidation() {
  deps_.shell.showMainWindowFromTray();
  if (!trayValidationNeed_.Required || deps_.flow.busyTasks() > 0) return;
  if (!state_.takePromptBusy()) return;
  // Released on every way out, an exception of a dialog included.
  struct Release {
    ValidationState& state;
    ~Release() { state.releasePromptBusy(); }
  } release{state_};
  if (trayValidationNeed_.Runtime) {
    deps_.flow.showRuntimeValidationDialog();
    return;
  }
  // A copy, since notifyTrayValidation may replace the member while the dialog is open.
  const StartupValidationNeed need = trayValidationNeed_;
  if (deps_.flow.showStartupValidationDialog(need)) deps_.flow.runStartupValidationFromGUI(need);
}

}  // namespace vk
