/*
 * Puts together the name and the content of a saved diagnostics report without writing a file: the
 * caller joins the folder and the name and does the saving. The content is made in two steps,
 * first the JSON object out of the service's report and its three local companions, then the text
 * with that JSON after it. The rules state passes through a small summary struct on its way, and
 * the two record descriptions give the summary and the Windows service info their keys. Nothing is
 * kept between calls.
 */
#include "guiviews/diagnostics/diagnostics_report_file.h"

#include <cstddef>
#include <exception>
#include <tuple>

#include "base/format.h"
#include "base/json_fields.h"
#include "core/app_paths.h"
#include "grammar/domain_rules.h"
#include "platform/environment.h"

namespace vk {
namespace {

// The rules' state as the report shows it: counts and times only, nothing of the state's
// identity, secret or lists.
struct DomainRulesSummary {
  bool CommonAdminBlocked = false;
  std::size_t CommonRules = 0;
  std::string CommonUpdatedAt;
  std::string CommonVersion;
  std::size_t EffectiveRules = 0;
  std::string LastSyncAt;
  std::string LastSyncError;
  std::size_t PersonalRules = 0;
};

DomainRulesSummary domainRulesSummary(const DomainRulesState& rules) {
  // Filled by position, so the order must follow the struct's members: two texts swapped here
  // would still compile and end up under each other's key. The effective count is computed from
  // both lists together and need not be the sum of their sizes.
  return {rules.CommonAdminBlocked,
          rules.CommonRules.size(),
          rules.CommonUpdatedAt,
          rules.CommonVersion,
          effectiveDomainRuleCount(rules.CommonRules, rules.PersonalRules),
          rules.LastSyncAt,
          rules.LastSyncError,
          rules.PersonalRules.size()};
}

}  // namespace

// A member goes into the file under the key listed here, so a new one in the summary needs its own
// line.
template <>
struct JSONRecord<DomainRulesSummary> {
  using S = DomainRulesSummary;
  static constexpr std::string_view name = "domain_rules";
  static constexpr auto fields = std::tuple{
      jsonField("common_admin_blocked", &S::CommonAdminBlocked), jsonField("common_rules", &S::CommonRules),
      jsonField("common_updated_at", &S::CommonUpdatedAt),       jsonField("common_version", &S::CommonVersion),
      jsonField("effective_rules", &S::EffectiveRules),          jsonField("last_sync_at", &S::LastSyncAt),
      jsonField("last_sync_error", &S::LastSyncError),           jsonField("personal_rules", &S::PersonalRules),
  };
};

// The keys repeat the member names in their own letter case, unlike the snake-case keys of the
// rules summary.
template <>
struct JSONRecord<WindowsServiceInfo> {
  using I = WindowsServiceInfo;
  static constexpr std::string_view name = "service_info";
  static constexpr auto fields = std::tuple{
      jsonField("Installed", &I::Installed), jsonField("Name", &I::Name),           jsonField("State", &I::State),
      jsonField("StartMode", &I::StartMode), jsonField("ProcessId", &I::ProcessId), jsonField("PathName", &I::PathName),
  };
};

std::string diagnosticsReportsFolder() { return platform::joinPath(appDataDir(), kDiagnosticsFolderName); }

std::string diagnosticsReportFileName(std::chrono::system_clock::time_point now) {
  const std::tm tm = platform::localCalendar(now);
  // tm_year counts from 1900 and tm_mon from 0: year 126 and month 2 give "202603". Two saves
  // within one second get the same name.
  return sformat("Vardelkin_diagnostics_%04d%02d%02d_%02d%02d%02d.txt", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min, tm.tm_sec);
}

JSON diagnosticsReportFileJSON(const ServiceDiagnosticsReport& report, const WindowsServiceInfo& info,
                               const ServiceFileStatus& file, const DomainRulesState& rules) {
  JSON j = JSON::object();
  j["domain_rules"] = toJSON(domainRulesSummary(rules));
  j["service_file"] = serviceFileStatusJSON(file);
  j["service_info"] = toJSON(info);
  j["service_report"] = serviceDiagnosticsReportJSON(report);
  return j;
}

std::string diagnosticsReportFileContent(const std::string& text, const JSON& json) {
  std::string encoded;
  // A dump that throws costs only the JSON part; the readable text and the marker line are still
  // returned, so the user can save the report.
  try {
    encoded = dumpIndentedHTMLSafe(json);
  } catch (const std::exception&) {
    encoded.clear();
  }
  return text + "\r\n\r\n===== JSON =====\r\n" + encoded + "\r\n";
}

}  // namespace vk
