/*
 * Puts the same text into both simple-mode panels by walking the panel index through slotOf, and
 * shows a finished or failed diagnosis there and on the status page. Label and box texts go
 * through the dispatch in the deps, while the start buttons are set on their slots directly, so
 * those two functions belong on the GUI thread. Showing and clearing a report both pass through
 * the shared record in shownReports, keyed by the place that shows it.
 */
#include "guiviews/simple_mode/simple_mode_panel.h"

#include <utility>

#include "base/format.h"
#include "core/app_log.h"
#include "guiviews/diagnostics/diagnostics_report_text.h"
#include "guiviews/diagnostics/shown_reports.h"
#include "guiviews/framework/main_window_description.h"
#include "guiviews/framework/ui_setters.h"
#include "guiviews/framework/view_texts.h"
#include "guiviews/status/gui_status_apply.h"

namespace vk {
namespace {

// The panel indexes handed to slotOf are 0 and 1; each writer here loops over this count.
constexpr int kSimplePanels = 2;

// Without a dispatch or slots the text is dropped silently; simpleStatus still writes its log line
// then.
void setSimpleStatusLines(const SimpleModeDeps& d, const std::string& text) {
  if (d.dispatch == nullptr || d.uiSlots == nullptr) return;
  for (int panel = 0; panel < kSimplePanels; ++panel) {
    setLabelText(*d.dispatch, d.uiSlots->slot(slotOf("simpleStatusLabels", panel)), text);
  }
}

void setSimpleReportBoxes(const SimpleModeDeps& d, const std::string& text) {
  if (d.dispatch == nullptr || d.uiSlots == nullptr) return;
  for (int panel = 0; panel < kSimplePanels; ++panel) {
    setTextEditText(*d.dispatch, d.uiSlots->slot(slotOf("simpleReportBoxes", panel)), text);
  }
}

// A complete report wins over its Collecting flag and gets no note. Otherwise a stage of "  Сбор
// DNS " reads "Последний этап: Сбор DNS." and a blank one reads "не задан".
std::string simpleReportText(bool complete, const ServiceDiagnosticsReport& report, const std::string& formatted) {
  if (complete) return formatted;
  if (report.Collecting) {
    return "Диагностика службы не успела завершиться. Последний этап: " + orNotSet(report.Stage) + ".\r\n\r\n" +
           formatted;
  }
  return "API диагностики службы недоступен или вернул ошибку.\r\n\r\n" + formatted;
}

}  // namespace

void simpleStatus(const SimpleModeDeps& d, const std::string& text) {
  setSimpleStatusLines(d, text);
  const std::string line = sformat("Simple mode: %s", text);
  if (d.log) {
    d.log(line);
  } else {
    writeAppLogLine(line);
  }
}

void setSimpleStartAvailability(const UISlots& slots, const SimpleStartAvailability& a) {
  for (int panel = 0; panel < kSimplePanels; ++panel) {
    setButtonAvailability(slots.slot(slotOf("simpleStartButtons", panel)), a.Enabled, a.ToolTip);
  }
}

void updateSimpleStartButtons(const SimpleModeDeps& d, const GUIStatusSnapshot& s) {
  if (d.uiSlots == nullptr) return;
  const GUISettings settings = d.ports.window.settings();
  // Without a task runner nothing counts as running.
  const bool busy = d.tasks != nullptr && d.tasks->userActions() > 0;
  setSimpleStartAvailability(*d.uiSlots, evaluateSimpleStartAvailability(settings, busy, s));
}

// The text is built once, before either place is written, so panels and status page cannot differ.
// The callbacks capture it by reference and therefore must not outlive this call.
void renderSimpleDiagnostics(const SimpleModeDeps& d, bool complete, const ServiceDiagnosticsReport& report) {
  const DiagnosticsCompanions companions = d.ports.report.companions();
  const DomainRulesState rules = d.ports.report.domainRulesState();
  const std::string formatted = formatDiagnosticsReport(report, companions.info, companions.file, rules);
  const std::string text = simpleReportText(complete, report, formatted);
  showReport(d.shownReports.get(), ReportPlace::simplePanels, report, [&] { setSimpleReportBoxes(d, text); });
  // Written past simpleStatus on purpose of the log: a summary adds no "Simple mode:" line, and a
  // blank one leaves the previous status standing.
  if (!trimSpace(report.Summary).empty()) setSimpleStatusLines(d, report.Summary);
  // The status page showed this diagnosis's stages: it gets the report too.
  if (d.dispatch != nullptr && d.uiSlots != nullptr) {
    showReport(d.shownReports.get(), ReportPlace::statusPage, report, [&] {
      setLabelText(*d.dispatch, d.uiSlots->slot("diagnosticsReportLabel"), selfDiagnosisLabelText(complete, report));
      setTextEditText(*d.dispatch, d.uiSlots->slot("diagnosticsReportBox"), text);
    });
  }
}

void clearSimpleDiagnostics(const SimpleModeDeps& d) {
  clearReport(d.shownReports.get(), d.dispatch, d.uiSlots, ReportPlace::simplePanels);
}

void clearReportsOfEarlierState(const SimpleModeDeps& d) {
  clearSimpleDiagnostics(d);
  clearReport(d.shownReports.get(), d.dispatch, d.uiSlots, ReportPlace::statusPage);
}

void refreshSimpleStartStateAfterTask(const std::shared_ptr<const SimpleModeDeps>& d) {
  if (!d || d->delay == nullptr) return;
  // The timer holds only a weak reference, so a pending refresh neither keeps the deps alive nor
  // touches them after their owner let go.
  d->delay->runAfter(kSimpleStartRefreshDelay, [weak = std::weak_ptr<const SimpleModeDeps>(d)] {
    if (auto deps = weak.lock()) deps->ports.status.requestStatusRefresh(false);
  });
}

}  // namespace vk
