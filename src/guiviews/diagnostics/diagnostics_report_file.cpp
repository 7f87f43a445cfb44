#include "guiviews/diagnostics/diagnostics_report_file.h"

#include <exception>

#include "base/format.h"
#include "core/app_paths.h"
#include "grammar/domain_rules.h"
#include "platform/environment.h"

namespace vk {
namespace {

// Named fields only: nothing of the state's identity, secret or lists can get in.
JSON domainRulesSummaryJSON(const DomainRulesState& rules) {
  JSON j = JSON::object();
  j["common_admin_blocked"] = rules.CommonAdminBlocked;
  j["common_rules"] = rules.CommonRules.size();
  j["common_updated_at"] = rules.CommonUpdatedAt;
  j["common_version"] = rules.CommonVersion;
  j["effective_rules"] = effectiveDomainRuleCount(rules.CommonRules, rules.PersonalRules);
  j["last_sync_at"] = rules.LastSyncAt;
  j["last_sync_error"] = rules.LastSyncError;
  j["personal_rules"] = rules.PersonalRules.size();
  return j;
}

JSON windowsServiceInfoJSON(const WindowsServiceInfo& info) {
  JSON j = JSON::object();
  j["Installed"] = info.Installed;
  j["Name"] = info.Name;
  j["State"] = info.State;
  j["StartMode"] = info.StartMode;
  j["ProcessId"] = info.ProcessId;
  j["PathName"] = info.PathName;
  return j;
}

}  // namespace

std::string diagnosticsReportsFolder() { return platform::joinPath(appDataDir(), kDiagnosticsFolderName); }

std::string diagnosticsReportFileName(std::chrono::system_clock::time_point now) {
  const std::tm tm = platform::localCalendar(now);
  return sformat("Vardelkin_diagnostics_%04d%02d%02d_%02d%02d%02d.txt", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min, tm.tm_sec);
}

JSON diagnosticsReportFileJSON(const ServiceDiagnosticsReport& report, const WindowsServiceInfo& info,
                               const ServiceFileStatus& file, const DomainRulesState& rules) {
  JSON j = JSON::object();
  j["domain_rules"] = domainRulesSummaryJSON(rules);
  j["service_file"] = serviceFileStatusJSON(file);
  j["service_info"] = windowsServiceInfoJSON(info);
  j["service_report"] = serviceDiagnosticsReportJSON(report);
  return j;
}

std::string diagnosticsReportFileContent(const std::string& text, const JSON& json) {
  std::string encoded;
  try {
    encoded = dumpIndentedHTMLSafe(json);
  } catch (const std::exception&) {
    encoded.clear();
  }
  return text + "\r\n\r\n===== JSON =====\r\n" + encoded + "\r\n";
}

}  // namespace vk
