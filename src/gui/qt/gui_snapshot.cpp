#include "gui/qt/gui_snapshot.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

#include "gui/qt/gui_shell.h"
#include "guiviews/window/gui_snapshots.h"
#include "guiviews/window/gui_window_flows.h"

namespace vk::gui {
namespace {

constexpr int kSettleMs = 400;

void save(QWidget* window, const QString& dir, const std::string& file) {
  QApplication::processEvents();
  const QString path = QDir(dir).filePath(QString::fromStdString(file));
  if (!window->grab().save(path)) std::fprintf(stderr, "snapshot: cannot write %s\n", path.toUtf8().constData());
}

// The pictures show the machine: they wait for the first status pass to be shown (the
// background-tasks line then says when) and for the live view's first fetch, at most this long.
constexpr int kFirstStatusWaitMs = 20000;

bool firstStatusShown(const GUIShell& shell) {
  UISlot* line = shell.slot("backgroundTasksLabel");
  return line != nullptr && line->text().starts_with("Статусы обновлены");
}

// The live view's first fetch has been answered (or has failed) once its connection line
// no longer says it connects.
bool firstLiveFetchShown(const GUIShell& shell) {
  UISlot* line = shell.slot("dnsLiveConnectionLabel");
  return line == nullptr || !line->text().starts_with("Подключение к живому журналу");
}

void takeSnapshots(GUIShell& shell, const QString& dir) {
  QWidget* window = shell.mainWindow();
  if (window == nullptr) return shell.requestGUIExit();
  QDir().mkpath(dir);
  QTabWidget* pages = shell.widgets().widget("advancedSplitter")->findChild<QTabWidget*>();
  for (const GUISnapshot& shot : guiSnapshots()) {
    if (!shot.dialogAction.empty()) {
      // Taken from inside the dialog's modal loop, which the action runs until it is closed.
      QTimer::singleShot(kSettleMs, window, [window, dir, file = shot.file] {
        // The innermost one: the dialog opened last, over any other still open.
        for (QDialog* d : window->findChildren<QDialog*>()) {
          if (!d->isVisible()) continue;
          bool inner = true;
          for (QDialog* c : d->findChildren<QDialog*>()) inner = inner && !c->isVisible();
          if (!inner) continue;
          save(d, dir, file);
          d->reject();
          return;
        }
        std::fprintf(stderr, "snapshot: no dialog for %s\n", file.c_str());
      });
      if (!shell.flows || !shell.flows->run(shot.dialogAction)) {
        std::fprintf(stderr, "snapshot: no action %s\n", shot.dialogAction.c_str());
      }
      continue;
    }
    if (shot.advancedPage) {
      if (pages == nullptr || *shot.advancedPage >= pages->count()) continue;
      if (!shell.advancedMode()) {
        if (UISlot* box = shell.slot("advancedModeCheck")) box->setChecked(true);
        shell.setAdvancedMode(true);
      }
      pages->setCurrentIndex(*shot.advancedPage);
      // The page's own tabs, where it has some, at the picture's page.
      if (auto* inner = pages->currentWidget()->findChild<QTabWidget*>()) inner->setCurrentIndex(shot.innerPage);
      QApplication::processEvents();
    }
    save(window, dir, shot.file);
  }
  shell.requestGUIExit();
}

void takeSnapshotsOnceStatusShown(GUIShell& shell, const QString& dir, int waitedMs) {
  if ((firstStatusShown(shell) && firstLiveFetchShown(shell)) || waitedMs >= kFirstStatusWaitMs) {
    QTimer::singleShot(kSettleMs, [&shell, dir] { takeSnapshots(shell, dir); });
    return;
  }
  QTimer::singleShot(100, [&shell, dir, waitedMs] { takeSnapshotsOnceStatusShown(shell, dir, waitedMs + 100); });
}

}  // namespace

void scheduleSnapshotsIfAsked(GUIShell& shell) {
  const auto dir = guiSnapshotDir();
  if (!dir) return;
  takeSnapshotsOnceStatusShown(shell, QString::fromStdString(*dir), 0);
}

}  // namespace vk::gui
