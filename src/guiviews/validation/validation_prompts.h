// When the validation need reaches the user: the start-up check once per process, 1.8 s after
// the window is built, and the offer of every rendered snapshot, which shows a prompt at most
// once per 30 minutes for the same reasons (a complete healthy snapshot forgets them).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "core/gui_settings.h"
#include "core/service_api_client.h"
#include "core/service_file_status.h"
#include "core/service_info.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/window_shell_port.h"
#include "guiviews/validation/validation_dialog.h"
#include "guiviews/validation/validation_flow_port.h"
#include "guiviews/validation/validation_state.h"

namespace vk {

// What the start-up check asks, on its background thread: the GUI settings, the service API,
// the service's state and file.
class StartupValidationQueries {
 public:
  virtual ~StartupValidationQueries() = default;
  virtual GUISettings loadGUISettings() = 0;
  // GET /status: whether it answered, and the answer.
  virtual std::pair<bool, ServiceAPIStatus> queryServiceAPIStatus() = 0;
  virtual WindowsServiceInfo queryServiceInfoWithAPI(bool apiOK, const ServiceAPIStatus& status) = 0;
  virtual std::pair<bool, ServiceAPIStatus> waitForServiceAPI(std::chrono::milliseconds maxWait) = 0;
  virtual ServiceFileStatus currentServiceFileStatusWithAPI(bool apiOK, std::string_view apiBuild) = 0;
  virtual std::pair<bool, ServiceRecoveryStatus> queryServiceRecoveryStatus() = 0;
  virtual std::pair<bool, ServiceDNSProxyStatus> queryDNSProxyStatusFast() = 0;
};

struct ValidationPromptDeps {
  GUIDispatch* dispatch = nullptr;
  // The start-up delay and the runtime prompt's 300 ms.
  DelayRunner* delays = nullptr;
  const Clock* clock = &systemClock();
  // Started with "--tray".
  bool trayStart = false;
  // Started by another copy to carry out a service action: the start-up check would judge the
  // service in the middle of the action the user asked for.
  bool serviceActionStart = false;
  StartupValidationQueries& queries;
  // Whether the main window is hidden in the tray.
  WindowShellPort& shell;
  ValidationFlowPort& flow;
  std::function<void(const std::string&)> log;
};

class ValidationPrompts {
 public:
  ValidationPrompts(ValidationPromptDeps deps, ValidationState& state, ValidationDialogs& dialogs);
  // Waits for a start-up check under way; the delayed and posted steps after it do nothing.
  ~ValidationPrompts();
  ValidationPrompts(const ValidationPrompts&) = delete;
  ValidationPrompts& operator=(const ValidationPrompts&) = delete;

  // Once per process; returns at once.
  void scheduleStartupValidationPrompt();
  // GUI thread, for every rendered snapshot.
  void maybeOfferRuntimeValidation(const GUIStatusSnapshot& snapshot);
  // GUI thread: the dialog of the current runtime need, and what its answer asks for.
  void showRuntimeValidationDialog();

 private:
  void runStartupValidationCheck();
  void promptStartupValidation(const StartupValidationNeed& need);
  bool exiting() const;
  // A main window hidden in the tray: the balloon is the only notice.
  bool hiddenInTray() const;
  void recordPrompt(std::string signature);

  ValidationPromptDeps deps_;
  ValidationState& state_;
  ValidationDialogs& dialogs_;
  // Shared with the delayed and posted steps: they run only while the prompts are alive, under
  // its lock.
  struct Life {
    std::mutex mu;
    bool alive = true;
  };
  std::shared_ptr<Life> life_ = std::make_shared<Life>();
};

}  // namespace vk
