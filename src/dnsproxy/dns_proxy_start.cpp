#include "dnsproxy/dns_proxy_start.h"

#include "base/format.h"
#include "base/text.h"
#include "core/service_log.h"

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

// What one start works with, from stage to stage.
struct DNSProxyLifecycle::StartRun {
  VeskConfig config;
  // Working values of this start only; the installed configuration stays as it is.
  VeskConfig work;
  std::shared_ptr<DNSProxyListener> socket;
  bool published = false;
  bool routeWorkResumed = false;
  DNSProxyListenMode mode = DNSProxyListenMode::none;
  std::string address;
  std::string compatibilityText;
  DNSIPv6SupportStatus ipv6;
};

// Each stage after the first begins with a look at the stop request.
const DNSProxyLifecycle::NamedStep DNSProxyLifecycle::kStartSteps[] = {
    {"Проверка резервной копии DNS", &DNSProxyLifecycle::checkDNSBackup},
    {"Проверка VPN-шлюза", &DNSProxyLifecycle::checkGateway},
    {"Проверка VPN-драйвера", &DNSProxyLifecycle::checkVPNDriver},
    {"", &DNSProxyLifecycle::protectVPNClient},
    {"Проверка UDP-порта 53", &DNSProxyLifecycle::bindSocket},
    {"", &DNSProxyLifecycle::checkMatchRoute},
    {"", &DNSProxyLifecycle::publishSocket},
    {"Перенастройка DNS Windows", &DNSProxyLifecycle::switchWindowsDNS},
    {"Запуск фонового контроля", &DNSProxyLifecycle::startBackgroundWork},
};

DNSProxyLifecycle::DNSProxyLifecycle(DNSProxyRunState& state, DNSProxyStartPorts ports, DNSProxyStartHooks hooks)
    : state_(state), ports_(ports), hooks_(std::move(hooks)) {
  if (!hooks_.log) hooks_.log = [](const std::string& line) { serviceLogf("%s", line); };
}

