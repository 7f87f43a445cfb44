/*
 * Reads and normalises the form on the GUI thread, then queues one task that walks the steps
 * strictly in turn. A single configuration passes through driver consent, the service, the disk
 * and the form, so they all get the same values. A step that fails, apart from the local save,
 * puts its reason on the status lines, asks for a probing refresh and ends the run before the
 * stamp.
 */
#include "guiviews/validation/validation_check.h"

#include "base/format.h"

namespace vk {
namespace {

void runControlCheck(const ControlCheckDeps& d, VeskConfig config) {
  const auto say = [&d](const std::string& text) { d.steps.simpleStatus(text); };
  const auto probe = [&d] { d.status.requestStatusRefresh(true); };

  if (config.DNSProxyEnabled || config.AppAutoRouteEnabled) {
    if (!d.gateway.checkGatewayQuiet(config.Gateway)) {
      say(sformat("Контрольная проверка отложена: VPN-шлюз %s недоступен. Подключите VPN и повторите проверку.",
                  config.Gateway));
      probe();
      return;
    }
    const VPNDriverRiskStatus driver = d.steps.inspectVPNGatewayDriverRisk(config.Gateway);
    // Has to come before the sync: consent is written into config, and the service, the saved file
    // and the form all receive that copy.
    if (!d.steps.ensureRiskyVPNDriverConsent(&config, driver)) {
      say("Контрольная проверка отложена: риск VPN-драйвера не подтверждён.");
      probe();
      return;
    }
  }

  if (Status ready = d.steps.ensureGuidedServiceReady(config); !ready) {
    say(sformat("Контрольная проверка не завершена: %v", ready.error()));
    d.log(sformat("Startup validation service repair error: %v", ready.error()));
    probe();
    return;
  }

  const auto [accepted, reply] = d.steps.syncConfigToServiceDetailed(config);
  if (!accepted) {
    say("Контрольная проверка не завершена: служба не приняла настройки — " + reply.Message);
    probe();
    return;
  }
  // The service keeps what it accepted; a failed local copy must not stop the check.
  if (Status saved = d.steps.saveConfig(config); !saved) {
    d.log(sformat("Не удалось сохранить настройки: %v", saved.error()));
  }
  // The configuration is copied because the posted work may run after this function has returned;
  // steps goes by reference and must outlive it.
  d.dispatch->runOnUI([&steps = d.steps, config] { steps.applyConfigSnapshotToUI(config); });

  if (config.DNSProxyEnabled) {
    if (Status started = d.steps.startDNSProxyWithIPv6Consent(config); !started) {
      say(sformat("Контрольная проверка не завершена: DNS-прокси не запущен — %v", started.error()));
      probe();
      return;
    }
  } else if (Status recovered = d.steps.recoverDNSBackupFromGUI(); !recovered) {
    say(sformat("Контрольная проверка не завершена: %v", recovered.error()));
    probe();
    return;
  }

  const auto [answered, report] = d.steps.queryDiagnosticsReport();
  // Both views are fed even without an answer; the stamp below needs an answer and an OK report
  // together.
  d.steps.renderSimpleDiagnostics(answered, report);
  d.steps.showDiagnosticsReport(report);
  if (!answered) {
    say("Контрольная проверка не завершена: API диагностики не ответил.");
  } else if (report.OK) {
    d.steps.markStartupValidationComplete();
    say("Контрольная проверка завершена. " + report.Summary);
  } else {
    say("Контрольная проверка завершена с замечаниями. Подробности показаны в блоке «Состояние».");
  }
  probe();
}

}  // namespace

ControlCheck::ControlCheck(ControlCheckDeps deps) : deps_(std::make_shared<const ControlCheckDeps>(std::move(deps))) {}

bool ControlCheck::runStartupValidationFromGUI(const StartupValidationNeed& need) {
  if (need.FirstSetup) {
    deps_->steps.simpleStartFromGUI();
    return true;
  }
  // Read here and not in the task, since the form belongs to the GUI thread; edits made while the
  // task waits are not picked up.
  VeskConfig config = normalizeConfigValues(deps_->steps.configSnapshotFromUI());
  deps_->steps.simpleStatus("Подготовка контрольной проверки…");
  return deps_->tasks->runTaskKey(kControlCheckTaskKey, kControlCheckTaskTitle,
                                  [d = deps_, config = std::move(config)] { runControlCheck(*d, config); });
}

}  // namespace vk
