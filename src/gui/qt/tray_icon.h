// The system's notification-area icon, owned by the main window.
#pragma once

#include <QIcon>
#include <QWidget>
#include <memory>

#include "base/result.h"
#include "guiviews/tray_view.h"

namespace vk::gui {

// An error where the system has no notification area.
Result<std::unique_ptr<TrayIconView>> makeSystemTrayIcon(QWidget* owner, const QIcon& icon, TrayCallbacks callbacks);

}  // namespace vk::gui
