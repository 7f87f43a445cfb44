// The notification-area icon as the shell sees it, behind a small interface that each toolkit
// implements, so that the close and exit paths also run where no system tray exists.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace vk {

class TrayIconView {
 public:
  virtual ~TrayIconView() = default;
  virtual void showBalloon(const std::string& title, const std::string& text) = 0;
  // A balloon with the system's warning icon; a toolkit that has none shows showBalloon's.
  virtual void showWarningBalloon(const std::string& title, const std::string& text) { showBalloon(title, text); }
  // The icon's tooltip; a toolkit that does not override it keeps the one it was made with.
  virtual void setToolTip(const std::string& text) { (void)text; }
  // The menu item "Проверить и исправить…" (disabled until the validation offers it).
  virtual void setValidationEnabled(bool on) = 0;
  virtual bool validationEnabled() const = 0;
  // Hides and disposes the icon.
  virtual void remove() = 0;
};

struct TrayCallbacks {
  std::function<void()> open;        // "Открыть" and a double click
  std::function<void()> validation;  // "Проверить и исправить…" and a balloon click
  std::function<void()> close;       // "Закрыть"
};

// Makes the icon once the main window exists; an error where there is no notification area.
using TrayFactory = std::function<Result<std::unique_ptr<TrayIconView>>(TrayCallbacks callbacks)>;

}  // namespace vk
