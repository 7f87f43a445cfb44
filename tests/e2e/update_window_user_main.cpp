// The program itself with a user at its window, for the self-update's end-to-end test: the
// same entry as Vardelkin.exe, and, once Qt's application exists, a user who presses
// "Проверить обновления" once the window shows and answers every box titled "Обновление
// Vardelkin" (Yes where it asks, else OK). Every text the header label takes and every box
// answered is appended as one line to the file named by VK_UPDATE_WINDOW_RECORD:
// "header|<text>" and "box|<text>", the box's line breaks written as "\n". The header is looked
// at before every event the program handles, not on a timer alone: each text reaches the label
// in a function of its own posted to the GUI thread, and on a loaded machine two of them can
// run between two timer ticks, so a sampling user would miss the first. With
// VK_UPDATE_WINDOW_CLOSE_DURING_DOWNLOAD set, the user closes the window as soon as the header
// shows a download's progress.
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/entry.h"
#include "core/command_line.h"
#include "platform/environment.h"

namespace {

void record(const std::string& line) {
  const char* path = std::getenv("VK_UPDATE_WINDOW_RECORD");
  if (path == nullptr || *path == '\0') return;
  std::ofstream out(path, std::ios::app | std::ios::binary);
  std::string flat;
  for (char c : line) {
    if (c == '\r') continue;
    flat += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  out << flat << '\n';
}

struct WindowUser {
  QString header;
  QPointer<QLabel> label;
  bool pressed = false;
  bool closed = false;

  // Records the header's text when it has changed since the last look; cheap, as it runs
  // before every event.
  void readHeader() {
    if (label == nullptr) {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* found = top->findChild<QLabel*>("updateStatusLabel")) label = found;
      }
      if (label == nullptr) return;
    }
    if (label->text() == header) return;
    header = label->text();
    record("header|" + header.toStdString());
    const char* closing = std::getenv("VK_UPDATE_WINDOW_CLOSE_DURING_DOWNLOAD");
    if (!closed && closing != nullptr && *closing != '\0' && header.startsWith("Загрузка ") && header.contains("%")) {
      closed = true;
      record("closed");
      // Not from inside the event filter: the window closes from the loop, as a user's click would.
      QTimer::singleShot(0, label->window(), [window = QPointer<QWidget>(label->window())] {
        if (window != nullptr) window->close();
      });
    }
  }

  // The header first: a box shows over the text the header had when it opened.
  void look() {
    readHeader();
    QWidget* window = label != nullptr ? label->window() : nullptr;
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        box != nullptr && box->windowTitle() == "Обновление Vardelkin" && box->isVisible()) {
      record("box|" + box->text().toStdString());
      QAbstractButton* answer = box->button(QMessageBox::Yes);
      if (answer == nullptr) answer = box->button(QMessageBox::Ok);
      if (answer != nullptr) answer->click();
    }
    if (pressed || window == nullptr || !window->isVisible()) return;
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
      if (b->text() == "Проверить обновления" && b->isEnabled()) {
        pressed = true;
        b->click();
      }
    }
  }
};

// Looks at the header before the application handles any event.
class HeaderWatch : public QObject {
 public:
  HeaderWatch(WindowUser& user, QObject* parent) : QObject(parent), user_(user) {}
  bool eventFilter(QObject*, QEvent*) override {
    user_.readHeader();
    return false;
  }

 private:
  WindowUser& user_;
};

void startWindowUser() {
  // Lives as long as the process; the timer runs in every loop, the modal boxes' included.
  auto* user = new WindowUser;
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, [user] { user->look(); });
  timer->start(10);
  QCoreApplication::instance()->installEventFilter(new HeaderWatch(*user, QCoreApplication::instance()));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startWindowUser)

int main(int argc, char** argv) {
  vk::setCommandLineArgs(vk::platform::commandLineArgs(argc, argv));
  return vk::runProcess();
}
