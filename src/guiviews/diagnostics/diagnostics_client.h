// The GUI's side of the service's diagnostics queue: a request queues a report (optionally
// with a recovery check of the service) and gets its generation; the GUI then polls the
// current report every 750 ms until that generation is finished, for at most 180 s, showing
// each new stage once in the status lines and the GUI log. Also the one recovery check of the
// service page. All of these block: never on the GUI thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "core/service_api_client.h"
#include "dnsproxy/service_diagnostics_report.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_slot.h"
#include "platform/http_client.h"
#include "systemdns/service_recovery_status.h"

namespace vk {

inline constexpr std::chrono::seconds kDiagnosticsQueueTimeout{8};
inline constexpr std::chrono::seconds kDiagnosticsStateTimeout{3};
inline constexpr std::chrono::milliseconds kDiagnosticsPollInterval{750};
inline constexpr std::chrono::seconds kDiagnosticsWaitLimit{180};
inline constexpr std::chrono::seconds kServiceRecoveryCheckTimeout{20};

inline constexpr const char* kDiagnosticsWaitingStage = "Ожидание очереди";

// Where a query asks and shows its progress.
struct DiagnosticsQueryEnv {
  platform::HTTPClient* http = nullptr;
  std::string baseURL = serviceAPIBaseURL();
  // The polls' pace and the deadline.
  const Clock* clock = &systemClock();
  // Carries the stage texts to the labels; null: no label is written.
  GUIDispatch* dispatch = nullptr;
  // Both simple-mode status lines and the report's label; null handles are skipped.
  std::vector<UISlot*> stageLabels;
  // One GUI log line; empty: the GUI log.
  std::function<void(const std::string&)> log;
};

// The labels a stage goes to, by their names in the main window: both simple-mode status
// lines, then diagnosticsReportLabel.
std::vector<UISlot*> diagnosticsStageLabels(const UISlots& slots);

// POST /diagnostics/report?recovery=1 (or =0) and the wait for that generation. First: true
// when the report of that generation (or a later one) finished in time. Otherwise false with:
// the zero report whose summary is the error (transport, undecodable reply); the reply's
// report (another status than 2xx, "ok" false, generation 0); the last report seen (the 180 s
// ran out). A failed poll keeps the report seen before.
std::pair<bool, ServiceDiagnosticsReport> queryDiagnosticsReport(const DiagnosticsQueryEnv& env, bool recovery);

// GET /diagnostics/report: true for status 200 with a report. A transport failure or a body
// that does not decode gives the zero report with the error as its summary; a report with
// another status is returned with false.
std::pair<bool, ServiceDiagnosticsReport> queryServiceDiagnosticsState(
    platform::HTTPClient& http, const std::string& baseURL = serviceAPIBaseURL());

// POST /recovery/status: runs one recovery check in the service. Only a transport failure is
// an error; any reply is read whatever its status, and one that does not decode as the
// record gives the zero record.
Result<ServiceRecoveryStatus> runServiceRecoveryCheck(platform::HTTPClient& http,
                                                      const std::string& baseURL = serviceAPIBaseURL());

}  // namespace vk
