#include "systemdns/dns_reconcile.h"

#include <mutex>

#include "base/text.h"
#include "core/service_log.h"
#include "systemdns/dns_backup_recovery.h"
#include "systemdns/dns_link_selection.h"
#include "systemdns/dns_managed.h"
#include "systemdns/dns_switch.h"

namespace vk {
void DNSReconciler::flushCacheAfterDNSLinkChange() {
  if (auto flushed = hooks_->flushWindowsDNSCache(); !flushed) {
    serviceLogf("DNS cache after network change: %v", flushed.error());
  }
}

bool DNSReconciler::stillWanted() {
  return !hooks_->serviceStopping() && hooks_->proxyRunning() && hooks_->loadServiceConfig().DNSProxyEnabled;
}

Result<bool> DNSReconciler::reconcileRunningSystemDNS(const std::string& localDNS, const VeskConfig& config) {
  std::lock_guard lock(state_.systemDNSTransactionMu);
  if (!stillWanted()) return false;

  auto current = hooks_->readCurrent();
  if (!current) return fail(current.error().wrap("не удалось проверить DNS активных адаптеров"));
  auto backup = io_->load();
  if (!backup) return fail(backup.error());

  const ActiveLinkDNS active = activeLinkDNS(*current, *backup);
  const std::vector<DNSBackupItem> unbacked = unbackedLocalDNS(*current, *backup);
  // An interface on the proxy whose originals the backup lacks (the file removed while the
  // proxy runs) shows no servers of its own: the remembered ones keep answering the unmatched
  // names, as Windows still asks the proxy.
  DNSLinkSelectionChange selection;
  if (unbacked.empty() || !active.upstreams.empty()) {
    selection =
        rememberDNSLinkSelection(state_.systemDNSUpstreams, *current, active.upstreams, active.alias, clock_.now());
  }

  if (!unbacked.empty()) {
    const DNSBackupRecoveryStatus verdict = unbackedDNSRecoveryStatus(unbacked);
    state_.backupRecovery.rememberDNSBackupRecovery(verdict);
    return fail(verdict.Message);
  }
  state_.backupRecovery.rememberDNSBackupRecovery({});

  if (active.upstreams.empty()) {
    // A Wi-Fi roam or a cable re-plug leaves no primary interface for a moment.
    if (selection.noUpstreamFor < kNoUpstreamGrace) return false;
    return fail("исходный DNS активного интерфейса не найден после изменения сети");
  }
  if (dnsItemsOnlyAddress(*current, localDNS)) {
    if (selection.changed) flushCacheAfterDNSLinkChange();
    return false;
  }
  // New interfaces are not pointed at the proxy while matched names cannot be routed.
  if (!hooks_->gatewayAvailableFresh(config.Gateway) || !hooks_->gatewaySafetyAllows(config.Gateway)) {
    return fail("VPN-шлюз недоступен перед назначением локального DNS");
  }
  if (localDNS == "::1" && linkNeedsDNSIPv6(*current)) {
    const bool autoEnable = hooks_->ipv6AutoEnableAllowed();
    DNSIPv6SupportStatus support = hooks_->inspectRequiredDNSIPv6Support();
    support.AutoEnableAllowed = autoEnable;
    if (support.Required && support.OK && !support.Ready && autoEnable) {
      support = hooks_->enableRequiredDNSIPv6Support();
      support.AutoEnableAllowed = true;
    }
    hooks_->rememberDNSIPv6Support(support);
    if (!support.Ready || !support.OK) {
      std::string text(trimSpace(support.Message));
      if (text.empty()) text = "не задан";
      if (!autoEnable) {
        text +=
            ". Для нового интерфейса включите TCP/IPv6 или остановите и запустите DNS-прокси, чтобы подтвердить "
            "включение.";
      }
      return fail(text);
    }
  }
  // The steps above may have taken long: a proxy or service stop, or a gateway block, wins.
  if (hooks_->serviceStopping() || hooks_->stopRequested() || !hooks_->loadServiceConfig().DNSProxyEnabled ||
      !hooks_->gatewaySafetyAllows(config.Gateway)) {
    return false;
  }
  // Interfaces switched earlier stay on the proxy when the re-switch of a new one fails.
  auto switched = configureDNSForActiveLinks(*io_, localDNS, true);
  // The next status reads the interfaces as they are after this.
  state_.rememberedSystemDNS.forgetSystemDNS();
  if (!switched) return fail(switched.error());
  state_.systemDNSUpstreams.rememberSystemDNSUpstreams(switched->upstream, switched->primaryAlias);
  markDNSGuard(true, localDNS, clock_);
  flushCacheAfterDNSLinkChange();
  serviceLogf("DNS обновлён после изменения активных адаптеров: интерфейс=%s серверы=%s", switched->primaryAlias,
              join(switched->upstream, ", "));
  return true;
}

}  // namespace vk
