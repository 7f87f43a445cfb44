/*
 * Runs the online refresh of the domain rules until one attempt succeeds, then applies the
 * resulting state and reports it to the log, the rule editors and the status line. The queued form
 * runs this as a keyed background task and hands its yield down, so that a user's action can end
 * it between attempts or before the apply. A failed refresh only moves the loop on to its next
 * pause. The status line is written on success or when the attempts run out, not when the retry
 * gives way.
 */
#include "guiviews/dns/dns_proxy_flows_rules.h"

#include "base/format.h"
#include "guiviews/status/privileged_actions.h"

namespace vk {
namespace {

// The retry's pause: the tests' sleep or clock when given, else a wait that a user's action cuts
// short. False when the retry gave way.
bool resyncPause(const DNSProxyFlowDeps& d, GUITaskYield* yield, std::chrono::milliseconds pause) {
  // A clock that is the system clock counts as none given; with any other clock the pause must run
  // on it, not in real time.
  const bool ownWait = yield != nullptr && !d.sleep && (d.clock == nullptr || d.clock == &systemClock());
  if (ownWait) return yield->pause(pause);
  pauseDNSProxyFlow(d, pause);
  // This pause is not handed the yield, so the yield is asked once the pause is over.
  return yield == nullptr || !yield->yielded();
}

void sayGaveWay(const DNSProxyFlowDeps& d) {
  sayDNSProxyFlow(d, "Повторная синхронизация доменных правил прервана: выполняется действие пользователя");
}

}  // namespace

void queueDomainRulesResync(const std::shared_ptr<const DNSProxyFlowDeps>& d) {
  if (d == nullptr || d->tasks == nullptr || d->window.rules == nullptr) return;
  // The lambda holds its own shared pointer, so the deps live until the task is done with them.
  d->tasks->runBackgroundTaskKey(kDomainRulesOnlineTaskKey, kDomainRulesResyncTaskLabel, kServiceLifecycleTaskKey,
                                 [d](GUITaskYield& yield) { retryDomainRulesOnlineAfterDNSReady(*d, &yield); });
}

void retryDomainRulesOnlineAfterDNSReady(const DNSProxyFlowDeps& d, GUITaskYield* yield) {
  if (d.window.rules == nullptr) return;
  DomainRulesResyncPort& rules = *d.window.rules;
  const int attempts = static_cast<int>(kDomainRulesResyncPauses.size());
  std::optional<Error> last;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (!resyncPause(d, yield, kDomainRulesResyncPauses[static_cast<std::size_t>(attempt - 1)])) {
      sayGaveWay(d);
      return;
    }
    RulesOperationResult synced = rules.refreshDomainRulesOnline();
    if (!synced.Err) {
      DomainRulesApplyOutcome applied;
      const auto apply = [&] { applied = rules.applyCurrentDomainRulesState(); };
      bool ran = true;
      if (yield != nullptr) {
        ran = yield->unlessYielded(apply);
      } else {
        apply();
      }
      // False means the user's action came first and the apply did not run, so `applied` holds no
      // result to report.
      if (!ran) {
        sayGaveWay(d);
        return;
      }
      const domainRulesSyncResult& r = synced.Result;
      sayDNSProxyFlow(d,
                      sformat("Доменные правила синхронизированы после запуска DNS: common=%d personal=%d "
                              "effective=%d version=%s service=%v localErr=%v",
                              r.CommonRules, r.PersonalRules, r.EffectiveRules, r.CommonVersion, applied.serviceApplied,
                              applied.localError ? applied.localError->message() : std::string("<nil>")));
      rules.refreshDomainRuleEditorsFromState();
      rules.setDomainRulesResyncStatus(applied.serviceApplied && !applied.localError
                                           ? "Доменные правила применены и синхронизированы"
                                           : "Список получен с сервера; локальное применение завершено с замечанием");
      requestDNSProxyFlowRefresh(d, false);
      return;
    }
    last = synced.Err;
    sayDNSProxyFlow(d, sformat("Повторная синхронизация доменных правил, попытка %d/%d: %v", attempt, attempts, *last));
  }
  // `last` is set here: this line is reached only after every attempt failed.
  rules.setDomainRulesResyncStatus("Доменные правила применены локально; сервер списков пока недоступен");
  sayDNSProxyFlow(d, sformat("Сервер доменных правил остаётся недоступен после повторных попыток: %v", *last));
}

}  // namespace vk
