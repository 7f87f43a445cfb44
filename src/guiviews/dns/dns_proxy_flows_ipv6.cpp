/*
 * Starts the DNS proxy and, when the start fails for want of IPv6, asks the user, has the service
 * enable it and starts once more. A pending DNS backup is settled before the first start. A
 * refusal, a failed enabling or a failed second start is rolled back by stopping the proxy and
 * storing the configuration with its switch off. The dialogs are waited for, so this belongs on a
 * background thread.
 */
#include "guiviews/dns/dns_proxy_flows_ipv6.h"

#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "guiviews/dns/dns_backup_recovery_dialog.h"
#include "guiviews/framework/view_texts.h"
#include "guiviews/status/gui_status_clients.h"
#include "systemdns/dns_ipv6_status_json.h"

namespace vk {
namespace {

// With neither a given dialog nor prompts the result is an empty function, passed on to the
// recovery as it is.
ShowDNSBackupRecoveryDialogFn backupDialog(const DNSProxyFlowDeps& d) {
  if (d.showDNSBackupRecoveryDialog) return d.showDNSBackupRecoveryDialog;
  if (d.prompts != nullptr) return dnsBackupRecoveryDialogOf(*d.prompts);
  return {};
}

}  // namespace

std::string dnsIPv6ConsentText(const ServiceDNSProxyStatus& status) {
  std::vector<std::string> lines = {
      "IPv4-порт DNS уже используется системной службой Windows для Hyper-V/ICS. Для безопасной совместной работы "
      "DNS-прокси требуется включить компонент «IP версии 6 (TCP/IPv6)» на следующих интерфейсах:",
      "",
  };
  // Marks where the interface list begins: two lines stand before it, so a size still at 2 after
  // the loop means that no interface was listed and the general line is used. A disabled
  // "Ethernet" with index 12 becomes "• Ethernet (#12)".
  const std::size_t first = lines.size();
  for (const DNSIPv6InterfaceStatus& i : status.IPv6Interfaces) {
    if (!i.Enabled) lines.push_back(sformat("• %s (#%d)", orNotSet(i.InterfaceAlias), i.InterfaceIndex));
  }
  if (lines.size() == first) lines.emplace_back("• интерфейсы, используемые для DNS");
  lines.insert(lines.end(), {
                                "",
                                "Разрешить автоматическое включение TCP/IPv6 на этом компьютере? Разрешение будет "
                                "сохранено для службы: после перезагрузки и переподключения VPN повторный вопрос не "
                                "появится. Оно действует только для интерфейсов, нужных DNS-прокси.",
                                "",
                                "Сетевое подключение или VPN могут кратковременно переподключиться. После остановки "
                                "DNS-прокси программа вернёт исходное состояние IPv6 и DNS; разрешение при этом "
                                "сохранится.",
                            });
  return join(lines, "\r\n");
}

// False covers both a refusal and the lack of any way to ask, so IPv6 is not enabled without a
// yes.
bool askToEnableDNSIPv6(const DNSProxyFlowDeps& d, const ServiceDNSProxyStatus& status) {
  if (d.prompts == nullptr || d.dispatch == nullptr) return false;
  const std::string text = dnsIPv6ConsentText(status);
  bool agreed = false;
  d.dispatch->askOnUISync([&] { agreed = d.prompts->askYesNo(kDNSIPv6ConsentTitle, text, MessageIcon::warning); });
  return agreed;
}

// Success is an outcome without an error. The status is filled in as soon as the reply decodes, so
// it is there even when the checks below then set an error.
DNSIPv6EnableOutcome enableDNSIPv6ThroughService(const DNSProxyFlowDeps& d) {
  DNSIPv6EnableOutcome out;
  auto posted =
      serviceAPIPostJSON(*d.http, "/dns/ipv6/enable", kDNSIPv6EnableRequest, kDNSIPv6EnableTimeout, d.baseURL);
  if (!posted) {
    out.error = posted.error();
    return out;
  }
  auto value = parseFirstJSONValue(posted->body, kServiceAPIMaxReplyBytes);
  if (!value) {
    out.error = value.error();
    return out;
  }
  auto decoded = fromJSON<DNSIPv6SupportStatus>(*value);
  if (!decoded) {
    out.error = decoded.error();
    return out;
  }
  out.status = std::move(*decoded);
  const DNSIPv6SupportStatus& s = out.status;
  // IPv6 that is required but not ready is a failure even with HTTP 200 and OK=true; when it is
  // not required, readiness is not looked at.
  if (posted->status < 200 || posted->status > 299 || !s.OK || (s.Required && !s.Ready)) {
    out.error = Error(orNotSet(s.Message));
  } else if (!s.AutoEnableAllowed) {
    // IPv6 may be working at this point, but without the stored permission the enabling still
    // counts as failed, and the caller rolls back.
    out.error = Error("служба не подтвердила сохранение разрешения IPv6; обновите файл службы до версии интерфейса");
  }
  return out;
}

void rollbackDNSIPv6Consent(const DNSProxyFlowDeps& d) {
  (void)serviceAPIPostJSON(*d.http, "/dns-proxy/stop", "", kDNSProxyStopTimeout, d.baseURL);
  // The copy is taken on the GUI thread after the switch is cleared, so the stored file never
  // keeps the proxy on.
  std::optional<VeskConfig> stored;
  if (d.dispatch != nullptr) {
    // Has to be the waiting call: the lambda writes to a local that is read right after it.
    // Without a dispatch the local stays empty and nothing is saved.
    d.dispatch->runOnUISync([&] {
      clearDNSProxySwitchOnUI(d);
      stored = d.window.config.guiConfig();
    });
  }
  if (stored) {
    if (Status saved = saveDNSProxyFlowConfig(d, *stored); !saved) {
      sayDNSProxyFlow(d, sformat("Save config warning: %v", saved.error()));
    }
  }
}

DNSProxyStartOutcome startDNSProxyWithIPv6Consent(const DNSProxyFlowDeps& d) {
  if (d.dispatch != nullptr) {
    // An unsettled backup ends the start before any start request is sent.
    if (Status settled = recoverDNSBackupFromGUI(*d.dispatch, *d.http, backupDialog(d), d.baseURL); !settled) {
      return {failedServiceDNSProxyStatus(""), settled.error()};
    }
  }
  DNSProxyStartOutcome first = requestDNSProxyStart(d);
  // Only a failed start with IPv6Required=true and IPv6Ready=false goes on to the consent; a
  // success or a failure of another kind is returned unchanged.
  if (!first.error || !first.status.IPv6Required || first.status.IPv6Ready) return first;
  // The permission is already stored, so a new question would add nothing; the start's own error
  // is passed on with that explanation in front.
  if (first.status.IPv6AutoEnableAllowed) {
    return {first.status,
            first.error->wrap("разрешение на IPv6 уже сохранено; повторное подтверждение не требуется. "
                              "Причина ошибки"),
            first.stagesShown};
  }
  if (!askToEnableDNSIPv6(d, first.status)) {
    rollbackDNSIPv6Consent(d);
    // The first start's status goes back with the new error, so the caller can still show what the
    // service reported.
    return {first.status, Error("пользователь не разрешил включение TCP/IPv6"), first.stagesShown};
  }
  DNSIPv6EnableOutcome enabled = enableDNSIPv6ThroughService(d);
  if (enabled.error) {
    rollbackDNSIPv6Consent(d);
    return {first.status, enabled.error->wrap("не удалось включить TCP/IPv6"), first.stagesShown};
  }
  pauseDNSProxyFlow(d, kDNSIPv6SecondStartPause);
  DNSProxyStartOutcome second = requestDNSProxyStart(d);
  if (second.error) rollbackDNSIPv6Consent(d);
  // Stages shown during the first start still count when the second shows none.
  second.stagesShown = second.stagesShown || first.stagesShown;
  return second;
}

// The outcome is shown before it is reduced to a plain status, so the caller gets just the error
// and need not show it again on the page.
Status startDNSProxyForRepair(const DNSProxyFlowDeps& d) {
  const DNSProxyStartOutcome outcome = startDNSProxyWithIPv6Consent(d);
  showDNSProxyStartOutcome(d, outcome, false);
  if (outcome.error) return std::unexpected(*outcome.error);
  return {};
}

}  // namespace vk
