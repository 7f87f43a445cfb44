/*
 * Puts an icon with a three-item menu into the system's notification area and shows balloons from
 * it. Construction wires menu items, icon presses and balloon clicks to the given callbacks;
 * afterwards callers drive the icon through TrayIconView. The icon, menu and validation item are
 * shared state: remove() nulls them together and the other methods test them first, so calls after
 * removal do nothing. makeSystemTrayIcon checks the owner and the notification area before
 * anything is created.
 */
#include "gui/qt/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <chrono>

#include "guiviews/framework/tray_click.h"

namespace vk::gui {
namespace {

class SystemTrayIcon final : public TrayIconView {
 public:
  SystemTrayIcon(QWidget* owner, const QIcon& icon, TrayCallbacks callbacks, QtTrayShell shell)
      : icon_(new QSystemTrayIcon(owner)),
        menu_(new QMenu(owner)),
        clicks_(QApplication::doubleClickInterval()),
        shell_(std::move(shell)) {
    if (!icon.isNull()) icon_->setIcon(icon);
    icon_->setToolTip(QString::fromUtf8("Vardelkin — открыть или закрыть программу"));
    QAction* open = menu_->addAction(QString::fromUtf8("Открыть"));
    QFont bold = open->font();
    bold.setBold(true);
    open->setFont(bold);
    menu_->setDefaultAction(open);
    validation_ = menu_->addAction(QString::fromUtf8("Проверить и исправить…"));
    // Stays grey until setValidationEnabled(true).
    validation_->setEnabled(false);
    QAction* close = menu_->addAction(QString::fromUtf8("Закрыть"));
    // Each lambda keeps its own copy of its callback, which may be empty. With icon_ as the
    // context object the connections end when the icon is destroyed.
    QObject::connect(open, &QAction::triggered, icon_, [cb = callbacks.open] {
      if (cb) cb();
    });
    QObject::connect(validation_, &QAction::triggered, icon_, [cb = callbacks.validation] {
      if (cb) cb();
    });
    QObject::connect(close, &QAction::triggered, icon_, [cb = callbacks.close] {
      if (cb) cb();
    });
    QObject::connect(icon_, &QSystemTrayIcon::activated, icon_,
                     [this, cb = callbacks.open](QSystemTrayIcon::ActivationReason reason) {
                       // Left-button presses only; the detector pairs them into double clicks.
                       // Qt reports the second press of a quick pair as DoubleClick, not Trigger.
                       if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
                       // press() stands first so that the detector counts the press even when no
                       // callback is set.
                       if (clicks_.press(std::chrono::steady_clock::now()) && cb) cb();
                     });
    // Qt's signal does not say which balloon was clicked, so a click on an information balloon
    // runs the validation callback too.
    QObject::connect(icon_, &QSystemTrayIcon::messageClicked, icon_, [cb = callbacks.validation] {
      if (cb) cb();
    });
    icon_->setContextMenu(menu_);
    icon_->show();
  }
  ~SystemTrayIcon() override { remove(); }

  void showBalloon(const std::string& title, const std::string& text) override {
    balloon(title, text, QSystemTrayIcon::Information);
  }
  void showWarningBalloon(const std::string& title, const std::string& text) override {
    balloon(title, text, QSystemTrayIcon::Warning);
  }
  void setToolTip(const std::string& text) override {
    if (icon_) icon_->setToolTip(QString::fromStdString(text));
  }
  void setValidationEnabled(bool on) override {
    if (validation_) validation_->setEnabled(on);
  }
  bool validationEnabled() const override { return validation_ && validation_->isEnabled(); }
  void remove() override {
    if (!icon_) return;
    icon_->hide();
    // deleteLater lets remove() be called from one of the icon's or menu's own signals, such as
    // the close item's: the sender lives until control is back in the event loop. Nulling the
    // pointers at once makes a second remove(), the destructor's included, a no-op.
    icon_->deleteLater();
    menu_->deleteLater();
    icon_ = nullptr;
    menu_ = nullptr;
    validation_ = nullptr;
  }

 private:
  void balloon(const std::string& title, const std::string& text, QSystemTrayIcon::MessageIcon kind) {
    if (!icon_) return;
    const QString t = QString::fromStdString(title), body = QString::fromStdString(text);
    if (shell_.showMessage) {
      shell_.showMessage(t, body, kind);
    } else {
      icon_->showMessage(t, body, kind);
    }
  }

  QSystemTrayIcon* icon_;
  QMenu* menu_;
  QAction* validation_ = nullptr;
  TrayDoubleClick clicks_;
  QtTrayShell shell_;
};

}  // namespace

Result<std::unique_ptr<TrayIconView>> makeSystemTrayIcon(QWidget* owner, const QIcon& icon, TrayCallbacks callbacks,
                                                         QtTrayShell shell) {
  if (owner == nullptr) return fail("главное окно ещё не создано");
  const bool available = shell.available ? shell.available() : QSystemTrayIcon::isSystemTrayAvailable();
  if (!available) return fail("область уведомлений системы недоступна");
  return std::unique_ptr<TrayIconView>(new SystemTrayIcon(owner, icon, std::move(callbacks), std::move(shell)));
}

}  // namespace vk::gui
