// The notification-area icon behind a small interface, so the shell's close and exit paths
// can be exercised where no system tray exists.
#pragma once

#include <QAction>
#include <QIcon>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace vk::gui {

class TrayIconView {
 public:
  virtual ~TrayIconView() = default;
  virtual void showBalloon(const std::string& title, const std::string& text) = 0;
  // The menu item "Проверить и исправить…" (disabled until the validation offers it).
  virtual QAction* validationAction() = 0;
  // Hides and disposes the icon.
  virtual void remove() = 0;
};

struct TrayCallbacks {
  std::function<void()> open;        // "Открыть" and a double click
  std::function<void()> validation;  // "Проверить и исправить…" and a balloon click
  std::function<void()> close;       // "Закрыть"
};

using TrayFactory =
    std::function<Result<std::unique_ptr<TrayIconView>>(QWidget* owner, const QIcon& icon, TrayCallbacks callbacks)>;

// The system's notification area; an error where there is none.
Result<std::unique_ptr<TrayIconView>> makeSystemTrayIcon(QWidget* owner, const QIcon& icon, TrayCallbacks callbacks);

}  // namespace vk::gui
