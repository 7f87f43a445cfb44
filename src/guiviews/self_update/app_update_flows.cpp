/*
 * Runs a self-update from check to restart over one shared State. A timer tick or the header
 * button claims the check flag and queues a check task, which asks the server, refuses unsuitable
 * offers and posts the offer to the GUI thread. An accepted offer claims the download flag and
 * queues the download task, which launches the helper and asks the window to exit. Tasks hold the
 * State by shared pointer and timer callbacks by weak pointer, so running work keeps it alive and
 * waiting timers do not. Both flags must be claimed before queuing and given back if the queue
 * refuses.
 */
#include "guiviews/self_update/app_update_flows.h"

#include <cstdlib>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "guiviews/framework/gui_names.h"
#include "guiviews/framework/server_text.h"
#include "guiviews/framework/ui_setters.h"

namespace vk {
namespace {

using SharedState = std::shared_ptr<AppUpdateFlows::State>;
using WeakState = std::weak_ptr<AppUpdateFlows::State>;

// Bytes in one MiB: 5767168 bytes are shown as 5.5.
constexpr double kMiB = 1048576.0;

// An empty log function is allowed and drops the line.
void say(const AppUpdateFlowDeps& d, const std::string& line) {
  if (d.log) d.log(line);
}

// The label and the boxes carry the server's versions, builds and texts: cut to what they show.
void setUpdateLabel(const AppUpdateFlowDeps& d, const std::string& text) {
  if (d.dispatch != nullptr) setLabelText(*d.dispatch, d.updateStatusLabel, shownServerText(text, 1));
}

// A message box over the window, from any thread.
void showBox(const AppUpdateFlowDeps& d, const std::string& text, MessageIcon icon) {
  if (d.dispatch == nullptr || d.prompts == nullptr) return;
  UIPrompts* prompts = d.prompts;
  // The closure owns its cut copy of the text, since the caller's string may be a temporary that
  // is gone when the box is shown.
  d.dispatch->askOnUI([prompts, text = shownServerText(text, kShownBoxLines), icon] {
    prompts->messageBox(kAppUpdateBoxTitle, text, icon);
  });
}

std::string trimmed(std::string_view s) { return std::string(trimSpace(s)); }

// A once-flag taken by a task, given back when the task ends on any way out (a thrown one
// included) unless kept.
struct OnceClaim {
  std::atomic<bool>& flag;
  bool keep = false;
  // Runs on an early return and during stack unwinding alike, so a task that fails does not block
  // the next try.
  ~OnceClaim() {
    if (!keep) flag = false;
  }
};

void runDownloadTask(const SharedState& s, const appReleaseInfo& offered) {
  const AppUpdateFlowDeps& d = s->deps;
  // Given back on every way out but the hand-over: the helper runs from the downloaded file,
  // so no later download may replace it while this process lives.
  OnceClaim claim{s->appUpdateDownloadRunning};
  // The callback names the release it is handed, which may be newer than the accepted one: an
  // offer of 15.13.36 can show progress for 15.13.37.
  const ReleaseProgressFn progress = [&d](std::int64_t written, std::int64_t total, const appReleaseInfo& release) {
    setUpdateLabel(d, appUpdateProgressText(release.Version, written, total));
  };
  const AppUpdateDownload download = d.server->downloadLatestAppUpdate(progress, offered);
  if (download.Err) {
    say(d, sformat("Загрузка обновления не выполнена: %v", *download.Err));
    setUpdateLabel(d, "Ошибка загрузки обновления");
    showBox(d, "Не удалось загрузить и проверить обновление:\r\n" + download.Err->message(), MessageIcon::error);
    return;
  }
  // The helper gets the release that was really downloaded, not the one offered, because its path
  // and its description must belong together.
  if (Status launched = d.server->launchAppUpdateHelper(download.Path, download.Release); !launched) {
    say(d, sformat("Запуск помощника обновления не выполнен: %v", launched.error()));
    setUpdateLabel(d, "Не удалось запустить установку обновления");
    showBox(d, "Обновление загружено, но его установка не запущена:\r\n" + launched.error().message(),
            MessageIcon::error);
    return;
  }
  // From here the flag stays set until the process ends, and both a new check and a new acceptance
  // are refused by it.
  claim.keep = true;
  setUpdateLabel(d, "Перезапуск для установки обновления…");
  if (d.dispatch != nullptr) d.dispatch->runOnUI([window = d.window] { window->requestGUIExit(); });
}

// GUI thread.
void acceptAppUpdate(const SharedState& s, const appReleaseInfo& release) {
  const AppUpdateFlowDeps& d = s->deps;
  bool idle = false;
  // Claimed on the GUI thread before the task is queued. Were it claimed inside the task, a second
  // acceptance could slip in between the queuing and the start.
  if (!s->appUpdateDownloadRunning.compare_exchange_strong(idle, true)) {
    say(d, "Загрузка обновления уже выполняется; повторная загрузка " + release.Version + " не запущена");
    setUpdateLabel(d, "Загрузка обновления уже выполняется");
    return;
  }
  setUpdateLabel(d, "Загрузка обновления " + shownServerName(release.Version) + "…");
  const bool queued = d.tasks->runTaskKey(kAppUpdateDownloadTaskKey, kAppUpdateDownloadTaskTitle,
                                          [s, release] { runDownloadTask(s, release); });
  // A refused task never runs, so its OnceClaim cannot give the flag back and this line has to.
  if (!queued) s->appUpdateDownloadRunning = false;
}

// GUI thread.
void offerAppUpdate(const SharedState& s, const appReleaseInfo& release, bool interactive) {
  const AppUpdateFlowDeps& d = s->deps;
  // A check that ended while the download of an earlier offer began offers nothing more.
  if (d.dispatch == nullptr || d.dispatch->guiExiting.load() || s->appUpdateDownloadRunning.load()) return;
  TrayIconView* tray = d.window->trayIcon();
  // All three must hold: the main window exists, it is not visible, and there is a tray icon.
  // Without an icon the user would see no balloon, so the question is asked instead.
  const bool hiddenInTray = d.dispatch->mainWindowExists() && !d.window->mainWindowVisible() && tray;
  if (!interactive && hiddenInTray) {
    // The build was recorded as announced before this point, so later automatic checks do not
    // repeat the balloon. The balloon therefore tells the user to press the button, which asks
    // again.
    tray->showBalloon("Vardelkin", "Доступна версия " + shownServerName(release.Version) +
                                       ". Откройте окно и нажмите «Проверить обновления».");
    return;
  }
  if (d.prompts == nullptr) return;
  if (d.prompts->askYesNo(kAppUpdateBoxTitle, appUpdateOfferText(release), MessageIcon::information)) {
    acceptAppUpdate(s, release);
  } else {
    setUpdateLabel(d, "Обновление отложено: " + shownServerName(release.Version));
  }
}

void runCheckTask(const SharedState& s, bool interactive) {
  const AppUpdateFlowDeps& d = s->deps;
  OnceClaim claim{s->appUpdateCheckRunning};

  setUpdateLabel(d, "Проверка обновлений…");
  // Done before the server is asked, so leftovers go even when the request then fails.
  if (const int cleared = d.server->clearStaleAppUpdateDownloads(); cleared > 0) {
    say(d, sformat("Удалены незавершённые загрузки обновления: %d", cleared));
  }
  const AppUpdateRequestResult check = d.server->loadAppUpdateInfo();
  if (check.Err) {
    say(d, sformat("Проверка обновления не выполнена: %v", *check.Err));
    setUpdateLabel(d, "Обновления: сервер временно недоступен");
    if (interactive) showBox(d, "Не удалось проверить обновление:\r\n" + check.Err->message(), MessageIcon::warning);
    return;
  }
  const appUpdateResponse& answer = check.Answer;
  if (!answer.UpdateAvailable) {
    setUpdateLabel(d, "Установлена актуальная версия");
    if (interactive) showBox(d, "Установлена актуальная версия " + d.build + ".", MessageIcon::information);
    return;
  }
  // A server may offer the running build or an older one: that is no update, and nothing of it
  // is offered or downloaded.
  if (auto refused = appUpdateOfferRefusal(d.build, answer.Release)) {
    say(d, sformat("Предложенное обновление отклонено: %v", *refused));
    setUpdateLabel(d, "Обновление отклонено: " + refused->message());
    if (interactive) showBox(d, "Не удалось проверить обновление:\r\n" + refused->message(), MessageIcon::warning);
    return;
  }
  setUpdateLabel(d, "Доступно обновление: " + shownServerName(answer.Release.Version));
  bool fresh = false;
  {
    // The record is made before the offer is shown, so a declined question or a balloon counts as
    // announced. The lock covers the compare and the write together, and offeredBuild() reads
    // under the same lock.
    std::lock_guard lock(s->lastAnnouncedAppUpdateBuildMu);
    if (s->lastAnnouncedAppUpdateBuild != answer.Release.Build) {
      s->lastAnnouncedAppUpdateBuild = answer.Release.Build;
      fresh = true;
    }
  }
  // An automatic check stops at a known build, while a pressed one goes on and asks again.
  if (!fresh && !interactive) return;
  if (d.dispatch == nullptr) return;
  // The release is copied into the closure because the check's answer is local to this task.
  d.dispatch->askOnUI([s, found = answer.Release, interactive] { offerAppUpdate(s, found, interactive); });
}

bool queueAppUpdateCheck(const SharedState& s, bool interactive) {
  // A running download (or one handed over) is the answer already: a check would replace its
  // line and offer the same update again.
  if (s->appUpdateDownloadRunning.load()) {
    if (interactive) setUpdateLabel(s->deps, "Загрузка обновления уже выполняется");
    return false;
  }
  bool idle = false;
  // The exchange lets one caller through even if the timer and the button arrive together. The
  // winner's task gives the flag back when it ends.
  if (!s->appUpdateCheckRunning.compare_exchange_strong(idle, true)) {
    if (interactive) setUpdateLabel(s->deps, "Проверка обновления уже выполняется");
    return false;
  }
  // Only the user's own check holds the action buttons; the timer's check runs beside them.
  const bool queued =
      interactive
          ? s->deps.tasks->runTaskKey(kAppUpdateCheckTaskKey, kAppUpdateCheckTaskTitle, [s] { runCheckTask(s, true); })
          : s->deps.tasks->runBackgroundTaskKey(kAppUpdateCheckTaskKey, kAppUpdateCheckTaskTitle, "",
                                                [s](GUITaskYield&) { runCheckTask(s, false); });
  // As with the download, a refused task has no claim object to clear the flag.
  if (!queued) s->appUpdateCheckRunning = false;
  return queued;
}

}  // namespace

std::string appUpdateProgressText(const std::string& version, std::int64_t written, std::int64_t total) {
  // An unknown total also must not reach the division below.
  if (total <= 0) return "Загрузка обновления " + shownServerName(version) + "…";
  // The percent is whole division, so 100 appears only when all is written: 3145727 of 3145728
  // bytes give 99%, although the one-decimal sizes already read 3.0 of 3.0.
  return sformat("Загрузка %s: %d%% · %.1f из %.1f МБ", shownServerName(version), written * 100 / total,
                 static_cast<double>(written) / kMiB, static_cast<double>(total) / kMiB);
}

std::string appUpdateOfferText(const appReleaseInfo& release) {
  return sformat(
      "Доступна новая версия Vardelkin %s.\r\n\r\n%s\r\n\r\nРазмер: %.1f МБ\r\n\r\nСкачать, проверить и установить "
      "обновление? Перед загрузкой программа ещё раз выберет последнюю стабильную версию и установит её сразу, без "
      "промежуточных обновлений. Программа будет перезапущена.",
      shownServerName(release.Version), shownServerText(trimmed(release.Notes), kShownBoxLines),
      static_cast<double>(release.FileSize) / kMiB);
}

// The State constructor dereferences deps.delays before this body runs, so the delay runner must
// be set as well.
AppUpdateFlows::AppUpdateFlows(AppUpdateFlowDeps deps) : state_(std::make_shared<State>(std::move(deps))) {
  // A check or an offer would fail only once it is due.
  if (state_->deps.window == nullptr || state_->deps.server == nullptr) std::abort();
}

// Tasks that still hold the State go on after this; just the polling ends.
AppUpdateFlows::~AppUpdateFlows() { stopAppUpdatePolling(); }

std::string AppUpdateFlows::offeredBuild() const {
  std::lock_guard lock(state_->lastAnnouncedAppUpdateBuildMu);
  return state_->lastAnnouncedAppUpdateBuild;
}

void AppUpdateFlows::startAppUpdatePolling() {
  bool off = false;
  // A second start while polling is on returns here, so there is never a second chain of timers.
  if (!state_->appUpdatePollingEnabled.compare_exchange_strong(off, true)) return;
  const WeakState weak = state_;
  state_->deps.delays->runAfter(kFirstAppUpdateCheckDelay, [weak] {
    const SharedState s = weak.lock();
    // Polling may have been stopped during the delay, so the flag is read again before the first
    // check.
    if (!s || !s->appUpdatePollingEnabled.load()) return;
    // The first check is queued at once and the ticker counts its interval from here: checks fall
    // at 15 s, then at 3 h 15 s, and so on.
    queueAppUpdateCheck(s, false);
    s->ticker.start([weak] {
      const SharedState t = weak.lock();
      if (!t) return;
      if (!t->appUpdatePollingEnabled.load()) {
        t->ticker.stop();
        return;
      }
      queueAppUpdateCheck(t, false);
    });
  });
}

void AppUpdateFlows::stopAppUpdatePolling() {
  // The flag goes off before the ticker is stopped, so a tick that still fires finds polling off
  // and queues no check.
  state_->appUpdatePollingEnabled = false;
  state_->ticker.stop();
}

void AppUpdateFlows::abandonAppUpdateDownloads() { state_->deps.server->abandonAppUpdateDownloads(); }

void AppUpdateFlows::checkForAppUpdatesFromGUI() { checkForAppUpdates(true); }

bool AppUpdateFlows::checkForAppUpdates(bool interactive) { return queueAppUpdateCheck(state_, interactive); }

void AppUpdateFlows::confirmAppliedAppUpdate(const std::string& previousBuild) {
  const std::string previous = trimmed(previousBuild);
  const AppUpdateFlowDeps& d = state_->deps;
  // Trimmed first, so a value of spaces counts as absent and this build with spaces around it
  // counts as equal.
  if (previous.empty() || previous == d.build) return;
  setUpdateLabel(d, "Обновление установлено: " + mainWindowTitle(d.build));
  const SharedState s = state_;
  // The closure holds the State itself, since the thread may outlive the flows object.
  auto confirm = [s, previous] {
    const AppUpdateFlowDeps& cd = s->deps;
    const AppUpdateRequestResult sent = cd.server->confirmAppUpdate(previous);
    if (sent.Err) {
      // A failure is logged and not retried, and the header keeps saying that the update is
      // installed.
      say(cd, sformat("Подтверждение обновления на сервере не выполнено: %v", *sent.Err));
      return;
    }
    say(cd, sformat("Обновление подтверждено серверу: %s -> %s", previous, cd.build));
  };
  if (d.startThread) {
    d.startThread(std::move(confirm));
  } else {
    // Detached so that the window's start does not wait for the server.
    std::thread(std::move(confirm)).detach();
  }
}

}  // namespace vk
