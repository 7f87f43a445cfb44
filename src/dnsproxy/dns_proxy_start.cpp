#include "dnsproxy/dns_proxy_start.h"

#include "base/format.h"
#include "base/ip_address.h"
#include "base/text.h"
#include "core/service_log.h"
#include "dnsproxy/gateway_safety.h"

namespace vk {
namespace {

constexpr const char* kLocalIPv4 = "127.0.0.1";
constexpr const char* kLocalIPv6 = "::1";

std::string listenEndpointText(const std::string& address) {
  if (address.find(':') != std::string::npos) return "[" + address + "]:53";
  return address + ":53";
}

std::string errorText(const Error& error) { return error.message(); }

// The owners of both families, without the separators an empty side leaves behind.
std::string ownersList(const std::string& ipv4Owners, const std::string& ipv6Owners) {
  std::string joined = ipv4Owners + ", " + ipv6Owners;
  const std::size_t first = joined.find_first_not_of(", \t\r\n");
  if (first == std::string::npos) return "";
  const std::size_t last = joined.find_last_not_of(", \t\r\n");
  return joined.substr(first, last - first + 1);
}

}  // namespace

DNSProxyLifecycle::~DNSProxyLifecycle() {
  state_.dnsProxyStopRequested.store(1);
  waitForStartTasks();
}

void DNSProxyLifecycle::waitForStartTasks() {
  std::vector<StartTask> tasks;
  {
    std::lock_guard lock(tasksMu_);
    tasks.swap(tasks_);
  }
  for (StartTask& t : tasks) t.thread.join();
}

void DNSProxyLifecycle::log(const std::string& line) const {
  if (hooks_.log) {
    hooks_.log(line);
  } else {
    serviceLogf("%s", line);
  }
}

bool DNSProxyLifecycle::fail(std::string_view code, const std::string& text, bool ipv6Required,
                             const DNSIPv6SupportStatus& ipv6) {
  state_.setDNSProxyRuntimeFailure(code, text, ipv6Required, ipv6);
  return false;
}

bool DNSProxyLifecycle::cancelled() {
  if (!stopRequested()) return false;
  fail("cancelled", kDNSProxyCancelledText);
  return true;
}

bool DNSProxyLifecycle::gatewayBlocked(const std::string& gateway) {
  const bool available = hooks_.pingGateway ? hooks_.pingGateway(gateway) : true;
  const bool blocked =
      hooks_.updateServiceGatewaySafety ? hooks_.updateServiceGatewaySafety(gateway, available) : false;
  return !available || blocked;
}

bool DNSProxyLifecycle::refuseWhileStopping() {
  if (state_.dnsProxyRunning.load() == 0 && state_.dnsProxyStartClaimed.load() == 0) {
    state_.setDNSProxyLastError(kDNSProxyServiceStoppingText);
  }
  return false;
}

std::optional<bool> DNSProxyLifecycle::claimOrAnswer(const VeskConfig& config, VeskConfig& effective) {
  // A start that began now would outlive the stop's restore and leave Windows on a dead proxy.
  if (serviceStopping()) return refuseWhileStopping();
  effective = hooks_.applyServiceDNSProxyConfig ? hooks_.applyServiceDNSProxyConfig(config) : config;
  if (state_.dnsProxyRunning.load() != 0) {
    // A proxy a failed stop kept serving is taken over by this start: it runs on as asked.
    if (keptServing_.exchange(false)) {
      state_.dnsProxyStopRequested.store(0);
      state_.setDNSProxyLastError("");
      if (hooks_.resumeRouteWork) hooks_.resumeRouteWork();
    }
    if (hooks_.startDNSDomainCacheValidator) hooks_.startDNSDomainCacheValidator();
    return true;
  }
  if (state_.claimDNSProxyStart()) {
    // The stop may have come after the look above; the claim cleared its request, not the flag.
    if (!serviceStopping()) return std::nullopt;
    state_.setDNSProxyLastError(kDNSProxyServiceStoppingText);
    state_.finishDNSProxyStart();
    return false;
  }
  return state_.dnsProxyStartClaimed.load() != 0 || state_.dnsProxyRunning.load() != 0;
}

bool DNSProxyLifecycle::queueServiceDNSProxyStart(const VeskConfig& config) {
  VeskConfig effective;
  if (auto answer = claimOrAnswer(config, effective)) return *answer;
  std::lock_guard lock(tasksMu_);
  // Tasks of earlier starts that have ended.
  std::erase_if(tasks_, [](StartTask& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back({std::thread([this, effective, done] {
                      (void)startServiceDNSProxyClaimed(effective);
                      state_.finishDNSProxyStart();
                      done->store(true);
                    }),
                    done});
  return true;
}

bool DNSProxyLifecycle::startServiceDNSProxy(const VeskConfig& config) {
  VeskConfig effective;
  if (auto answer = claimOrAnswer(config, effective)) return *answer;
  const bool ok = startServiceDNSProxyClaimed(effective);
  state_.finishDNSProxyStart();
  return ok;
}

bool DNSProxyLifecycle::startServiceDNSProxyClaimed(const VeskConfig& input) {
  const VeskConfig config = normalizeConfigValues(input);

  state_.setDNSProxyStartStage("Проверка резервной копии DNS");
  if (hooks_.prepareServiceDNSBackup) {
    const DNSBackupRecoveryStatus backup = hooks_.prepareServiceDNSBackup();
    // The reason goes with the message: it is what the user has to put right first.
    if (backup.Required) {
      const std::string_view reason = trimSpace(backup.BlockReason);
      return fail("dns-backup-recovery", reason.empty() ? backup.Message : backup.Message + " " + std::string(reason));
    }
  }

  if (cancelled()) return false;
  state_.setDNSProxyStartStage("Проверка VPN-шлюза");
  if (gatewayBlocked(config.Gateway)) {
    const std::string text = vpnGatewayUnavailableMessage(config);
    fail("gateway-unavailable", text);
    log(sformat("DNS Proxy start blocked: %s", text));
    return false;
  }

  if (cancelled()) return false;
  state_.setDNSProxyStartStage("Проверка VPN-драйвера");
  if (hooks_.riskyVPNDriverBlockReason) {
    if (const std::string reason = hooks_.riskyVPNDriverBlockReason(config); !reason.empty()) {
      fail("vpn-driver-blocked", reason);
      log(sformat("DNS Proxy %s", reason));
      return false;
    }
  }

  if (cancelled()) return false;
  if (hooks_.riskyVPNDriverConsentActive && hooks_.riskyVPNDriverConsentActive(config)) {
    state_.setDNSProxyStartStage("Включение защитного режима Neo6");
    Result<std::string> protection =
        hooks_.ensureSoftEtherProtection ? hooks_.ensureSoftEtherProtection(config) : Result<std::string>{};
    if (!protection) {
      const std::string text =
          "защита старого драйвера SoftEther не включена; DNS-прокси не запущен: " + errorText(protection.error());
      fail("vpn-driver-protection-failed", text);
      log(sformat("DNS Proxy %s", text));
      return false;
    }
    log(sformat("%s", *protection));
  }

  if (cancelled()) return false;
  // Working values of this start only; the installed configuration stays as it is.
  VeskConfig work = config;
  work.MatchDNS = normalizedMatchDNS(work);
  if (trimSpace(work.Gateway).empty()) work.Gateway = kDefaultGateway;

  state_.setDNSProxyStartStage("Проверка UDP-порта 53");
  auto conflictsOf = [this](const std::string& address) {
    return hooks_.dnsPortConflictBindingsForAddress ? hooks_.dnsPortConflictBindingsForAddress(address)
                                                    : std::vector<DNSPortBinding>{};
  };
  auto bind = [this](const std::string& address) -> Result<std::shared_ptr<DNSProxyListener>> {
    if (!hooks_.bindUDP) return vk::fail("UDP socket unavailable");
    return hooks_.bindUDP(address);
  };
  std::shared_ptr<DNSProxyListener> socket;
  std::string mode;
  std::string address;
  std::string compatibilityText;
  DNSIPv6SupportStatus ipv6;

  if (!parseIPv4(kLocalIPv4)) {
    const std::string text = "не удалось подготовить локальный IPv4-адрес: invalid address";
    fail("blocked", text);
    log(sformat("DNS Proxy IPv4 resolve error: %v", std::string("invalid address")));
    return false;
  }
  std::string ipv4Error;
  std::vector<DNSPortBinding> ipv4Bindings = conflictsOf(kLocalIPv4);
  if (!ipv4Bindings.empty()) {
    ipv4Error = sformat("IPv4-порт 53 уже используется: %s", dnsConflictBindingKey(ipv4Bindings));
    log(sformat("DNS Proxy IPv4 compatibility fallback selected before bind: %v", ipv4Error));
  } else if (auto bound = bind(kLocalIPv4)) {
    socket = std::move(*bound);
  } else {
    ipv4Error = errorText(bound.error());
  }

  if (ipv4Error.empty()) {
    mode = "ipv4";
    address = kLocalIPv4;
  } else {
    if (ipv4Bindings.empty()) ipv4Bindings = conflictsOf(kLocalIPv4);
    const std::string ipv4Owners = dnsConflictBindingKey(ipv4Bindings);
    if (!parseIPv6(kLocalIPv6)) {
      const std::string text = sformat("IPv4-порт 53 недоступен (%v), а IPv6-адрес ::1 не подготовлен: %v", ipv4Error,
                                       std::string("invalid address"));
      fail("blocked", text, true, DNSIPv6SupportStatus{.Required = true, .Message = text});
      log(sformat("DNS Proxy compatible-mode resolve failed: %s", text));
      return false;
    }
    auto bound6 = bind(kLocalIPv6);
    if (!bound6) {
      const std::string ipv6Owners = dnsConflictBindingKey(conflictsOf(kLocalIPv6));
      std::string text = sformat("оба локальных адреса DNS недоступны: 127.0.0.1:53 — %v; [::1]:53 — %v", ipv4Error,
                                 errorText(bound6.error()));
      if (const std::string owners = ownersList(ipv4Owners, ipv6Owners); !owners.empty()) {
        text += "; владельцы порта: " + owners;
      }
      fail("blocked", text);
      log(sformat("DNS Proxy bind failed on IPv4 and IPv6: %s", text));
      return false;
    }
    socket = std::move(*bound6);

    state_.setDNSProxyStartStage("Проверка поддержки IPv6");
    if (hooks_.inspectDNSIPv6Support) ipv6 = hooks_.inspectDNSIPv6Support(true);
    ipv6.AutoEnableAllowed = hooks_.dnsIPv6AutoEnableAllowed && hooks_.dnsIPv6AutoEnableAllowed();
    if (ipv6.Required && ipv6.OK && !ipv6.Ready && ipv6.AutoEnableAllowed) {
      state_.setDNSProxyStartStage("Включение IPv6 по сохранённому разрешению");
      log("TCP/IPv6: используется сохранённое разрешение этого компьютера");
      if (hooks_.enableRequiredDNSIPv6Support) ipv6 = hooks_.enableRequiredDNSIPv6Support();
      ipv6.AutoEnableAllowed = true;
    }
    if (!ipv6.Ready || !ipv6.OK) {
      socket->close();
      std::string text = ipv6.Message;
      if (!ipv4Owners.empty()) text += "; IPv4-порт 53 занят: " + ipv4Owners;
      std::string code = "ipv6-required";
      if (ipv6.AutoEnableAllowed) {
        code = "ipv6-enable-failed";
        text = "Разрешение на IPv6 сохранено, но автоматическое включение не выполнено: " + text;
      }
      fail(code, text, true, ipv6);
      log(sformat("DNS Proxy compatible mode needs TCP/IPv6: %s", text));
      return false;
    }
    mode = "ipv6-compatible";
    address = kLocalIPv6;
    compatibilityText = "IPv4-порт 53 используется Windows; DNS-прокси работает совместно через ::1";
    if (!ipv4Owners.empty()) compatibilityText += " (" + ipv4Owners + ")";
    state_.rememberDNSIPv6Support(ipv6);
  }

  if (cancelled()) {
    socket->close();
    return false;
  }
  // The route stage and the run need the host routes that an earlier stop halted.
  if (hooks_.resumeRouteWork) hooks_.resumeRouteWork();
  state_.setDNSProxyStartStage("Проверка маршрута к DNS");
  {
    const bool available = hooks_.pingGateway ? hooks_.pingGateway(work.Gateway) : true;
    const DNSProxyMatchRouteCheck route =
        hooks_.ensureMatchUpstreamRoute ? hooks_.ensureMatchUpstreamRoute(available, work) : DNSProxyMatchRouteCheck{};
    if (!route.readiness) {
      socket->close();
      const std::string text = errorText(route.readiness.error());
      fail(route.result == DNSRouteResult::gatewayUnavailable ? "gateway-unavailable" : "route-not-ready", text);
      log(sformat("DNS Proxy start blocked: %v", text));
      return false;
    }
  }

  if (cancelled()) {
    socket->close();
    return false;
  }
  {
    std::lock_guard guard(state_.dnsProxyStateMu);
    DNSProxyRuntimeRecord& r = state_.dnsProxyRuntime;
    r.conn = socket;
    r.listenAddress = address;
    r.listenMode = mode;
    r.compatibilityText = compatibilityText;
    r.lastError.clear();
    r.ipv6Required = mode == "ipv6-compatible";
    if (mode == "ipv4") r.ipv6Support = {};
    state_.dnsProxyRunning.store(1);
  }
  log(sformat("DNS Proxy listening on %s mode=%s", listenEndpointText(address), mode));

  // From here a stop check also takes the published socket down and restores the DNS.
  auto cancelPublished = [this] {
    if (!cancelled()) return false;
    (void)stopServiceDNSProxy(true);
    return true;
  };
  if (cancelPublished()) return false;
  state_.setDNSProxyStartStage("Перенастройка DNS Windows");
  if (gatewayBlocked(work.Gateway) ||
      (hooks_.serviceGatewaySafetyAllows && !hooks_.serviceGatewaySafetyAllows(work.Gateway))) {
    const std::string text = vpnGatewayUnavailableMessage(work) + "; локальный DNS не назначен";
    log(sformat("DNS Proxy start cancelled before DNS switch: %s", text));
    (void)stopServiceDNSProxy(true);
    return fail("gateway-unavailable", text);
  }

  const bool compatible = mode == "ipv6-compatible";
  if (!hooks_.switchSystemDNSToLocal || !hooks_.switchSystemDNSToLocal(address)) {
    std::string text = "не удалось назначить Windows локальный DNS " + address;
    if (const std::string last = state_.currentDNSProxyLastError(); !last.empty()) text += ": " + last;
    log(sformat("DNS Proxy start failed: %s", text));
    (void)stopServiceDNSProxy(true);
    const DNSIPv6SupportStatus inspected =
        hooks_.inspectDNSIPv6Support ? hooks_.inspectDNSIPv6Support(compatible) : DNSIPv6SupportStatus{};
    return fail("blocked", text, compatible, inspected);
  }

  if (cancelPublished()) return false;
  if (hooks_.startReader) hooks_.startReader(socket);
  state_.setDNSProxyStartStage("Запуск фонового контроля");
  if (hooks_.startDNSDomainCacheValidator) hooks_.startDNSDomainCacheValidator();
  if (hooks_.prewarmDNSDomainRules) hooks_.prewarmDNSDomainRules("dns_proxy_start");
  return true;
}

bool DNSProxyLifecycle::closeRun() {
  std::lock_guard guard(state_.dnsProxyStateMu);
  DNSProxyRuntimeRecord& r = state_.dnsProxyRuntime;
  if (state_.dnsProxyRunning.load() != 0) {
    if (r.conn) {
      r.conn->stop();
      r.conn->close();
      r.conn.reset();
    }
    r.listenAddress.clear();
    r.listenMode.clear();
    r.compatibilityText.clear();
    r.lastError.clear();
    r.startStage = "Остановлен";
    r.startStartedAt.reset();
    r.ipv6Required = false;
    r.ipv6Support = {};
    state_.dnsProxyRunning.store(0);
    keptServing_.store(false);
    return true;
  }
  if (state_.dnsProxyStartClaimed.load() == 0) {
    r.startStage = "Остановлен";
    r.startStartedAt.reset();
  }
  return false;
}

void DNSProxyLifecycle::keepServing() {
  std::string advice = kDNSProxyKeptServingRetryText;
  if (hooks_.currentDNSBackupRecovery) {
    // The backup's own verdict names the fix; the stop comes after it.
    const DNSBackupRecoveryStatus verdict = hooks_.currentDNSBackupRecovery();
    if (verdict.Required) {
      for (const std::string& part : {verdict.BlockReason, verdict.Message}) {
        if (const std::string_view t = trimSpace(part); !t.empty()) advice = std::string(t) + " " + advice;
      }
    }
  }
  std::string text;
  bool changed = false;
  {
    std::lock_guard guard(state_.dnsProxyStateMu);
    DNSProxyRuntimeRecord& r = state_.dnsProxyRuntime;
    text = sformat(kDNSProxyKeptServingFormat, r.listenAddress) + " " + advice;
    changed = r.lastError != text;
    r.lastError = text;
  }
  // Every recovery check tries the stop again; the log says it once per reason.
  if (!keptServing_.exchange(true) || changed) log(sformat("DNS Proxy kept serving: %s", text));
}

bool DNSProxyLifecycle::restoreWhileServing() {
  // Restored while the proxy still answers, so no query meets a closed socket meanwhile.
  const bool dnsRestored = hooks_.ensureSystemDNSRestored ? hooks_.ensureSystemDNSRestored() : true;
  // A service on its way out cannot keep answering: its stop goes on as always.
  if (!dnsRestored && !serviceStopping() && (!hooks_.systemDNSUsesProxy || hooks_.systemDNSUsesProxy())) {
    // The bindings stay too: in the compatible mode the proxy answers over TCP/IPv6.
    keepServing();
    return false;
  }
  if (closeRun()) log("DNS Proxy stopped");
  const bool bindingsRestored = hooks_.restoreDNSIPv6Bindings ? hooks_.restoreDNSIPv6Bindings() : true;
  return dnsRestored && bindingsRestored;
}

bool DNSProxyLifecycle::stopServiceDNSProxy(bool restore) {
  state_.dnsProxyStopRequested.store(1);
  if (state_.dnsProxyStartClaimed.load() != 0) state_.setDNSProxyStartStage("Отмена запуска");
  // Nothing of the route table changes once the stop has answered: the route.exe runs under
  // way end first, and no further one begins until a start.
  if (hooks_.haltRouteWork) hooks_.haltRouteWork();
  if (hooks_.stopDNSDomainCacheValidator) hooks_.stopDNSDomainCacheValidator();
  // A start's own undo has no reader yet, so its socket answers nothing and goes at once.
  const bool serving = state_.dnsProxyRunning.load() != 0 && state_.dnsProxyStartClaimed.load() == 0;
  if (restore && serving) return restoreWhileServing();
  if (closeRun()) log("DNS Proxy stopped");
  if (!restore) return true;
  const bool dnsRestored = hooks_.ensureSystemDNSRestored ? hooks_.ensureSystemDNSRestored() : true;
  const bool bindingsRestored = hooks_.restoreDNSIPv6Bindings ? hooks_.restoreDNSIPv6Bindings() : true;
  return dnsRestored && bindingsRestored;
}

}  // namespace vk
