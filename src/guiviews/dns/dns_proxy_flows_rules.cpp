#include "guiviews/dns/dns_proxy_flows_rules.h"

#include "base/format.h"

namespace vk {
namespace {

void setOperationStatus(const DNSProxyFlowDeps& d, const std::string& text) {
  if (d.setDomainRulesOperationStatus) d.setDomainRulesOperationStatus(text);
}

}  // namespace

void retryDomainRulesOnlineAfterDNSReady(const DNSProxyFlowDeps& d) {
  if (!d.refreshDomainRulesOnline) return;
  const int attempts = static_cast<int>(kDomainRulesResyncPauses.size());
  std::optional<Error> last;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    pauseDNSProxyFlow(d, kDomainRulesResyncPauses[static_cast<std::size_t>(attempt - 1)]);
    RulesOperationResult synced = d.refreshDomainRulesOnline();
    if (!synced.Err) {
      const DomainRulesApplyOutcome applied =
          d.applyCurrentDomainRulesState ? d.applyCurrentDomainRulesState() : DomainRulesApplyOutcome{};
      const domainRulesSyncResult& r = synced.Result;
      sayDNSProxyFlow(d,
                      sformat("Доменные правила синхронизированы после запуска DNS: common=%d personal=%d "
                              "effective=%d version=%s service=%v localErr=%v",
                              r.CommonRules, r.PersonalRules, r.EffectiveRules, r.CommonVersion, applied.serviceApplied,
                              applied.localError ? applied.localError->message() : std::string("<nil>")));
      if (d.refreshDomainRuleEditorsFromState) d.refreshDomainRuleEditorsFromState();
      setOperationStatus(d, applied.serviceApplied && !applied.localError
                                ? "Доменные правила применены и синхронизированы"
                                : "Список получен с сервера; локальное применение завершено с замечанием");
      requestDNSProxyFlowRefresh(d, false);
      return;
    }
    last = synced.Err;
    sayDNSProxyFlow(d, sformat("Повторная синхронизация доменных правил, попытка %d/%d: %v", attempt, attempts, *last));
  }
  setOperationStatus(d, "Доменные правила применены локально; сервер списков пока недоступен");
  sayDNSProxyFlow(d, sformat("Сервер доменных правил остаётся недоступен после повторных попыток: %v", *last));
}

}  // namespace vk
