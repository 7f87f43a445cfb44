// What the simple check offers to repair: the start availability's reasons for a fresh
// snapshot, the diagnostics report's errors and the recovery check's errors the user has to act
// on. Nothing while the gateway does not answer: the service resumes by itself once it does.
#pragma once

#include <string>
#include <vector>

#include "core/gui_settings.h"
#include "dnsproxy/service_diagnostics_report.h"
#include "guiviews/status/gui_status_snapshot.h"

namespace vk {

// reportArrived: the report of the check's request finished. Without it, and with the API silent
// in the snapshot too, the diagnostics API itself is a reason.
std::vector<std::string> simpleDiagnosticRepairReasons(bool reportArrived, const GUISettings& settings,
                                                       const ServiceDiagnosticsReport& report,
                                                       const GUIStatusSnapshot& s);

}  // namespace vk
