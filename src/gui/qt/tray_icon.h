// The system's notification-area icon, owned by the main window.
#pragma once

#include <QIcon>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>
#include <memory>

#include "base/result.h"
#include "guiviews/framework/tray_view.h"

namespace vk::gui {

// What the icon needs of the system; tests replace it where there is no notification area.
struct QtTrayShell {
  // Empty: QSystemTrayIcon::isSystemTrayAvailable.
  std::function<bool()> available;
  // Empty: the icon's own QSystemTrayIcon::showMessage.
  std::function<void(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon)> showMessage;
};

// An error where the system has no notification area.
Result<std::unique_ptr<TrayIconView>> makeSystemTrayIcon(QWidget* owner, const QIcon& icon, TrayCallbacks callbacks,
                                                         QtTrayShell shell = {});

}  // namespace vk::gui
