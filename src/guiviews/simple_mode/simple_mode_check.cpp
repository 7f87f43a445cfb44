/*
 * Fetches and draws the diagnostics report, then collects and renders a probing status snapshot,
 * and lets that snapshot choose one of three follow-ups: a restore offer, the DNS backup decision
 * or a repair offer. Each follow-up ends in a status line or hands over to the guided start, after
 * which the task asks for the refresh that brings the start buttons back. The helpers share one
 * const dependency block, and the queued task holds its own shared_ptr to it, so the block
 * outlives a SimpleMode that ends while the task runs.
 */
#include "guiviews/simple_mode/simple_mode_check.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "guiviews/diagnostics/diagnostics_client.h"
#include "guiviews/simple_mode/simple_mode_availability.h"
#include "guiviews/simple_mode/simple_mode_panel.h"
#include "guiviews/simple_mode/simple_mode_repair_dialog.h"
#include "guiviews/simple_mode/simple_mode_repair_reasons.h"
#include "guiviews/status/privileged_actions.h"

namespace vk {
namespace {

using SharedSimpleModeDeps = std::shared_ptr<const SimpleModeDeps>;

void requestSimpleCheckProbe(const SimpleModeDeps& d) { d.ports.status.requestStatusRefresh(true); }

// A DNS backup waits for the user's decision: settle it, and start the proxy again when it is
// switched on and the gateway answers.
void settleSimpleDNSBackup(const SimpleModeDeps& d, const GUIStatusSnapshot& s) {
  const Status settled = d.ports.window.recoverDNSBackup();
  if (!settled) {
    simpleStatus(d, "Исправление DNS не завершено: " + settled.error().message());
    return;
  }
  // The snapshot predates the settlement. If either flag is false the start is skipped, and the
  // backup is still reported as settled.
  if (s.ProxyStatus.Enabled && s.GatewayOK) {
    const Status started = d.ports.window.startDNSProxyWithIPv6Consent();
    if (!started) {
      simpleStatus(d, "Копия DNS исправлена, но запуск не завершён: " + started.error().message());
      return;
    }
  }
  simpleStatus(d, "Копия DNS исправлена. Текущие настройки сохранены как исходные; старый файл находится в архиве.");
  requestSimpleCheckProbe(d);
}

// The user's answer on the GUI thread; a dialog that cannot be shown counts as a refusal.
bool askForSimpleRepair(const SimpleModeDeps& d, const std::vector<std::string>& reasons,
                        SimpleRepairKind kind = SimpleRepairKind::start) {
  if (d.dispatch == nullptr || d.prompts == nullptr) return false;
  bool repair = false;
  try {
    // The lambda writes a local by reference, so this has to be the waiting call; a posted one
    // could run after the function returned.
    d.dispatch->askOnUISync([&] { repair = showSimpleRepairDialog(*d.prompts, reasons, d.log, kind); });
  } catch (const std::exception& e) {
    // Swallowing the exception lets the task reach its last step, which asks for the button
    // refresh.
    logSimpleRepairDialogFailure(d.log, e.what());
    return false;
  }
  return repair;
}

void offerSimpleRepair(const SimpleModeDeps& d, bool complete, const ServiceDiagnosticsReport& report,
                       const GUIStatusSnapshot& s) {
  const GUISettings settings = d.ports.window.settings();
  // An empty list means no dialog at all, so the later branches only choose a closing text.
  const std::vector<std::string> reasons = simpleDiagnosticRepairReasons(complete, settings, report, s);
  if (!reasons.empty()) {
    if (!askForSimpleRepair(d, reasons)) {
      simpleStatus(d, "Проверка завершена: требуемые исправления отложены пользователем.");
      return;
    }
    // The guided start queues its own task, behind this one.
    if (d.dispatch != nullptr) d.dispatch->runOnUI([&window = d.ports.window] { window.simpleStartFromGUI(); });
    // No status text here, because it could overwrite what the guided start writes.
    return;
  }
  // OK alone is not enough: with complete false, the system is not called healthy.
  if (complete && report.OK) {
    simpleStatus(d, "Проверка завершена: система в норме, повторный запуск не требуется.");
  } else if (s.GatewayOK) {
    simpleStatus(d,
                 "Проверка завершена. Автоматический запуск исправлений не требуется; подробности приведены в блоке "
                 "«Состояние».");
  } else {
    simpleStatus(d,
                 "Проверка завершена: VPN-шлюз недоступен. После подключения VPN служба восстановит включённые "
                 "компоненты автоматически.");
  }
}

// The user stopped the proxy, but it answers on until the Windows DNS is back: the repair tries
// that restore again. A start would switch the routing back on that the user stopped.
void offerSimpleRestore(const SimpleModeDeps& d, bool complete, const ServiceDiagnosticsReport& report,
                        const GUIStatusSnapshot& s) {
  const GUISettings settings = d.ports.window.settings();
  std::vector<std::string> reasons = simpleDiagnosticRepairReasons(complete, settings, report, s);
  // The proxy's last error joins the report's reasons. Unlike the repair offer, this dialog is
  // shown even for an empty list.
  reasons = appendSimpleStartReason(std::move(reasons), s.ProxyStatus.LastError);
  if (!askForSimpleRepair(d, reasons, SimpleRepairKind::restore)) {
    simpleStatus(d, "Проверка завершена: повтор восстановления DNS отложен пользователем.");
    return;
  }
  simpleStatus(d, "Повтор восстановления исходных DNS Windows…");
  simpleStatus(d, d.ports.window.restoreDNS());
  requestSimpleCheckProbe(d);
}

void simpleCheckTask(const SharedSimpleModeDeps& d) {
  const auto [complete, report] = queryDiagnosticsReport(d->diagnosticsQuery, false);
  renderSimpleDiagnostics(*d, complete, report);

  const GUIStatusSnapshot s = d->ports.pass.collectStatus(true);
  d->ports.pass.renderStatus(s);

  // Order matters: with both conditions true, the restore offer wins and the backup stays
  // unsettled. ProxyOK guards both, since without the proxy's answer its status fields prove
  // nothing.
  if (s.ProxyOK && s.ProxyStatus.State == "kept_serving") {
    offerSimpleRestore(*d, complete, report, s);
  } else if (s.ProxyOK && s.ProxyStatus.BackupRecovery.Required) {
    settleSimpleDNSBackup(*d, s);
  } else {
    offerSimpleRepair(*d, complete, report, s);
  }
  // Takes the shared_ptr, not a plain reference, because the refresh comes 250 ms later, when the
  // block may be gone.
  refreshSimpleStartStateAfterTask(d);
}

}  // namespace

SimpleMode::SimpleMode(SimpleModeDeps deps) : deps_(std::make_shared<const SimpleModeDeps>(std::move(deps))) {}

bool SimpleMode::simpleCheckFromGUI() {
  if (deps_->uiSlots != nullptr) {
    setSimpleStartAvailability(
        *deps_->uiSlots, SimpleStartAvailability{.Enabled = false, .Reasons = {}, .ToolTip = kSimpleCheckRunningTip});
  }
  if (deps_->tasks == nullptr) return false;
  return deps_->tasks->runTaskKey(kServiceLifecycleTaskKey, kSimpleCheckTaskLabel, [d = deps_] { simpleCheckTask(d); });
}

void SimpleMode::updateSimpleStartButtons(const GUIStatusSnapshot& s) const { vk::updateSimpleStartButtons(*deps_, s); }

}  // namespace vk
