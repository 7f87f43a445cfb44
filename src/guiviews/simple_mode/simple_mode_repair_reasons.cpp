#include "guiviews/simple_mode/simple_mode_repair_reasons.h"

#include "guiviews/diagnostics/diagnostics_report_text.h"
#include "guiviews/simple_mode/simple_mode_availability.h"
#include "systemdns/service_recovery_status.h"

namespace vk {

std::vector<std::string> simpleDiagnosticRepairReasons(bool reportArrived, const GUISettings& settings,
                                                       const ServiceDiagnosticsReport& report,
                                                       const GUIStatusSnapshot& s) {
  // The check itself is a running task: it must not count as one.
  const SimpleStartAvailability availability = evaluateSimpleStartAvailability(settings, false, s);
  if (!s.GatewayOK) return {};
  // A component the user switched off is no fault: the report's verdict stands for it.
  std::vector<std::string> reasons =
      availability.Reasons.empty() ? std::vector<std::string>{} : simpleFaultReasons(settings, s);
  if (!reportArrived) {
    if (!s.APIOK) reasons = appendSimpleStartReason(std::move(reasons), "API диагностики службы недоступен");
    return reasons;
  }
  if (report.Errors) {
    for (const std::string& error : *report.Errors) {
      if (isGatewayUnavailableText(error)) continue;
      reasons = appendSimpleStartReason(std::move(reasons), localizeRecoveryError(error));
    }
  }
  // A recovery part that does not read as the record has no errors to offer.
  const ServiceRecoveryStatus recovery = decodeServiceRecoveryStatus(report.Recovery).value_or(ServiceRecoveryStatus{});
  for (const std::string& reason : recoveryErrorsRequiringUser(recovery)) {
    reasons = appendSimpleStartReason(std::move(reasons), reason);
  }
  return reasons;
}

}  // namespace vk
