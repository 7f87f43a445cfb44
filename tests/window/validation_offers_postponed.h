// The window tests' user came for something other than the control check: every offer of it
// (the start-up one on a machine without the service, a runtime one) is answered "Позже" as
// soon as its dialog shows, from inside the dialog's own loop.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <atomic>

#include "gui/qt/gui_test_support.h"

namespace vk::testing {

class ValidationOffersPostponed {
 public:
  ValidationOffersPostponed() {
    gui::qttest::testApplication();
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, [this] { postponeOpenOffers(); });
    timer_.start();
  }
  // How many offers were answered.
  int postponed() const { return postponed_.load(); }

 private:
  void postponeOpenOffers() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      const QString title = dialog->windowTitle();
      if (title != QStringLiteral("Требуется контрольная проверка") && title != QStringLiteral("Проверка работы службы"))
        continue;
      for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() != QStringLiteral("Позже")) continue;
        ++postponed_;
        button->click();
        break;
      }
    }
  }

  QTimer timer_;
  std::atomic<int> postponed_{0};
};

}  // namespace vk::testing
