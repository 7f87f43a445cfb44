#include "gui/qt/gui_snapshot.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

#include "gui/qt/gui_shell.h"
#include "platform/environment.h"

namespace vk::gui {
namespace {

constexpr int kSettleMs = 400;
const char* const kPageFiles[] = {"advanced-simple", "advanced-dns-proxy", "advanced-apps", "advanced-system-status",
                                  "advanced-service"};

void save(QWidget* window, const QString& dir, const QString& name) {
  QApplication::processEvents();
  const QString path = QDir(dir).filePath(name + ".png");
  if (!window->grab().save(path)) std::fprintf(stderr, "snapshot: cannot write %s\n", path.toUtf8().constData());
}

}  // namespace

void scheduleSnapshotsIfAsked(GUIShell& shell) {
  const auto dir = platform::getEnv(kSnapshotDirEnv);
  if (!dir || dir->empty()) return;
  QTimer::singleShot(kSettleMs, [&shell, dir = QString::fromStdString(*dir)] {
    QWidget* window = shell.mainWindow();
    if (window == nullptr) return shell.requestGUIExit();
    QDir().mkpath(dir);
    save(window, dir, "simple");
    if (UISlot* box = shell.slot("advancedModeCheck")) box->setChecked(true);
    shell.setAdvancedMode(true);
    QTabWidget* pages = shell.widgets().widget("advancedSplitter")->findChild<QTabWidget*>();
    for (int i = 0; pages != nullptr && i < pages->count() && i < 5; ++i) {
      pages->setCurrentIndex(i);
      QApplication::processEvents();
      save(window, dir, kPageFiles[i]);
    }
    shell.requestGUIExit();
  });
}

}  // namespace vk::gui
