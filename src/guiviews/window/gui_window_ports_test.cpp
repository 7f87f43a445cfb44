// The window's side of the privileged actions' ports in a shell whose GUI thread is the test's:
// a failed action's page line and box reach the window as posts to that thread.
#include "guiviews/window/gui_window_ports.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "guiviews/status/privileged_actions.h"
#include "support/eventually.h"
#include "support/fake_privileged_ports.h"
#include "support/fake_ui_slots.h"
#include "support/manual_ui_shell.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

// A failed action in an elevated window: the page's status line and the box reach the GUI
// thread as posts, the box over the window with the error icon.
TEST(WindowServiceActionView, AFailureReachesThePageLineAndABoxOnTheGUIThread) {
  testing::TempDir dir;
  testing::ScopedEnv localAppData{"LOCALAPPDATA", dir.path()};
  auto& [ui, shell] = testing::sharedManualUIShell();

  testing::FakeSlots slots;
  slots.add(kServiceActionStatusSlot, UIKind::label);
  testing::ScriptedDialogs prompts;
  testing::FakePrivilegedPorts fake;
  fake.elevated = true;
  fake.operationsSucceed = false;
  WindowServiceActionView view(shell, slots, prompts, [](const std::string&) {});
  PrivilegedActionPorts ports = fake.ports();
  PrivilegedActionDeps d = livePrivilegedActionDeps({.operations = ports.operations,
                                                     .elevation = ports.elevation,
                                                     .keptProxy = ports.keptProxy,
                                                     .view = view,
                                                     .status = ports.status,
                                                     .shell = ports.shell},
                                                    shell, {});
  d.log = [](const std::string&) {};
  PrivilegedServiceActions actions(std::move(d));
  ASSERT_TRUE(actions.startServiceFromGUI());
  ASSERT_TRUE(testing::eventually([&] { return shell.tasks.busyTasks() == 0; }, 60s));
  EXPECT_TRUE(prompts.messageBoxes.empty());  // never from the task's thread
  ui.runPosted();
  EXPECT_EQ(slots.slot(kServiceActionStatusSlot)->text(),
            "Запуск службы: не выполнено. Подробности — в журнале службы (кнопка «Журнал»).");
  ASSERT_EQ(prompts.messageBoxes.size(), 1u);
  EXPECT_EQ(prompts.messageBoxes[0].title, "Запуск службы");
  EXPECT_EQ(prompts.messageBoxes[0].text,
            "Запуск службы: не выполнено.\r\n\r\nПодробности — в журнале службы (кнопка «Журнал»).");
  EXPECT_EQ(prompts.messageBoxes[0].icon, MessageIcon::error);
}

}  // namespace
}  // namespace vk
