// What each toolkit's shell holds for the flows over the service, which every flow's live
// wiring takes its tasks, dispatch and flags from. Made and ended in window/gui_shell_steps.cpp,
// where the flows it owns are known.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "guiviews/framework/gui_log.h"
#include "guiviews/framework/gui_tasks.h"
#include "guiviews/framework/single_instance.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_slot.h"

namespace vk {

class GUIWindowFlows;

// What each toolkit's shell holds for the flows: the dispatch, the log, the tasks, the guard,
// and the flags that background threads read.
struct GUIShellState {
  // delay: where the log flush waits; tasksLabel: the background tasks label, looked up when a
  // task reports.
  GUIShellState(DelayRunner& delay, std::function<UISlot*()> tasksLabel);
  ~GUIShellState();
  GUIShellState(const GUIShellState&) = delete;
  GUIShellState& operator=(const GUIShellState&) = delete;

  GUIDispatch dispatch;
  GUILog log;
  GUITasks tasks;
  // The single-instance guard of this process, when it has one.
  SingleInstanceGuard* guard = nullptr;
  // The flows over the service, made once the window exists.
  std::unique_ptr<GUIWindowFlows> flows;

  std::atomic<bool> closeToTray{true};
  std::atomic<bool> guiReady{false};
  std::atomic<bool> trayBalloonShown{false};
  std::atomic<bool> splitterHoverStop{false};
};

}  // namespace vk
