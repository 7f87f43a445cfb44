// The start-up synchronisation: the local rules brought into force, then brought up to date
// with the rules server, once per GUI process.
#include "base/format.h"
#include "guiviews/dns/dns_proxy_flows_deps.h"
#include "guiviews/rules/domain_rules_gui.h"

namespace vk {

void DomainRulesGUI::initializeGUIPersonalOnline() {
  bool expected = false;
  if (!guiPersonalOnlineStarted_.compare_exchange_strong(expected, true)) return;
  if (d_.tasks == nullptr) return;
  // The program does this of itself at start: it never holds the action buttons.
  (void)d_.tasks->runBackgroundTaskKey(kDomainRulesOnlineTaskKey, kDomainRulesOnlineTaskLabel, "",
                                       [self = shared_from_this()](GUITaskYield&) { self->runOnlineStartTask(); });
}

void DomainRulesGUI::runOnlineStartTask() {
  DomainRulesApplyResult applied = applyCurrentDomainRulesState(false);
  const RulesOperationResult synced = d_.client ? d_.client->refreshDomainRulesOnline()
                                                : RulesOperationResult{{}, Error("сервер доменных правил не настроен")};
  if (synced.Err) {
    say(sformat("Доменные правила работают по локальной копии: %v", *synced.Err));
  } else {
    applied = applyCurrentDomainRulesState(false);
    const domainRulesSyncResult& r = synced.Result;
    say(sformat("Доменные правила синхронизированы: common=%d personal=%d effective=%d version=%s", r.CommonRules,
                r.PersonalRules, r.EffectiveRules, r.CommonVersion));
  }
  post([self = shared_from_this(), serviceApplied = applied.applied, saveFailed = applied.saveError.has_value(),
        syncFailed = synced.Err.has_value()] {
    self->refreshEditorsFromStateOnUI();
    const char* text = !serviceApplied && saveFailed ? "Доменные правила загружены, но служба и общий конфиг недоступны"
                       : syncFailed                  ? "Доменные правила применены локально; сервер списков пока недоступен"
                                    : "Доменные правила применены и синхронизированы";
    self->showOperationStatusOnUI(text, true);
  });
  d_.status->requestStatusRefresh(false);
}

}  // namespace vk
