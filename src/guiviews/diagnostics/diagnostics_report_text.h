// The diagnostics report in words: the text that the system-status page, the simple-mode
// report boxes and the saved report show, built from the service's report and what the GUI
// knows itself at that moment (the Windows service, its file and the domain rules).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/service_file_status.h"
#include "core/service_info.h"
#include "dnsproxy/service_diagnostics_report.h"
#include "domainrules/rules_state.h"
#include "systemdns/service_recovery_status.h"

namespace vk {

// The service's four fixed recovery error texts in Russian, the text trimmed before it is
// compared; any other text comes back exactly as given, blanks included.
std::string localizeRecoveryError(std::string_view text);

// A text saying the VPN gateway does not answer ("VPN-шлюз" and "недоступ" in any letter
// case): the service resumes by itself once it answers, so it is nothing for the user to fix.
bool isGatewayUnavailableText(std::string_view text);
// The start's refusal of the gateway or the match DNS setting itself.
bool isRefusedSettingText(std::string_view text);

// The recovery check's errors the user has to act on, in order: each trimmed and in Russian
// where the wording table has it; blank texts and the gateway's unavailability are dropped,
// duplicates kept.
std::vector<std::string> recoveryErrorsRequiringUser(const ServiceRecoveryStatus& recovery);

// A recovery check's actions in words joined by ", ", and its errors joined by " | ".
std::string localizedRecoveryActions(const std::vector<std::string>& actions);
std::string localizedRecoveryErrors(const std::vector<std::string>& errors);

// The status page's line over a self-diagnosis (a report asked with the recovery check).
std::string selfDiagnosisLabelText(bool answered, const ServiceDiagnosticsReport& report);

// Line by line, each line ending in CR LF; "да" and "нет" for flags, times in local time. A
// zero report (one that did not arrive) gives mostly empty values with its summary.
std::string formatDiagnosticsReport(const ServiceDiagnosticsReport& report, const WindowsServiceInfo& info,
                                    const ServiceFileStatus& file, const DomainRulesState& rules);

}  // namespace vk
