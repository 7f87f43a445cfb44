// The control check: a background task that makes the service ready, hands it the form's
// configuration, starts the DNS proxy or settles a waiting DNS backup, runs a self-diagnosis
// with the service's recovery check and stamps the computer as confirmed when all is healthy.
// A computer that was never set up gets the guided first start instead.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "guiviews/framework/gui_tasks.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/status/gateway_check_port.h"
#include "guiviews/status/service_status_port.h"
#include "guiviews/validation/control_check_port.h"
#include "guiviews/validation/validation_need.h"

namespace vk {

// The check shares its key with the service starts, repairs and guided runs, so it never runs
// beside one of them.
inline constexpr const char* kControlCheckTaskKey = "service-lifecycle";
inline constexpr const char* kControlCheckTaskTitle = "Контрольная проверка и восстановление";

struct ControlCheckDeps {
  GUITasks* tasks = nullptr;
  GUIDispatch* dispatch = nullptr;
  GatewayCheckPort& gateway;
  // The refresh after every way out, probing.
  ServiceStatusPort& status;
  ControlCheckStepsPort& steps;
  std::function<void(const std::string&)> log;
};

class ControlCheck {
 public:
  explicit ControlCheck(ControlCheckDeps deps);

  // GUI thread; returns once the task is queued (or the first start has run). False when the
  // task was not queued.
  bool runStartupValidationFromGUI(const StartupValidationNeed& need);

 private:
  // Shared with the task, which may outlive a call.
  std::shared_ptr<const ControlCheckDeps> deps_;
};

}  // namespace vk
