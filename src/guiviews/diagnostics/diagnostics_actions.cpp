/*
 * Turns the diagnostics page's commands into keyed tasks and reports their results on the page and
 * in the log. The refresh, self-diagnosis and save tasks share one key and one path: query the
 * service, format the report with the GUI's own companions and rules state, show it, log a
 * summary. The recovery check has its own key and writes to the log only. Each task's lambda holds
 * a shared pointer to the dependencies, so these stay alive after the DiagnosticsActions object is
 * gone.
 */
#include "guiviews/diagnostics/diagnostics_actions.h"

#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "core/app_log.h"
#include "core/atomic_file.h"
#include "domainrules/rules_store.h"
#include "guiviews/diagnostics/diagnostics_report_file.h"
#include "guiviews/diagnostics/diagnostics_report_text.h"
#include "guiviews/diagnostics/shown_reports.h"
#include "guiviews/framework/gui_shell_state.h"
#include "guiviews/framework/ui_setters.h"
#include "guiviews/status/status_words.h"
#include "platform/environment.h"

namespace vk {
namespace {

using SharedDiagnosticsDeps = std::shared_ptr<const DiagnosticsActionDeps>;

constexpr const char* kReportNotAnswered = "API диагностики службы недоступен или вернул ошибку.";

void sayDiagnostics(const DiagnosticsActionDeps& d, const std::string& line) {
  if (d.log) {
    d.log(line);
  } else {
    writeAppLogLine(line);
  }
}

void setDiagnosticsLabel(const DiagnosticsActionDeps& d, UISlot* label, const std::string& text) {
  if (d.dispatch != nullptr) setLabelText(*d.dispatch, label, text);
}

// The page's report and the line over it, put up together.
void showOnPage(const DiagnosticsActionDeps& d, const ServiceDiagnosticsReport& report, const std::string& text,
                const std::string& line) {
  showReport(d.shownReports.get(), ReportPlace::statusPage, report, [&] {
    if (d.dispatch != nullptr) setTextEditText(*d.dispatch, d.reportBox, text);
    setDiagnosticsLabel(d, d.reportLabel, line);
  });
}

void requestDiagnosticsProbe(const DiagnosticsActionDeps& d) { d.status.requestStatusRefresh(true); }

// An absent error list counts as 0, the same as an empty one.
std::size_t errorCount(const ServiceDiagnosticsReport& report) { return report.Errors ? report.Errors->size() : 0; }

// A report with the GUI's own view of the moment, also when the report did not arrive.
struct FormattedReport {
  // Kept beside the text so that saveTask can build its JSON from the very values the text was
  // formatted from, instead of reading them again at a later moment.
  DiagnosticsCompanions companions;
  DomainRulesState rules;
  std::string text;
};

FormattedReport formatWithCompanions(const DiagnosticsActionDeps& d, const ServiceDiagnosticsReport& report) {
  FormattedReport f;
  f.companions = d.report.companions();
  f.rules = d.report.domainRulesState();
  f.text = formatDiagnosticsReport(report, f.companions.info, f.companions.file, f.rules);
  return f;
}

// When the service did not answer, the notice comes first, then one empty line, then the text,
// which still carries the GUI's own view.
std::string pageBoxText(bool answered, const std::string& text) {
  return answered ? text : std::string(kReportNotAnswered) + "\r\n\r\n" + text;
}

// Queries with false where collectTask passes true, and never touches the setup stamp. It asks for
// no status probe, because refreshSystemStatusFromGUI has already done so before handing over the
// task.
void refreshTask(const SharedDiagnosticsDeps& d) {
  const auto [answered, report] = queryDiagnosticsReport(diagnosticsQueryEnv(*d), false);
  showOnPage(
      *d, report, pageBoxText(answered, formatWithCompanions(*d, report).text),
      answered ? "Подробный отчёт обновлён без изменения состояния системы" : "Подробный отчёт получен не полностью");
  sayDiagnostics(*d, sformat("Обновление состояния системы: api=%v итог=%s ошибок=%d", answered, report.Summary,
                             errorCount(report)));
}

void collectTask(const SharedDiagnosticsDeps& d) {
  const auto [answered, report] = queryDiagnosticsReport(diagnosticsQueryEnv(*d), true);
  showOnPage(*d, report, pageBoxText(answered, formatWithCompanions(*d, report).text),
             selfDiagnosisLabelText(answered, report));
  sayDiagnostics(*d,
                 sformat("Самодиагностика: ok=%v итог=%s ошибок=%d", report.OK, report.Summary, errorCount(report)));
  // Both conditions are needed: OK counts only in a report that the service really answered with.
  if (answered && report.OK) d->stamp.markStartupValidationComplete();
  // Requested after the query has returned, so the status pass starts once the self-diagnosis is
  // over.
  requestDiagnosticsProbe(*d);
}

// Saves a report even when the service did not answer; the notice from pageBoxText is not added
// here, and the log line records the missing answer as API=false. The clock must be set, since the
// file name is made from its current time.
void saveTask(const SharedDiagnosticsDeps& d) {
  const auto [answered, report] = queryDiagnosticsReport(diagnosticsQueryEnv(*d), false);
  const FormattedReport f = formatWithCompanions(*d, report);
  const std::string content = diagnosticsReportFileContent(
      f.text, diagnosticsReportFileJSON(report, f.companions.info, f.companions.file, f.rules));
  // An empty reportsFolder means the default folder.
  const std::string folder = d->reportsFolder.empty() ? diagnosticsReportsFolder() : d->reportsFolder;
  const std::string path = platform::joinPath(folder, diagnosticsReportFileName(d->clock->now()));
  // A whole report or none: a failed or interrupted save never leaves half a file behind.
  const Status written =
      d->writeFile ? d->writeFile(path, content) : writeAtomicFile(path, content, ".diagnostics-report-");
  // Leaves before showOnPage, so after a failed write the box keeps its earlier report and only
  // the label and the log tell of the error.
  if (!written) {
    setDiagnosticsLabel(*d, d->reportLabel, "Не удалось сохранить отчёт: " + written.error().message());
    sayDiagnostics(*d, sformat("Ошибка сохранения отчёта о системе: %v", written.error()));
    return;
  }
  // The page's header holds its verdict; the service's summary beside it could contradict it.
  showOnPage(*d, report, content, "Отчёт сохранён: " + path);
  sayDiagnostics(*d, sformat("Отчёт о системе сохранён: %s, исправно=%v, API=%v", path, report.OK, answered));
}

// Logs the service's recovery state between two marker lines and puts nothing on the page. The
// HTTP client must be set, as it is dereferenced at once. Both exits request a status probe, so
// the status is refreshed after a failed check too.
void recoveryTask(const SharedDiagnosticsDeps& d) {
  auto checked = runServiceRecoveryCheck(*d->http, d->baseURL);
  if (!checked) {
    sayDiagnostics(*d, sformat("Ошибка проверки восстановления: %v", checked.error()));
    requestDiagnosticsProbe(*d);
    return;
  }
  const ServiceRecoveryStatus& s = *checked;
  sayDiagnostics(*d, "===== состояние восстановления =====");
  sayDiagnostics(*d,
                 sformat("исправно=%v причина=%s проверено=%s", s.OK, localizeRecoveryReason(s.Reason), s.CheckedAt));
  sayDiagnostics(*d, sformat("DNS: включён=%v работает=%v локальный=%v защита=%v", s.DNSProxyEnabled, s.DNSProxyRunning,
                             s.SystemDNSLocalhost, s.DNSGuardActive));
  sayDiagnostics(
      *d, sformat("автоматическая маршрутизация: включена=%v работает=%v маршрутов=%d удалено_истёкших=%d ошибок=%d",
                  s.AppAutoRouteEnabled, s.AppAutoRouteRunning, s.ManagedRoutes, s.ExpiredCleared, s.ExpiredFailed));
  // Empty lists add no line, so a check without actions or errors logs just the state lines
  // between the markers.
  if (!s.Actions.empty()) sayDiagnostics(*d, "действия: " + localizedRecoveryActions(s.Actions));
  if (!s.Errors.empty()) sayDiagnostics(*d, "ошибки: " + localizedRecoveryErrors(s.Errors));
  sayDiagnostics(*d, "===== конец состояния восстановления =====");
  requestDiagnosticsProbe(*d);
}

}  // namespace

// Lends the dependencies to one query. The HTTP client is passed as a raw pointer, so the
// environment must not outlive deps; the tasks meet this by holding their shared pointer
// throughout the call.
DiagnosticsQueryEnv diagnosticsQueryEnv(const DiagnosticsActionDeps& deps) {
  DiagnosticsQueryEnv env;
  env.http = deps.http.get();
  env.baseURL = deps.baseURL;
  env.clock = deps.clock;
  env.dispatch = deps.dispatch;
  env.stageLabels = deps.simpleStatusLabels;
  // The report's label goes last, restoring the order that liveDiagnosticsActionDeps took apart:
  // two simple-mode labels make three entries here.
  env.stageLabels.push_back(deps.reportLabel);
  env.log = deps.log;
  return env;
}

// Borrows the shell's task runner and dispatcher by address and the three ports by reference, so
// all of them must outlive every task that uses the result.
DiagnosticsActionDeps liveDiagnosticsActionDeps(GUIShellState& shell, const UISlots& slots,
                                                DiagnosticsContextPort& report, ServiceStatusPort& status,
                                                ControlSetupStampPort& stamp) {
  DiagnosticsActionDeps d(report, status, stamp);
  d.tasks = &shell.tasks;
  d.dispatch = &shell.dispatch;
  d.http = platform::makeHTTPClient();
  // Both simple-mode status lines, then the report's label.
  std::vector<UISlot*> stageLabels = diagnosticsStageLabels(slots);
  // Needs a non-empty list. Of three labels the third becomes reportLabel, and the pop leaves the
  // first two for simpleStatusLabels.
  d.reportLabel = stageLabels.back();
  stageLabels.pop_back();
  d.simpleStatusLabels = std::move(stageLabels);
  d.reportBox = slots.slot("diagnosticsReportBox");
  d.log = writeAppLogLine;
  return d;
}

DiagnosticsActions::DiagnosticsActions(DiagnosticsActionDeps deps)
    : deps_(std::make_shared<const DiagnosticsActionDeps>(std::move(deps))) {}

bool DiagnosticsActions::refreshSystemStatusFromGUI() {
  // The label and the probe come before the task is handed over, so they take effect whatever
  // runTaskKey returns.
  setDiagnosticsLabel(*deps_, deps_->reportLabel, "Обновление подробного отчёта…");
  requestDiagnosticsProbe(*deps_);
  return deps_->tasks->runTaskKey(kSystemDiagnosticsTaskKey, "Обновление состояния системы",
                                  [d = deps_] { refreshTask(d); });
}

// Requests no probe here, unlike the refresh; collectTask does it when it finishes.
bool DiagnosticsActions::collectDiagnosticsFromGUI() {
  setDiagnosticsLabel(*deps_, deps_->reportLabel, "Самодиагностика и восстановление…");
  return deps_->tasks->runTaskKey(kSystemDiagnosticsTaskKey, "Самодиагностика системы",
                                  [d = deps_] { collectTask(d); });
}

bool DiagnosticsActions::saveDiagnosticsReportFromGUI() {
  setDiagnosticsLabel(*deps_, deps_->reportLabel, "Подготовка отчёта…");
  return deps_->tasks->runTaskKey(kSystemDiagnosticsTaskKey, "Сохранение отчёта о системе",
                                  [d = deps_] { saveTask(d); });
}

bool DiagnosticsActions::showRecoveryStatusFromGUI() {
  // The title doubles as the key, which keeps this check apart from the three report tasks.
  return deps_->tasks->runTaskKey(kRecoveryCheckTaskTitle, kRecoveryCheckTaskTitle, [d = deps_] { recoveryTask(d); });
}

}  // namespace vk
