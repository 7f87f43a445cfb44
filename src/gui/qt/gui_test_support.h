// One application object for the widget tests (offscreen), and a way to let the GUI thread run
// what other threads posted.
#pragma once

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <functional>
#include <thread>

namespace vk::gui::qttest {

inline QApplication& testApplication() {
  static int argc = 1;
  static char name[] = "vk_gui_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QApplication(argc, argv);
  return *app;
}

// An exit asked for while no event loop ran (a shell test's requestGUIExit) stays pending and
// would end the next modal loop at once; a short run of the application's loop takes it.
inline void takePendingQuit() {
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QApplication::exec();
}

// Processes events until the condition holds or the time is up.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace vk::gui::qttest
