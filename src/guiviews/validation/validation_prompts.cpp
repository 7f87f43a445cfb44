/*
 * Brings the need for a service check to the user along two paths. The start-up path fires once
 * from a timer, queries the service, evaluates the need and posts a dialog to the GUI thread. The
 * runtime path takes a status snapshot, filters its need, tells the tray and schedules a delayed
 * prompt. Both meet in ValidationState: startupValidationPending holds runtime offers back, and
 * the prompt-busy flag admits one runtime prompt at a time. Deferred steps hold a share of life_
 * and test it under its lock before they use the object.
 */
#include "guiviews/validation/validation_prompts.h"

#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "core/service_api_client.h"
#include "guiviews/status/gui_status_clients.h"

namespace vk {
namespace {

constexpr std::chrono::milliseconds kStartupValidationDelay{1800};
constexpr std::chrono::milliseconds kSilentAPIWait{5000};
constexpr std::chrono::milliseconds kRuntimePromptDelay{300};
constexpr std::chrono::minutes kPromptRepeatAfter{30};

}  // namespace

ValidationPrompts::ValidationPrompts(ValidationPromptDeps deps, ValidationState& state, ValidationDialogs& dialogs)
    : deps_(std::move(deps)), state_(state), dialogs_(dialogs) {}

// The delayed start-up step holds this mutex for the whole check, including the API wait of up to
// 5 s, so destruction can block that long.
ValidationPrompts::~ValidationPrompts() {
  std::lock_guard guard(life_->mu);
  life_->alive = false;
}

bool ValidationPrompts::exiting() const { return deps_.dispatch->guiExiting.load(); }

// Without a tray icon the result is false even for a hidden window, so the dialog is still shown
// when no balloon could replace it.
bool ValidationPrompts::hiddenInTray() const {
  return deps_.shell.mainWindowExists() && !deps_.shell.mainWindowVisible() && deps_.shell.trayIcon() != nullptr;
}

void ValidationPrompts::recordPrompt(std::string signature) {
  std::lock_guard guard(state_.validationPromptMu);
  state_.lastValidationPrompt = {std::move(signature), deps_.clock->steadyNow()};
}

void ValidationPrompts::scheduleStartupValidationPrompt() {
  bool expected = false;
  // The exchange succeeds for the first caller alone. A start skipped for a service action uses up
  // the chance too.
  if (!state_.startupValidationStarted.compare_exchange_strong(expected, true)) return;
  if (deps_.serviceActionStart) {
    deps_.log("Контрольная проверка при запуске пропущена: окно открыто для действия со службой");
    return;
  }
  // Set before the timer starts, so runtime offers are held back during the 1.8 s delay as well.
  state_.startupValidationPending.store(true);
  deps_.delays->runAfter(kStartupValidationDelay, [this, life = life_] {
    std::lock_guard guard(life->mu);
    if (life->alive) runStartupValidationCheck();
  });
}

void ValidationPrompts::runStartupValidationCheck() {
  StartupValidationQueries& q = deps_.queries;
  GUISettings settings = q.loadGUISettings();
  auto [apiOK, status] = q.queryServiceAPIStatus();
  WindowsServiceInfo info = q.queryServiceInfoWithAPI(apiOK, status);
  if (isServiceRunning(info) && !apiOK) {
    // A service that has just started may need a moment before its API answers.
    auto [answered, late] = q.waitForServiceAPI(kSilentAPIWait);
    if (answered) {
      apiOK = true;
      status = std::move(late);
      info = q.queryServiceInfoWithAPI(true, status);
    }
  }
  // Comes after the wait so that a late answer's Build is the one compared with the file.
  const ServiceFileStatus file = q.currentServiceFileStatusWithAPI(apiOK, status.Build);
  ServiceRecoveryStatus recovery;
  bool recoveryOK = false;
  if (apiOK) {
    std::tie(recoveryOK, recovery) = q.queryServiceRecoveryStatus();
    const auto [proxyOK, proxy] = q.queryDNSProxyStatusFast();
    if (proxyOK) recovery = recoveryWithCurrentIPv6Permission(std::move(recovery), proxy);
  }
  // The autostart entry is made at installation, so a tray start with an answering service
  // was set up before.
  if (deps_.trayStart && apiOK) settings.ValidationRevision = kCurrentValidationRevision;

  StartupValidationNeed need = evaluateStartupValidationNeed(settings, apiOK, recoveryOK, info, file, recovery);
  // Exiting is tested here because the queries may have taken seconds, and again on the GUI thread
  // because the posted question may have waited.
  if (!need.Required || exiting()) {
    state_.startupValidationPending.store(false);
    return;
  }
  // Marked before the dialog is posted, so it also holds when the window is in the tray and no
  // dialog follows.
  if (need.ServiceUpdate) deps_.flow.markServiceFileUpdateOffered();
  // A question: it waits for one already open (the update offer, a dialog the user opened).
  deps_.dispatch->askOnUI([this, life = life_, need = std::move(need)] {
    {
      std::lock_guard guard(life->mu);
      if (!life->alive) return;
    }
    promptStartupValidation(need);
  });
}

void ValidationPrompts::promptStartupValidation(const StartupValidationNeed& need) {
  if (exiting()) {
    state_.startupValidationPending.store(false);
    return;
  }
  deps_.log(sformat("Требуется контрольная проверка: %s", join(need.Reasons, " | ")));
  deps_.flow.notifyTrayValidation(need);
  if (hiddenInTray()) {
    state_.startupValidationPending.store(false);
    return;
  }
  // Shares the record with the runtime offer: the same reasons found right after this dialog are
  // held back by the repeat guard.
  recordPrompt(runtimeValidationSignature(need));
  const bool accepted = dialogs_.showValidationDialog(need, false);
  state_.startupValidationPending.store(false);
  if (accepted) {
    deps_.flow.runStartupValidationFromGUI(need);
  } else {
    deps_.log("Контрольная проверка отложена пользователем");
  }
}

void ValidationPrompts::maybeOfferRuntimeValidation(const GUIStatusSnapshot& snapshot) {
  if (state_.startupValidationPending.load() || deps_.flow.busyTasks() > 0 || exiting()) return;

  const WindowsServiceInfo& info = snapshot.ServiceInfo;
  int silent = 0;
  // Counts silent polls in a row: 0, 1, 2, 3. An answering API or a service that is not running
  // stores 0, while the early return above leaves the count untouched.
  if (!snapshot.APIOK && isServiceRunning(info)) silent = state_.serviceAPISilentPolls.load() + 1;
  state_.serviceAPISilentPolls.store(silent);

  const StartupValidationNeed raw = evaluateRuntimeValidationNeed(silent, snapshot);
  const StartupValidationNeed filtered = state_.runtimeGate.filter(raw, snapshot);
  const bool complete = isCompleteStatusSnapshot(snapshot);
  // An incomplete snapshot without a need proves nothing, so the earlier need stays in place.
  if (filtered.Required || complete) state_.currentRuntimeValidationNeed = filtered;
  // An open dialog follows the problem as it is, held back or not.
  if (dialogs_.runtimeDialogOpen() && raw.Required) state_.currentRuntimeValidationNeed = raw;
  dialogs_.refreshRuntimeValidationDialog(raw, complete);

  if (!filtered.Required) {
    if (complete && !raw.Required) {
      deps_.flow.notifyTrayValidation(StartupValidationNeed{});
      if (deps_.shell.mainWindowVisible()) deps_.flow.initializeGUIPersonalOnline();
      std::lock_guard guard(state_.validationPromptMu);
      state_.lastValidationPrompt.signature.clear();
    }
    return;
  }
  deps_.flow.notifyTrayValidation(filtered);

  if (state_.runtimeValidationPromptBusy.load()) return;
  // Returns before the record is written, so an offer nobody could see does not start the 30
  // minutes.
  if (hiddenInTray()) return;
  std::string signature = runtimeValidationSignature(filtered);
  {
    std::lock_guard guard(state_.validationPromptMu);
    const lastValidationPromptRecord& last = state_.lastValidationPrompt;
    // The comparison is strict: 29 min 59 s after the record the offer is dropped, at exactly 30
    // min it passes.
    if (last.signature == signature && deps_.clock->steadyNow() - last.at < kPromptRepeatAfter) return;
    state_.lastValidationPrompt = {std::move(signature), deps_.clock->steadyNow()};
  }
  if (!state_.takePromptBusy()) return;
  deps_.delays->runAfter(kRuntimePromptDelay, [this, life = life_] {
    std::lock_guard guard(life->mu);
    if (!life->alive) return;
    // The posted step locks life->mu itself while this one still holds it, so askOnUI must queue
    // the step and not run it before returning.
    deps_.dispatch->askOnUI([this, life] {
      {
        std::lock_guard alive(life->mu);
        if (!life->alive) return;
      }
      // Reads the need afresh, since snapshots rendered during the delay may have cleared it.
      if (exiting() || !state_.currentRuntimeValidationNeed.Required) {
        state_.releasePromptBusy();
        return;
      }
      deps_.log(sformat("Во время работы обнаружена проблема, требующая участия: %s",
                        join(state_.currentRuntimeValidationNeed.Reasons, " | ")));
      showRuntimeValidationDialog();
      state_.releasePromptBusy();
    });
  });
}

void ValidationPrompts::showRuntimeValidationDialog() {
  if (!state_.currentRuntimeValidationNeed.Required || exiting() || deps_.flow.busyTasks() > 0) return;
  dialogs_.runtimeValidationRecovered = false;
  const bool accepted = dialogs_.showValidationDialog(state_.currentRuntimeValidationNeed, true);
  // Recovery outranks the answer: even an accepted dialog starts no repair then.
  if (dialogs_.runtimeValidationRecovered) {
    deps_.log("Служба восстановилась автоматически; устаревший запрос исправления закрыт");
  } else if (!accepted) {
    deps_.log("Исправление текущей проблемы отложено пользователем");
  } else {
    // The need may have changed while the dialog was open.
    const StartupValidationNeed need = state_.currentRuntimeValidationNeed;
    if (need.Required) deps_.flow.runStartupValidationFromGUI(need);
  }
}

}  // namespace vk
