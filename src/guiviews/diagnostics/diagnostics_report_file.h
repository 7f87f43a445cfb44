// The saved diagnostics report: "Vardelkin_diagnostics_YYYYMMDD_HHMMSS.txt" (local time) in the
// "diagnostics" folder of the per-user folder, holding the report's text, the line
// "===== JSON =====" and an indented JSON object of the report and its local companions. The
// rules state goes in as counts, times and its last error only: never its installation
// identity, its secret (protected or not) or its rule lists.
#pragma once

#include <chrono>
#include <string>

#include "base/json.h"
#include "core/service_file_status.h"
#include "core/service_info.h"
#include "dnsproxy/service_diagnostics_report.h"
#include "domainrules/rules_state.h"

namespace vk {

inline constexpr const char* kDiagnosticsFolderName = "diagnostics";

// "diagnostics" in the per-user folder (not created here).
std::string diagnosticsReportsFolder();
// The name for a save at that instant, in local time.
std::string diagnosticsReportFileName(std::chrono::system_clock::time_point now);

// Keys in this order: "domain_rules", "service_file", "service_info", "service_report".
JSON diagnosticsReportFileJSON(const ServiceDiagnosticsReport& report, const WindowsServiceInfo& info,
                               const ServiceFileStatus& file, const DomainRulesState& rules);

// The text, an empty line, "===== JSON =====", the JSON indented by two spaces (empty when it
// could not be written) and a final CR LF.
std::string diagnosticsReportFileContent(const std::string& text, const JSON& json);

}  // namespace vk
