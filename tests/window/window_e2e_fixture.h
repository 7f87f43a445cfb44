// The real window (Qt, offscreen, in the test process) as this build's window on a simulated
// machine whose service is the real executable. The free helpers serve a window of any
// lifetime; the fixtures hold one window for the whole test and work its buttons as a user does.
#pragma once

#include <gtest/gtest.h>

#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/app_log.h"
#include "gui/qt/gui_shell.h"
#include "gui/qt/gui_test_support.h"
#include "guiviews/window/gui_window_flows.h"
#include "routes/vpn_network.h"
#include "window/real_executable_window.h"
#include "window/recorded_app_log.h"
#include "winsim/state.h"

namespace vk::testing {

using namespace std::chrono_literals;

// The window starts with the service's gateway and stands for the real executable, which the
// service page installs and the bootstrap runs.
inline GUIStartOptions thisBuildsWindowOptions() {
  GUIStartOptions o;
  o.config = defaultConfig();
  o.config.Gateway = kVPNGateway;
  o.installEnv = realExecutableInstallEnv();
  return o;
}

// The service's copy of the executable becomes this build's, so nothing offers to update it.
inline void useThisBuildAsTheServiceFile(const std::string& serviceFile) {
  std::filesystem::copy_file(besideTest("Vardelkin.exe"), serviceFile,
                             std::filesystem::copy_options::overwrite_existing);
}

// Stops the window's pollers; the tasks may still post, so their posts land before the window goes.
inline void stopWindow(gui::GUIShell& shell) {
  if (shell.flows) shell.flows->stop();
  gui::qttest::pumpUntil([&] { return shell.tasks.busyTasks() == 0; }, 60s);
}

// The test's one window over the fixture's machine, and what the test does at it.
template <class Fixture>
class WindowTestBase : public Fixture {
 protected:
  // The user has run the control check with this build before: no start-up offer of it.
  void openWindowWith(const GUIStartOptions& options) {
    markStartupValidationDoneForWindowTests();
    auto created = shell.createGUI(options);
    ASSERT_TRUE(created) << created.error().message();
  }
  // The window of a user without administrator rights, whose elevation prompt gets the answer.
  void openWindowAsUser(const std::string& elevationAnswer, const GUIStartOptions& options) {
    setMachine("administrator", false);
    setMachine("elevationPolicy", elevationAnswer);
    openWindowWith(options);
  }
  void setMachine(const std::string& key, const nlohmann::ordered_json& value) {
    ASSERT_TRUE(this->machine->withState(winsim::Doc::machine, [&](nlohmann::ordered_json& d) -> Status {
      d[key] = value;
      return {};
    }));
  }

  std::string text(const std::string& slot) const {
    UISlot* s = shell.slot(slot);
    return s ? s->text() : std::string();
  }
  bool idle() const { return shell.tasks.busyTasks() == 0; }
  // The window's button of that caption (the first one, in the order the window holds them).
  QPushButton* buttonCaptioned(const QString& caption) {
    for (QPushButton* b : shell.mainWindow()->findChildren<QPushButton*>()) {
      if (b->text() == caption) return b;
    }
    return nullptr;
  }
  // Presses it once it is enabled and no task runs, so the press is not refused; what
  // `context` gives is added to a failure.
  void press(QPushButton* button, std::chrono::seconds limit = 60s,
             const std::function<std::string()>& context = nullptr) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(gui::qttest::pumpUntil([&] { return button->isEnabled() && idle(); }, limit))
        << button->objectName().toStdString() << " \"" << button->text().toStdString()
        << "\" stays disabled: " << button->toolTip().toStdString() << (context ? "\n" + context() : "");
    button->click();
  }
  // The button of that name.
  void press(const std::string& name, std::chrono::seconds limit = 60s,
             const std::function<std::string()>& context = nullptr) {
    auto* button = shell.widgets().template as<QPushButton>(name);
    ASSERT_NE(button, nullptr) << name;
    press(button, limit, context);
  }

  // With VK_WINDOW_PICTURES set, the folder where the window's pictures go; empty otherwise.
  static std::string picturesFolder() {
    const char* folder = std::getenv("VK_WINDOW_PICTURES");
    return folder == nullptr ? std::string() : std::string(folder);
  }
  // The window as it stands, as a PNG of that name in the folder.
  void saveWindowPicture(const std::string& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(shell.mainWindow()->grab().save(QString::fromStdString(folder + "/" + name)));
  }

  RecordedAppLog appLog;
  gui::GUIShell shell;
};

// The window on the GUI thread from the start, the app log in its log pane, and at the end its
// pollers stopped and its tasks' posts landed before it goes.
template <class Fixture>
class WindowE2ETest : public WindowTestBase<Fixture> {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    gui::qttest::testApplication();
    this->shell.dispatch.setGUIThread(std::this_thread::get_id());
    setAppLogSink([this](const std::string& line) {
      this->appLog.add(line);
      this->shell.log.appendLine(line);
    });
  }
  void TearDown() override {
    stopWindow(this->shell);
    setAppLogSink(nullptr);
    Fixture::TearDown();
  }
};

}  // namespace vk::testing