DNSProxyLifecycle::~DNSProxyLifecycle() {
  closing_.store(true);
  state_.requestDNSProxyStop();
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

void DNSProxyLifecycle::log(const std::string& line) const { hooks_.log(line); }

bool DNSProxyLifecycle::fail(DNSProxyStartFailure code, const std::string& text, bool ipv6Required,
                             const DNSIPv6SupportStatus& ipv6) {
  if (state_.keptServing()) {
    // The start's undo could not give the Windows DNS back: the failure and the kept proxy both.
    state_.setDNSProxyLastError(text + ". " + state_.currentDNSProxyLastError());
    state_.setDNSProxyStartStage("Ошибка запуска");
    return false;
  }
  state_.setDNSProxyRuntimeFailure(code, text, ipv6Required, ipv6);
  return false;
}

bool DNSProxyLifecycle::gatewayBlocked(const std::string& gateway) {
  const bool available = ports_.gateway.ping(gateway);
  const bool blocked = ports_.gateway.updateSafety(gateway, available);
  return !available || blocked;
}

bool DNSProxyLifecycle::refuseWhileStopping() {
  if (!state_.running() && !state_.startClaimed()) {
    state_.setDNSProxyLastError(kDNSProxyServiceStoppingText);
  }
  return false;
}

std::optional<bool> DNSProxyLifecycle::claimOrAnswer(const VeskConfig& config, VeskConfig& effective) {
  // A start that began now would outlive the stop's restore and leave Windows on a dead proxy.
  if (serviceStopping()) return refuseWhileStopping();
  effective = ports_.run.applyConfig(config);
  if (state_.running()) {
    // A proxy a failed stop kept serving is taken over by this start: it runs on as asked.
    if (state_.takeOverKeptDNSProxy()) ports_.routes.resume();
    ports_.run.startValidator();
    return true;
  }
  if (state_.claimDNSProxyStart()) {
    // The stop may have come after the look above; the claim cleared its request, not the flag.
    if (!serviceStopping()) return std::nullopt;
    state_.setDNSProxyLastError(kDNSProxyServiceStoppingText);
    state_.finishDNSProxyStart();
    return false;
  }
  return state_.startClaimed() || state_.running();
}

bool DNSProxyLifecycle::queueServiceDNSProxyStart(const VeskConfig& config) {
  std::unique_lock order(orderMu_, std::try_to_lock);
  if (!order.owns_lock()) {
    // The request answers at once; the start is decided once the stop has ended.
    if (serviceStopping()) return refuseWhileStopping();
    if (stopUnderWay_.load()) log("DNS Proxy start waits for the stop under way");
    runStartTask([this, config](VeskConfig& effective) {
      std::lock_guard lock(orderMu_);
      return !closing_.load() && !claimOrAnswer(config, effective).has_value();
    });
    return true;
  }
  VeskConfig effective;
  if (auto answer = claimOrAnswer(config, effective)) return *answer;
  order.unlock();
  runStartTask([effective](VeskConfig& claimed) {
    claimed = effective;
    return true;
  });
  return true;
}

void DNSProxyLifecycle::runStartTask(std::function<bool(VeskConfig&)> claim) {
  std::lock_guard lock(tasksMu_);
  // Tasks of earlier starts that have ended.
  std::erase_if(tasks_, [](StartTask& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back({std::thread([this, claim = std::move(claim), done] {
                      if (VeskConfig effective; claim(effective)) {
                        (void)startServiceDNSProxyClaimed(effective);
                        state_.finishDNSProxyStart();
                      }
                      done->store(true);
                    }),
                    done});
}

bool DNSProxyLifecycle::startServiceDNSProxy(const VeskConfig& config) {
  VeskConfig effective;
  {
    std::lock_guard order(orderMu_);
    if (auto answer = claimOrAnswer(config, effective)) return *answer;
  }
  const bool ok = startServiceDNSProxyClaimed(effective);
  state_.finishDNSProxyStart();
  return ok;
}

bool DNSProxyLifecycle::startServiceDNSProxyClaimed(const VeskConfig& input) {
  StartRun run;
  run.config = normalizeConfigValues(input);
  bool first = true;
  for (const NamedStep& s : kStartSteps) {
    if (!first && cancelled(run)) return false;
    first = false;
    if (*s.stage != '\0') state_.setDNSProxyStartStage(s.stage);
    if (!(this->*s.step)(run)) return false;
  }
  return true;
}

bool DNSProxyLifecycle::cancelled(StartRun& run) {
  if (!stopRequested()) return false;
  // The service's own stop counts as a request too: the stage then says the start was cancelled.
  state_.requestDNSProxyStop();
  if (run.published) {
    // Restored while the socket still answers; kept when the Windows DNS stays on it.
    std::lock_guard lock(stopMu_);
    if (stopServing(kDNSProxyStopReason).kept) state_.setDNSProxyStartStage("Запуск отменён");
    return true;
  }
  if (run.socket) run.socket->close();
  // The stop's halt may have come before this start resumed the route work.
  if (run.routeWorkResumed) ports_.routes.halt();
  fail(DNSProxyStartFailure::cancelled, kDNSProxyCancelledText);
  return true;
}

bool DNSProxyLifecycle::undoStart(StartRun& run) {
  if (run.published) {
    std::lock_guard lock(stopMu_);
    (void)stopServing(kDNSProxyStopReason);
  } else if (run.socket) {
    run.socket->close();
  }
  return false;
}

bool DNSProxyLifecycle::checkDNSBackup(StartRun&) {
  const DNSBackupRecoveryStatus backup = ports_.systemDNS.prepareBackup(true);
  if (!backup.Required) return true;
  // The reason goes with the message: it is what the user has to put right first.
  const std::string_view reason = trimSpace(backup.BlockReason);
  return fail(DNSProxyStartFailure::dnsBackupRecovery,
              reason.empty() ? backup.Message : backup.Message + " " + std::string(reason));
}

bool DNSProxyLifecycle::checkGateway(StartRun& run) {
  if (!gatewayBlocked(run.config.Gateway)) return true;
  const std::string text = ports_.gateway.unavailableMessage(run.config);
  fail(DNSProxyStartFailure::gatewayUnavailable, text);
  log(sformat("DNS Proxy start blocked: %s", text));
  return false;
}

bool DNSProxyLifecycle::checkVPNDriver(StartRun& run) {
  const std::string reason = ports_.vpnDriver.blockReason(run.config);
  if (reason.empty()) return true;
  fail(DNSProxyStartFailure::vpnDriverBlocked, reason);
  log(sformat("DNS Proxy %s", reason));
  return false;
}

bool DNSProxyLifecycle::protectVPNClient(StartRun& run) {
  if (!ports_.vpnDriver.consentActive(run.config)) return true;
  state_.setDNSProxyStartStage("Включение защитного режима Neo6");
  const Result<std::string> protection = ports_.vpnDriver.protectAfresh(run.config);
  if (!protection) {
    const std::string text =
        "защита старого драйвера SoftEther не включена; DNS-прокси не запущен: " + errorText(protection.error());
    fail(DNSProxyStartFailure::vpnDriverProtectionFailed, text);
    log(sformat("DNS Proxy %s", text));
    return false;
  }
  log(sformat("%s", *protection));
  return true;
}

bool DNSProxyLifecycle::bindSocket(StartRun& run) {
  run.work = run.config;
  run.work.MatchDNS = normalizedMatchDNS(run.work);
  if (trimSpace(run.work.Gateway).empty()) run.work.Gateway = kDefaultGateway;

  std::string ipv4Error;
  std::vector<DNSPortBinding> ipv4Bindings = ports_.socket.portConflicts(kLocalIPv4);
  if (!ipv4Bindings.empty()) {
    ipv4Error = sformat("IPv4-порт 53 уже используется: %s", dnsConflictBindingKey(ipv4Bindings));
    log(sformat("DNS Proxy IPv4 compatibility fallback selected before bind: %v", ipv4Error));
  } else if (auto bound = ports_.socket.bind(kLocalIPv4)) {
    run.socket = std::move(*bound);
  } else {
    ipv4Error = errorText(bound.error());
  }
  if (!ipv4Error.empty()) return bindCompatibleIPv6(run, ipv4Error, std::move(ipv4Bindings));
  run.mode = DNSProxyListenMode::ipv4;
  run.address = kLocalIPv4;
  return true;
}

bool DNSProxyLifecycle::bindCompatibleIPv6(StartRun& run, const std::string& ipv4Error,
                                           std::vector<DNSPortBinding> ipv4Bindings) {
  if (ipv4Bindings.empty()) ipv4Bindings = ports_.socket.portConflicts(kLocalIPv4);
  const std::string ipv4Owners = dnsConflictBindingKey(ipv4Bindings);
  Result<std::shared_ptr<DNSProxyListener>> bound6 = ports_.socket.bind(kLocalIPv6);
  if (!bound6) {
    const std::string ipv6Owners = dnsConflictBindingKey(ports_.socket.portConflicts(kLocalIPv6));
    std::string text = sformat("оба локальных адреса DNS недоступны: 127.0.0.1:53 — %v; [::1]:53 — %v", ipv4Error,
                               errorText(bound6.error()));
    if (const std::string owners = ownersList(ipv4Owners, ipv6Owners); !owners.empty()) {
      text += "; владельцы порта: " + owners;
    }
    fail(DNSProxyStartFailure::blocked, text);
    log(sformat("DNS Proxy bind failed on IPv4 and IPv6: %s", text));
    return false;
  }
  run.socket = std::move(*bound6);

  state_.setDNSProxyStartStage("Проверка поддержки IPv6");
  DNSIPv6SupportStatus& ipv6 = run.ipv6;
  ipv6 = ports_.systemDNS.inspectIPv6Support(true);
  ipv6.AutoEnableAllowed = ports_.systemDNS.ipv6AutoEnableAllowed();
  if (ipv6.Required && ipv6.OK && !ipv6.Ready && ipv6.AutoEnableAllowed) {
    state_.setDNSProxyStartStage("Включение IPv6 по сохранённому разрешению");
    log("TCP/IPv6: используется сохранённое разрешение этого компьютера");
    ipv6 = ports_.systemDNS.enableRequiredIPv6Support();
    ipv6.AutoEnableAllowed = true;
  }
  if (!ipv6.Ready || !ipv6.OK) {
    undoStart(run);
    std::string text = ipv6.Message;
    if (!ipv4Owners.empty()) text += "; IPv4-порт 53 занят: " + ipv4Owners;
    DNSProxyStartFailure code = DNSProxyStartFailure::ipv6Required;
    if (ipv6.AutoEnableAllowed) {
      code = DNSProxyStartFailure::ipv6EnableFailed;
      text = "Разрешение на IPv6 сохранено, но автоматическое включение не выполнено: " + text;
    }
    fail(code, text, true, ipv6);
    log(sformat("DNS Proxy compatible mode needs TCP/IPv6: %s", text));
    return false;
  }
  run.mode = DNSProxyListenMode::ipv6Compatible;
  run.address = kLocalIPv6;
  run.compatibilityText = "IPv4-порт 53 используется Windows; DNS-прокси работает совместно через ::1";
  if (!ipv4Owners.empty()) run.compatibilityText += " (" + ipv4Owners + ")";
  state_.rememberDNSIPv6Support(ipv6);
  return true;
}

bool DNSProxyLifecycle::checkMatchRoute(StartRun& run) {
  // The route stage and the run need the host routes that an earlier stop halted. A stop that
  // came before this resume is seen just after it, and halts them again.
  ports_.routes.resume();
  run.routeWorkResumed = true;
  if (cancelled(run)) return false;
  state_.setDNSProxyStartStage("Проверка маршрута к DNS");
  const bool available = ports_.gateway.ping(run.work.Gateway);
  const DNSRouteOutcome route = ports_.routes.ensureMatchUpstreamRoute(available, run.work);
  const Status readiness = ports_.routes.readinessError(route, run.work);
  if (readiness) return true;
  // A stop during the stage is why the route work refused: the start was cancelled.
  if (cancelled(run)) return false;
  undoStart(run);
  const std::string text = errorText(readiness.error());
  fail(route.result == DNSRouteResult::gatewayUnavailable ? DNSProxyStartFailure::gatewayUnavailable
                                                          : DNSProxyStartFailure::routeNotReady,
       text);
  log(sformat("DNS Proxy start blocked: %v", text));
  return false;
}

bool DNSProxyLifecycle::publishSocket(StartRun& run) {
  // Published and read from before the switch: every stop from here restores the Windows DNS
  // while the socket answers, and closes it only once Windows has left it. Windows may list the
  // proxy already (a crash, a switch under way), so the ordinary servers are known first.
  (void)ports_.systemDNS.rememberOriginalUpstreams();
  state_.publishDNSProxySocket(
      {.socket = run.socket, .address = run.address, .mode = run.mode, .compatibilityText = run.compatibilityText});
  run.published = true;
  log(sformat("DNS Proxy listening on %s mode=%s", listenEndpointText(run.address), dnsProxyListenModeName(run.mode)));
  ports_.socket.startReader(run.socket);
  return true;
}

bool DNSProxyLifecycle::switchWindowsDNS(StartRun& run) {
  if (gatewayBlocked(run.work.Gateway) || !ports_.gateway.safetyAllows(run.work.Gateway)) {
    const std::string text = ports_.gateway.unavailableMessage(run.work) + "; локальный DNS не назначен";
    log(sformat("DNS Proxy start cancelled before DNS switch: %s", text));
    undoStart(run);
    return fail(DNSProxyStartFailure::gatewayUnavailable, text);
  }
  if (ports_.systemDNS.switchToProxy(run.address)) return true;
  std::string text = "не удалось назначить Windows локальный DNS " + run.address;
  if (const std::string last = state_.currentDNSProxyLastError(); !last.empty()) text += ": " + last;
  log(sformat("DNS Proxy start failed: %s", text));
  undoStart(run);
  const bool compatible = run.mode == DNSProxyListenMode::ipv6Compatible;
  return fail(DNSProxyStartFailure::blocked, text, compatible, ports_.systemDNS.inspectIPv6Support(compatible));
}

bool DNSProxyLifecycle::startBackgroundWork(StartRun&) {
  ports_.run.startValidator();
  ports_.run.prewarm("dns_proxy_start");
  return true;
}

void DNSProxyLifecycle::keepServing(const std::string& note) {
  std::string advice = kDNSProxyKeptServingRetryText;
  // The backup's own verdict names the fix; the stop comes after it. The check its reason ends
  // with is refused while the proxy answers on, so it is left for after the stop.
  const DNSBackupRecoveryStatus verdict = ports_.systemDNS.currentBackupRecovery();
  if (verdict.Required) {
    std::string_view reason = trimSpace(verdict.BlockReason);
    if (reason.ends_with(kDNSBackupCheckAfterFixText)) {
      reason = trimSpace(reason.substr(0, reason.size() - std::string_view(kDNSBackupCheckAfterFixText).size()));
    }
    for (const std::string_view part : {reason, trimSpace(verdict.Message)}) {
      if (!part.empty()) advice = std::string(part) + " " + advice;
    }
  }
  std::string text = sformat(kDNSProxyKeptServingFormat, state_.snapshot().listenAddress) + " " + advice;
  if (!note.empty()) text = note + ". " + text;
  // Every recovery check tries the stop again; the log says it once per reason.
  if (state_.keepDNSProxyServing(text)) log(sformat("DNS Proxy kept serving: %s", text));
}

DNSProxyStopResult DNSProxyLifecycle::stopServing(const std::string& reason, const std::string& keptNote) {
  // Nothing of the route table changes once the stop has answered: the route.exe runs under
  // way end first, and no further one begins until a start.
  ports_.routes.halt();
  ports_.run.stopValidator();
  (void)state_.beginDNSProxyStop();
  const std::shared_ptr<DNSProxyListener> found = state_.snapshot().conn;
  const bool published = state_.running();
  DNSProxyStopResult result;
  // Restored while the proxy still answers, so no query meets a closed socket meanwhile.
  result.dnsRestored = ports_.systemDNS.ensureRestored(reason);
  // A service on its way out cannot keep answering: its stop goes on as always.
  if (published && !serviceStopping() && ports_.systemDNS.windowsMayListTheProxy()) {
    // The bindings stay too: in the compatible mode the proxy answers over TCP/IPv6.
    keepServing(keptNote);
    result.kept = true;
    // Whatever the restore said, Windows is not given back while it lists the proxy.
    result.dnsRestored = false;
    return result;
  }
  if (state_.closeDNSProxySocketFound(found.get())) log("DNS Proxy stopped");
  result.bindingsRestored = ports_.systemDNS.restoreIPv6Bindings();
  return result;
}

DNSProxyStopResult DNSProxyLifecycle::stopServingDNSProxy(const std::string& reason, const std::string& keptNote) {
  // Asked before the wait for the order too: a start under way gives up meanwhile.
  state_.requestDNSProxyStop();
  std::lock_guard order(orderMu_);
  stopUnderWay_.store(true);
  struct StopEnds {
    std::atomic<bool>& flag;
    ~StopEnds() { flag.store(false); }
  } ends{stopUnderWay_};
  // Again: a start claimed before this stop had the order cleared the first request.
  state_.requestDNSProxyStop();
  // A start under way sees the request at its next stage and undoes what it made through the
  // same step; what it leaves (nothing, or a kept proxy) is then stopped here.
  if (state_.startClaimed()) {
    state_.setDNSProxyStartStage("Отмена запуска");
    if (!state_.waitForStartToEnd(hooks_.stopWaitsForStart)) {
      log("DNS Proxy stop: the start under way did not end in time");
      return {.dnsRestored = false, .bindingsRestored = false, .kept = state_.running(), .startUnderWay = true};
    }
  }
  std::lock_guard lock(stopMu_);
  const DNSProxyStopResult result = stopServing(reason, keptNote);
  state_.clearDNSProxyStopRequestUnlessStarting();
  return result;
}

}  // namespace vk
