// The window tests' user and the control check's offers: every offer (the start-up one, a
// runtime one) is answered as soon as its dialog shows, from inside the dialog's own loop, and
// kept for the test to read. The usual user came for something else and answers "Позже".
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <string>
#include <utility>
#include <vector>

#include "gui/qt/gui_test_support.h"

namespace vk::testing {

class ValidationOfferAnswerer {
 public:
  struct Offer {
    std::string title;
    std::string text;
  };

  explicit ValidationOfferAnswerer(QString answer) : answer_(std::move(answer)) {
    gui::qttest::testApplication();
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, [this] { answerOpenOffers(); });
    timer_.start();
  }
  // The offers answered so far (GUI thread).
  const std::vector<Offer>& offers() const { return offers_; }

 private:
  void answerOpenOffers() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      const QString title = dialog->windowTitle();
      if (title != QStringLiteral("Требуется контрольная проверка") &&
          title != QStringLiteral("Проверка работы службы"))
        continue;
      QString text;
      if (auto* label = dialog->findChild<QWidget*>(QStringLiteral("validationDialogText"))) {
        text = label->property("text").toString();
        if (text.isEmpty()) text = label->property("plainText").toString();
      }
      for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() != answer_) continue;
        offers_.push_back({title.toStdString(), text.toStdString()});
        button->click();
        break;
      }
    }
  }

  QString answer_;
  QTimer timer_;
  std::vector<Offer> offers_;
};

class ValidationOffersPostponed : public ValidationOfferAnswerer {
 public:
  ValidationOffersPostponed() : ValidationOfferAnswerer(QStringLiteral("Позже")) {}
};

}  // namespace vk::testing
