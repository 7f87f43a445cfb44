// The self-update as the window runs it: a check 15 s after start and then every 3 hours, and
// on the header's "Проверить обновления"; the offer of a found build (a question over the
// window, or a tray balloon while the window is hidden there); the download with its progress
// in the header; the helper's launch and the exit that lets it replace this executable; and,
// after a restart with "--update-completed=", the confirmation to the server.
//
// At most one check is queued or running, and at most one download runs per process: an offer
// accepted while a download runs is refused, and once a helper is launched no other download
// starts (it would first delete the helper's own image). A failed check or download changes
// only the header, the log and a message box; the running program stays as it was.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "guiviews/framework/gui_poll_ticker.h"
#include "guiviews/framework/gui_tasks.h"
#include "guiviews/framework/tray_view.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_prompts.h"
#include "guiviews/framework/ui_slot.h"
#include "guiviews/framework/window_shell_port.h"
#include "guiviews/self_update/app_update_server_port.h"
#include "update/update_client.h"

namespace vk {

inline constexpr const char* kAppUpdateCheckTaskKey = "app-update";
inline constexpr const char* kAppUpdateCheckTaskTitle = "Проверка обновления программы";
inline constexpr const char* kAppUpdateDownloadTaskKey = "app-update-download";
inline constexpr const char* kAppUpdateDownloadTaskTitle = "Загрузка обновления программы";
inline constexpr const char* kAppUpdateBoxTitle = "Обновление Vardelkin";
inline constexpr std::chrono::milliseconds kFirstAppUpdateCheckDelay{15000};
inline constexpr std::chrono::milliseconds kAppUpdateCheckInterval{10800000};

// What the flow reaches; liveAppUpdateFlowDeps builds it for the window. The window's shell and
// the server must be set.
struct AppUpdateFlowDeps {
  GUITasks* tasks = nullptr;
  GUIDispatch* dispatch = nullptr;
  // Waits out the first check's delay and the interval between checks.
  DelayRunner* delays = nullptr;
  UIPrompts* prompts = nullptr;
  // updateStatusLabel; may be null.
  UISlot* updateStatusLabel = nullptr;
  // Whether the window shows, its tray icon, and the exit once a helper is launched.
  WindowShellPort* window = nullptr;
  std::function<void(const std::string&)> log;
  // The running build.
  std::string build;

  // Shared with the tasks, which may outlive the flows.
  std::shared_ptr<AppUpdateServerPort> server;
  // Where the confirmation runs, for tests that run it by hand; empty: a detached thread.
  std::function<void(std::function<void()>)> startThread;
  // The build the copy before this one offered already, as its hand-over says: the automatic
  // checks do not offer it again, a pressed check does.
  std::string offeredBefore;
};

// The header's text while a download runs: with the total known, the whole percent and the
// MiB written of the total, else the version alone.
std::string appUpdateProgressText(const std::string& version, std::int64_t written, std::int64_t total);
// The offer's question for a release.
std::string appUpdateOfferText(const appReleaseInfo& release);

class AppUpdateFlows {
 public:
  explicit AppUpdateFlows(AppUpdateFlowDeps deps);
  // The ticks still due call nothing.
  ~AppUpdateFlows();
  AppUpdateFlows(const AppUpdateFlows&) = delete;
  AppUpdateFlows& operator=(const AppUpdateFlows&) = delete;

  // Once per process: an automatic check after 15 s, then one every 3 hours while polling is on.
  void startAppUpdatePolling();
  // The GUI exits: the next tick ends the polling.
  void stopAppUpdatePolling();
  // The GUI exits: a download under way ends and leaves no partial file.
  void abandonAppUpdateDownloads();
  // The header button: an interactive check.
  void checkForAppUpdatesFromGUI();
  // Queues one check unless one is queued or running (interactive: the header says so). True
  // when queued.
  bool checkForAppUpdates(bool interactive);
  // The window's start with "--update-completed=<previous>": tells the server, once, that the
  // update from that build to this one is in place. A blank value or this build does nothing.
  void confirmAppliedAppUpdate(const std::string& previousBuild);

  // The build last offered (or announced in the tray); empty before any.
  std::string offeredBuild() const;

  // For the tests: whether a check, or a download, is queued or running.
  bool checkRunning() const { return state_->appUpdateCheckRunning.load(); }
  bool downloadClaimed() const { return state_->appUpdateDownloadRunning.load(); }

  // Shared with the tasks and ticks, which may outlive a call.
  struct State {
    explicit State(AppUpdateFlowDeps d)
        : deps(std::move(d)),
          ticker(*deps.delays, kAppUpdateCheckInterval),
          lastAnnouncedAppUpdateBuild(deps.offeredBefore) {}
    const AppUpdateFlowDeps deps;
    // The checks every 3 hours after the first.
    GUIPollTicker ticker;
    std::atomic<bool> appUpdatePollingEnabled{false};
    std::atomic<bool> appUpdateCheckRunning{false};
    // Claimed when a download is queued; given back when it fails, kept once the helper runs.
    std::atomic<bool> appUpdateDownloadRunning{false};
    std::mutex lastAnnouncedAppUpdateBuildMu;
    std::string lastAnnouncedAppUpdateBuild;
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vk
