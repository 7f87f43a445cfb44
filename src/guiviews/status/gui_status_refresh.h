// The status refreshes every part of the GUI asks for: at most one pass at a time, on a thread
// of its own; requests during a pass give exactly one more pass after it, which probes when
// any of them asked for a probe. A passive pass that finds the API silent after it answered
// probes at once, in the same pass, so the service's state is never taken from an API that
// has gone. Each pass's snapshot is rendered on the GUI thread through
// the latest-wins key "gui-status", so a slow GUI thread never queues up renderings, and the
// background-tasks line then shows the time of the pass unless a task is running. The poller
// asks for a probing refresh at once and a passive one every 8 s until the GUI exits.
//
// Nothing here blocks its caller: a request takes one small lock over the three flags it
// shares with the worker (a pass running, a request pending, a probe asked for), so no request
// can fall between the worker's last look and its end.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/status/gui_status_snapshot.h"

namespace vk {

inline constexpr std::chrono::seconds kStatusPollInterval{8};

struct GUIStatusRefreshHooks {
  // One pass (collectGUIStatus over the GUI's sources).
  std::function<GUIStatusSnapshot(bool probe)> collect;
  // Shows a snapshot; runs on the GUI thread.
  std::function<void(const GUIStatusSnapshot&)> render;
  // Keys with a running task chain.
  std::function<int()> busyTasks;
  // The background-tasks label's new text.
  std::function<void(const std::string&)> setTasksLabel;
  // One GUI log line; empty: the GUI log.
  std::function<void(const std::string&)> log;
  // Starts the refresh worker on a new thread; empty: a detached std::thread.
  std::function<void(std::function<void()>)> startThread;

  // For tests, to hold a request or the worker at a point where they meet. Called inside a
  // request that found a pass running, with the flags' lock held; and in the worker after a
  // pass, before it takes that lock to decide whether another pass follows.
  std::function<void()> requestFoundPassRunning;
  std::function<void()> workerBeforeFinish;
};

class GUIStatusRefresher {
 public:
  // The dispatch carries the renderings; the delay runner times the poller.
  GUIStatusRefresher(GUIDispatch& dispatch, DelayRunner& delay, GUIStatusRefreshHooks hooks);
  // Stops the poller and waits for a running pass (its collection included).
  ~GUIStatusRefresher();
  GUIStatusRefresher(const GUIStatusRefresher&) = delete;
  GUIStatusRefresher& operator=(const GUIStatusRefresher&) = delete;

  // Returns at once. With probe the next pass may check the gateway and the service directly.
  void requestStatusRefreshWithProbe(bool probe);
  void requestPassiveStatusRefresh() { requestStatusRefreshWithProbe(false); }
  // Once per process; later calls do nothing while the poller runs.
  void startStatusPolling();
  // The GUI exits: the poller ends at its next tick. Refreshes asked for later still run.
  void stopStatusPolling();
  bool statusPollingActive() const;
  // A pass is under way, or another one is due after it.
  bool statusRefreshRunning() const;
  // A probing refresh (the service page's button, after service actions and a DNS restore).
  void updateServiceStatus() { requestStatusRefreshWithProbe(true); }
  // The status panel's button: "Обновление статусов…" on the background-tasks line, then a
  // probing refresh.
  void refreshAll();
  // Shows a snapshot collected elsewhere (the simple check's own pass) as a pass's: under the
  // same latest-wins key, with the pass's time on the background-tasks line unless a task runs.
  void renderGUIStatus(GUIStatusSnapshot snapshot);
  // The proxy's status as an action's reply gave it (a start or a stop): the last snapshot is
  // shown again at once with it, and a pass that began before the reply is shown with it too,
  // without the Windows DNS state it read before the action changed it.
  void showActionProxyStatus(const ServiceDNSProxyStatus& status);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vk
