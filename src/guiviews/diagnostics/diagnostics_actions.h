// The report actions of the system-status page ("Обновить", "Проверить и исправить",
// "Сохранить отчёт") and the service page's "Восстановление". Each handler runs on the GUI
// thread, writes its first text and queues a background task: the page's three share the key
// "system-diagnostics" (a newer request replaces one still waiting), the recovery check is
// keyed by its own title (a second press while it runs is refused). Every text reaches the
// widgets through the label and box writers, from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "core/service_file_status.h"
#include "core/service_info.h"
#include "domainrules/rules_state.h"
#include "guiviews/diagnostics/control_setup_stamp_port.h"
#include "guiviews/diagnostics/diagnostics_client.h"
#include "guiviews/diagnostics/diagnostics_context_port.h"
#include "guiviews/framework/gui_tasks.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_slot.h"
#include "guiviews/status/service_status_port.h"
#include "platform/http_client.h"

namespace vk {

struct GUIShellState;
class ShownReports;

inline constexpr const char* kSystemDiagnosticsTaskKey = "system-diagnostics";
inline constexpr const char* kRecoveryCheckTaskTitle = "Проверка восстановления";

// Everything the actions reach; liveDiagnosticsActionDeps builds it for the window.
struct DiagnosticsActionDeps {
  DiagnosticsActionDeps(DiagnosticsContextPort& reportPort, ServiceStatusPort& statusPort,
                        ControlSetupStampPort& stampPort)
      : report(reportPort), status(statusPort), stamp(stampPort) {}

  GUITasks* tasks = nullptr;
  GUIDispatch* dispatch = nullptr;
  std::shared_ptr<platform::HTTPClient> http;
  std::string baseURL = serviceAPIBaseURL();
  const Clock* clock = &systemClock();
  // diagnosticsReportLabel, diagnosticsReportBox and the two simple-mode status lines; any
  // may be null.
  UISlot* reportLabel = nullptr;
  UISlot* reportBox = nullptr;
  std::vector<UISlot*> simpleStatusLabels;
  // The window's record of the reports it shows; null: none is kept.
  std::shared_ptr<ShownReports> shownReports;
  // What the GUI adds to a report, the status panel, and the control check's stamp.
  DiagnosticsContextPort& report;
  ServiceStatusPort& status;
  ControlSetupStampPort& stamp;
  // Where reports are saved; empty: diagnosticsReportsFolder().
  std::string reportsFolder;
  // Test-only: writes a whole file in place of the atomic writer (a temporary file beside it,
  // then a replace).
  std::function<Status(const std::string& path, std::string_view content)> writeFile;
  // One GUI log line; empty: the GUI log.
  std::function<void(const std::string&)> log;
};

// The window's pieces: the shell's tasks and dispatch, the slots by their names, the ports, and
// the backend's HTTP client.
DiagnosticsActionDeps liveDiagnosticsActionDeps(GUIShellState& shell, const UISlots& slots,
                                                DiagnosticsContextPort& report, ServiceStatusPort& status,
                                                ControlSetupStampPort& stamp);

// The query's environment of these actions, for the other flows that wait for a report.
DiagnosticsQueryEnv diagnosticsQueryEnv(const DiagnosticsActionDeps& deps);

class DiagnosticsActions {
 public:
  explicit DiagnosticsActions(DiagnosticsActionDeps deps);

  // Each returns runTaskKey's answer.
  bool refreshSystemStatusFromGUI();
  bool collectDiagnosticsFromGUI();
  bool saveDiagnosticsReportFromGUI();
  bool showRecoveryStatusFromGUI();

 private:
  // Shared with the tasks, which may outlive a call.
  std::shared_ptr<const DiagnosticsActionDeps> deps_;
};

}  // namespace vk
