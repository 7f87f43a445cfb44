// The Qt prompts' question box under the offscreen platform: its title, text, icon, buttons and
// owner, the answers of its ways of closing, and when it is not shown at all.
#include "gui/qt/qt_prompts.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "gui/qt/gui_test_support.h"

namespace vk::gui {
namespace {

struct QuestionFixture : ::testing::Test {
  // Asks over the owner and, once the box is on screen, hands it to act, which must close it; a
  // box still open after 10 s is answered No so that a failing test ends.
  bool ask(QWidget* mainWindow, const std::function<void(QMessageBox*)>& act) {
    opened = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QMessageBox* box = mainWindow ? mainWindow->findChild<QMessageBox*>() : nullptr;
      if (box == nullptr || !box->isVisible()) return;
      poll.stop();
      opened = true;
      act(box);
      QTimer::singleShot(10000, box, [box] { box->button(QMessageBox::No)->click(); });
    });
    poll.start(5);
    QtPrompts prompts([mainWindow] { return mainWindow; }, exiting);
    return prompts.askYesNo("Требуется обновление службы", "Обновить файл службы сейчас?\r\nДа или нет.",
                            MessageIcon::warning);
  }

  QuestionFixture() { qttest::takePendingQuit(); }

  QApplication& app = qttest::testApplication();  // before any widget
  QWidget owner;
  std::atomic<bool> exiting{false};
  bool opened = false;
};

TEST_F(QuestionFixture, AWarningWithYesAndNoOverTheMainWindow) {
  const bool yes = ask(&owner, [&](QMessageBox* box) {
    EXPECT_TRUE(box->isModal());
    EXPECT_EQ(box->parentWidget(), &owner);
    EXPECT_EQ(box->windowTitle().toStdString(), "Требуется обновление службы");
    EXPECT_EQ(box->text().toStdString(), "Обновить файл службы сейчас?\r\nДа или нет.");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    box->button(QMessageBox::Yes)->click();
  });
  EXPECT_TRUE(opened);
  EXPECT_TRUE(yes);
}

TEST_F(QuestionFixture, OnlyYesAnswersYes) {
  struct Case {
    const char* name;
    std::function<void(QMessageBox*)> close;
    bool yes;
  };
  const Case cases[] = {
      {"Yes", [](QMessageBox* b) { QTest::mouseClick(b->button(QMessageBox::Yes), Qt::LeftButton); }, true},
      {"Enter presses the default Yes", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); }, true},
      {"No", [](QMessageBox* b) { QTest::mouseClick(b->button(QMessageBox::No), Qt::LeftButton); }, false},
      {"Esc", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, false},
      {"close box", [](QMessageBox* b) { b->close(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(&owner, c.close), c.yes);
    EXPECT_TRUE(opened);
  }
}

TEST_F(QuestionFixture, NothingIsAskedWithoutAMainWindowOrOnceTheGUIExits) {
  const auto yes = [](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); };
  EXPECT_FALSE(ask(nullptr, yes));
  exiting = true;
  EXPECT_FALSE(ask(&owner, yes));
  EXPECT_FALSE(opened);
  EXPECT_EQ(owner.findChild<QMessageBox*>(), nullptr);
}

}  // namespace
}  // namespace vk::gui
