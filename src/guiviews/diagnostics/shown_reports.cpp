/*
 * Puts diagnostics reports up, notes whether the proxy ran in each, and empties a place when a
 * later status pass disagrees. Writing, noting, clearing and judging share one mutex, so a pass
 * cannot fall between a text and its note. The free functions at the end serve callers with or
 * without such a record.
 */
#include "guiviews/diagnostics/shown_reports.h"

#include "guiviews/framework/main_window_description.h"
#include "guiviews/framework/ui_setters.h"

namespace vk {

void clearReportPlace(GUIDispatch& dispatch, const UISlots& slots, ReportPlace place) {
  if (place == ReportPlace::statusPage) {
    setLabelText(dispatch, slots.slot("diagnosticsReportLabel"), kDiagnosticsReportPrompt);
    setTextEditText(dispatch, slots.slot("diagnosticsReportBox"), "");
    return;
  }
  for (int panel = 0; panel < 2; ++panel) setTextEditText(dispatch, slots.slot(slotOf("simpleReportBoxes", panel)), "");
}

ShownReports::ShownReports(GUIDispatch& dispatch, const UISlots& slots, const Clock& clock)
    : dispatch_(dispatch), slots_(slots), clock_(clock) {}

std::optional<ShownReports::Shown>& ShownReports::at(ReportPlace place) {
  return place == ReportPlace::statusPage ? statusPage_ : simplePanels_;
}

void ShownReports::show(ReportPlace place, const ServiceDiagnosticsReport& report, const std::function<void()>& write) {
  std::lock_guard lock(mu_);
  // Runs with the mutex held, so it must not call back into this object: that would deadlock.
  if (write) write();
  at(place) = Shown{.proxyRunning = report.DNSProxy.Running, .at = clock_.steadyNow()};
}

void ShownReports::clear(ReportPlace place) {
  std::lock_guard lock(mu_);
  clearLocked(place);
}

// The caller holds mu_. judge() needs this form because the mutex is not recursive.
void ShownReports::clearLocked(ReportPlace place) {
  clearReportPlace(dispatch_, slots_, place);
  at(place).reset();
}

void ShownReports::judge(const GUIStatusSnapshot& s) {
  if (!s.ProxyOK || s.ProxyStatus.Starting) return;
  std::lock_guard lock(mu_);
  for (const ReportPlace place : {ReportPlace::simplePanels, ReportPlace::statusPage}) {
    const std::optional<Shown>& shown = at(place);
    // Strictly later: a pass that began at the very instant of the note leaves the report up.
    if (shown && s.PassBegan > shown->at && shown->proxyRunning != s.ProxyStatus.Running) clearLocked(place);
  }
}

void showReport(ShownReports* reports, ReportPlace place, const ServiceDiagnosticsReport& report,
                const std::function<void()>& write) {
  if (reports != nullptr) {
    reports->show(place, report, write);
  } else if (write) {
    write();
  }
}

void clearReport(ShownReports* reports, GUIDispatch* dispatch, const UISlots* slots, ReportPlace place) {
  if (reports != nullptr) {
    reports->clear(place);
  } else if (dispatch != nullptr && slots != nullptr) {
    clearReportPlace(*dispatch, *slots, place);
  }
}

}  // namespace vk
