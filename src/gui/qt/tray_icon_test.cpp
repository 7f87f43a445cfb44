// The Qt notification-area icon with a stand-in for the system's side (offscreen has no tray):
// its tooltip and menu, the balloons with their icons, and a validation need as the tray
// notice hands it to the icon.
#include "gui/qt/tray_icon.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <vector>

#include "gui/qt/gui_test_support.h"
#include "guiviews/validation/validation_tray.h"
#include "support/tray_notice.h"

namespace vk::gui {
namespace {

struct Balloon {
  std::string title, text;
  QSystemTrayIcon::MessageIcon icon;
};

struct TrayFixture : ::testing::Test {
  std::unique_ptr<TrayIconView> make() {
    QtTrayShell shell;
    shell.available = [] { return true; };
    shell.showMessage = [this](const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon) {
      balloons.push_back({title.toStdString(), text.toStdString(), icon});
    };
    auto made = makeSystemTrayIcon(
        &owner, QIcon(), {.open = [this] { ++opens; }, .validation = [this] { ++validations; }, .close = nullptr},
        shell);
    EXPECT_TRUE(made) << made.error().message();
    return made ? std::move(*made) : nullptr;
  }
  QSystemTrayIcon* icon() const { return owner.findChild<QSystemTrayIcon*>(); }
  QAction* validationItem() const {
    for (QAction* a : owner.findChild<QMenu*>()->actions()) {
      if (a->text().toStdString() == "Проверить и исправить…") return a;
    }
    return nullptr;
  }

  QApplication& app = qttest::testApplication();  // before any widget
  QWidget owner;
  std::vector<Balloon> balloons;
  int validations = 0;
  int opens = 0;
};

TEST_F(TrayFixture, WithoutANotificationAreaThereIsNoIcon) {
  auto made = makeSystemTrayIcon(&owner, QIcon(), {}, {.available = [] { return false; }, .showMessage = nullptr});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "область уведомлений системы недоступна");
  EXPECT_EQ(icon(), nullptr);
  EXPECT_FALSE(makeSystemTrayIcon(nullptr, QIcon(), {}, {.available = [] { return true; }, .showMessage = nullptr}));
}

TEST_F(TrayFixture, AValidationNeedReachesTheTooltipTheWarningBalloonAndTheMenu) {
  auto tray = make();
  ASSERT_NE(tray, nullptr);
  ASSERT_NE(icon(), nullptr);
  EXPECT_EQ(icon()->toolTip().toStdString(), "Vardelkin — открыть или закрыть программу");
  ASSERT_NE(validationItem(), nullptr);
  EXPECT_FALSE(validationItem()->isEnabled());

  ValidationState state;
  vk::testing::TrayOnly only(tray.get());
  TrayValidationNotice notice(only.deps(), state);
  StartupValidationNeed need;
  need.Runtime = true;
  need.addReason("Служба не отвечает: " + std::string(250, 'x'));
  need.addReason("DNS-Прокси остановлен.");
  notice.notifyTrayValidation(need);
  EXPECT_EQ(icon()->toolTip().toStdString(), kTrayValidationToolTip);
  ASSERT_EQ(balloons.size(), 1u);
  EXPECT_EQ(balloons[0].title, kTrayValidationBalloonTitle);
  EXPECT_EQ(balloons[0].text, trayValidationBalloonText(need.Reasons.front()));
  EXPECT_EQ(balloons[0].icon, QSystemTrayIcon::Warning);
  EXPECT_TRUE(validationItem()->isEnabled());
  EXPECT_TRUE(tray->validationEnabled());
  // The balloon's click and the menu item both lead to the validation.
  emit icon()->messageClicked();
  validationItem()->trigger();
  EXPECT_EQ(validations, 2);

  notice.notifyTrayValidation(need);
  EXPECT_EQ(balloons.size(), 1u) << "one balloon per set of reasons";

  notice.notifyTrayValidation(StartupValidationNeed{});
  EXPECT_EQ(icon()->toolTip().toStdString(), kTrayDefaultToolTip);
  EXPECT_FALSE(validationItem()->isEnabled());

  // An information balloon keeps its own icon.
  tray->showBalloon("Vardelkin", "Программа продолжает работать.");
  ASSERT_EQ(balloons.size(), 2u);
  EXPECT_EQ(balloons[1].icon, QSystemTrayIcon::Information);

  // Nothing reaches an icon that is gone.
  tray->remove();
  tray->setToolTip("после удаления");
  tray->showWarningBalloon("Vardelkin", "после удаления");
  EXPECT_EQ(balloons.size(), 2u);
}

// A double click opens the window however the platform reports its second press: as a second
// Trigger, or (as X11 does) as DoubleClick. Other reasons open nothing.
TEST_F(TrayFixture, ADoubleClickOnTheIconOpensTheWindow) {
  using R = QSystemTrayIcon::ActivationReason;
  const struct {
    const char* what;
    std::vector<R> presses;
    int opens;
  } cases[] = {
      {"two triggers", {R::Trigger, R::Trigger}, 1},
      {"a trigger, then the platform's double click", {R::Trigger, R::DoubleClick}, 1},
      {"one press", {R::Trigger}, 0},
      {"the context menu and the middle button", {R::Context, R::MiddleClick, R::Context}, 0},
      {"a third press starts a new pair", {R::Trigger, R::DoubleClick, R::Trigger}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    opens = 0;
    auto tray = make();
    ASSERT_NE(tray, nullptr);
    for (R reason : c.presses) emit icon()->activated(reason);
    EXPECT_EQ(opens, c.opens);
    tray->remove();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
}  // namespace vk::gui
