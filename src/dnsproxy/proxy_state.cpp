#include "dnsproxy/proxy_state.h"

#include "base/text.h"

namespace vk {

std::string_view dnsProxyPhaseName(DNSProxyPhase phase) {
  switch (phase) {
    case DNSProxyPhase::stopped:
      return "stopped";
    case DNSProxyPhase::starting:
    case DNSProxyPhase::switching:
    case DNSProxyPhase::keptWhenStartEnds:
      return "starting";
    case DNSProxyPhase::serving:
      return "serving";
    case DNSProxyPhase::keptServing:
      return "kept_serving";
    case DNSProxyPhase::stopping:
      return "stopping";
  }
  return "stopped";
}

bool dnsProxyPhaseRunning(DNSProxyPhase p) { return p != DNSProxyPhase::stopped && p != DNSProxyPhase::starting; }

bool dnsProxyPhaseStarting(DNSProxyPhase p) {
  return p == DNSProxyPhase::starting || p == DNSProxyPhase::switching || p == DNSProxyPhase::keptWhenStartEnds;
}

std::string_view dnsProxyListenModeName(DNSProxyListenMode mode) {
  switch (mode) {
    case DNSProxyListenMode::none:
      return "";
    case DNSProxyListenMode::ipv4:
      return "ipv4";
    case DNSProxyListenMode::ipv6Compatible:
      return "ipv6-compatible";
  }
  return "";
}

std::string_view dnsProxyStartFailureCode(DNSProxyStartFailure failure) {
  switch (failure) {
    case DNSProxyStartFailure::none:
      return "";
    case DNSProxyStartFailure::cancelled:
      return "cancelled";
    case DNSProxyStartFailure::dnsBackupRecovery:
      return "dns-backup-recovery";
    case DNSProxyStartFailure::gatewayUnavailable:
      return "gateway-unavailable";
    case DNSProxyStartFailure::vpnDriverBlocked:
      return "vpn-driver-blocked";
    case DNSProxyStartFailure::vpnDriverProtectionFailed:
      return "vpn-driver-protection-failed";
    case DNSProxyStartFailure::blocked:
      return "blocked";
    case DNSProxyStartFailure::ipv6Required:
      return "ipv6-required";
    case DNSProxyStartFailure::ipv6EnableFailed:
      return "ipv6-enable-failed";
    case DNSProxyStartFailure::routeNotReady:
      return "route-not-ready";
  }
  return "";
}

std::string_view dnsProxyListenModeText(const DNSProxyRuntimeRecord& r) {
  if (r.listenMode != DNSProxyListenMode::none) return dnsProxyListenModeName(r.listenMode);
  return dnsProxyStartFailureCode(r.startFailure);
}

bool DNSProxyRunState::running() const { return dnsProxyPhaseRunning(phase()); }

bool DNSProxyRunState::startClaimed() const { return dnsProxyPhaseStarting(phase()); }

bool DNSProxyRunState::keptServing() const {
  const DNSProxyPhase p = phase();
  return p == DNSProxyPhase::keptServing || p == DNSProxyPhase::keptWhenStartEnds;
}

bool DNSProxyRunState::stopRequested() const { return stopRequested_.load() || phase() == DNSProxyPhase::stopping; }

bool DNSProxyRunState::routingStopped() const { return phase() == DNSProxyPhase::stopping || keptServing(); }

void DNSProxyRunState::requestDNSProxyStop() { stopRequested_.store(true); }

void DNSProxyRunState::clearDNSProxyStopRequestUnlessStarting() {
  MutexLock guard(dnsProxyStateMu);
  if (!startClaimed()) stopRequested_.store(false);
}

void DNSProxyRunState::setPhaseLocked(DNSProxyPhase phase) {
  phase_.store(phase, std::memory_order_release);
  phaseChanged_.notifyAll();
}

bool DNSProxyRunState::claimDNSProxyStart() {
  MutexLock guard(dnsProxyStateMu);
  if (phase() != DNSProxyPhase::stopped) return false;
  stopRequested_.store(false);
  dnsProxyRuntime.lastError.clear();
  dnsProxyRuntime.startStage = "Команда принята";
  dnsProxyRuntime.startStartedAt = clock_.now();
  setPhaseLocked(DNSProxyPhase::starting);
  return true;
}

void DNSProxyRunState::finishDNSProxyStart() {
  MutexLock guard(dnsProxyStateMu);
  DNSProxyRuntimeRecord& r = dnsProxyRuntime;
  switch (phase()) {
    case DNSProxyPhase::keptWhenStartEnds:
      setPhaseLocked(DNSProxyPhase::keptServing);
      return;
    case DNSProxyPhase::switching:
      setPhaseLocked(DNSProxyPhase::serving);
      [[fallthrough]];
    case DNSProxyPhase::serving:
      r.startStage = "Работает";
      return;
    case DNSProxyPhase::starting:
      if (stopRequested_.load() && r.lastError.empty()) {
        r.startStage = "Запуск отменён";
      } else if (!r.lastError.empty()) {
        r.startStage = "Ошибка запуска";
      }
      setPhaseLocked(DNSProxyPhase::stopped);
      return;
    default:
      return;  // kept by the start's own undo, or taken over by a stop
  }
}

bool DNSProxyRunState::waitForStartToEnd(std::chrono::nanoseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  MutexLock guard(dnsProxyStateMu);
  while (startClaimed()) {
    if (phaseChanged_.waitUntil(dnsProxyStateMu, deadline) == std::cv_status::timeout) return !startClaimed();
  }
  return true;
}

void DNSProxyRunState::publishDNSProxySocket(const DNSProxyPublication& publication) {
  MutexLock guard(dnsProxyStateMu);
  DNSProxyRuntimeRecord& r = dnsProxyRuntime;
  r.conn = publication.socket;
  r.listenAddress = publication.address;
  r.listenMode = publication.mode;
  r.startFailure = DNSProxyStartFailure::none;
  r.compatibilityText = publication.compatibilityText;
  r.lastError.clear();
  r.ipv6Required = publication.mode == DNSProxyListenMode::ipv6Compatible;
  if (publication.mode == DNSProxyListenMode::ipv4) r.ipv6Support = {};
  setPhaseLocked(phase() == DNSProxyPhase::starting ? DNSProxyPhase::switching : DNSProxyPhase::serving);
}

DNSProxyPhase DNSProxyRunState::beginDNSProxyStop() {
  MutexLock guard(dnsProxyStateMu);
  const DNSProxyPhase before = phase();
  // A kept proxy whose stop is tried again stays kept until the retry goes through.
  if (before == DNSProxyPhase::serving) setPhaseLocked(DNSProxyPhase::stopping);
  return before;
}

bool DNSProxyRunState::keepDNSProxyServing(const std::string& text) {
  MutexLock guard(dnsProxyStateMu);
  DNSProxyRuntimeRecord& r = dnsProxyRuntime;
  const DNSProxyPhase p = phase();
  const bool changed = p != DNSProxyPhase::keptServing || r.lastError != text;
  r.lastError = text;
  if (!r.conn) return changed;
  const bool underStart = p == DNSProxyPhase::switching || p == DNSProxyPhase::keptWhenStartEnds;
  setPhaseLocked(underStart ? DNSProxyPhase::keptWhenStartEnds : DNSProxyPhase::keptServing);
  return changed;
}

bool DNSProxyRunState::takeOverKeptDNSProxy() {
  MutexLock guard(dnsProxyStateMu);
  if (phase() != DNSProxyPhase::keptServing) return false;
  stopRequested_.store(false);
  dnsProxyRuntime.lastError.clear();
  dnsProxyRuntime.startStage = "Работает";
  setPhaseLocked(DNSProxyPhase::serving);
  return true;
}

bool DNSProxyRunState::closeSocketLocked() {
  DNSProxyRuntimeRecord& r = dnsProxyRuntime;
  const bool underStart = startClaimed();
  const bool closed = r.conn != nullptr;
  if (r.conn) {
    r.conn->stop();
    r.conn->close();
    r.conn.reset();
    r.listenAddress.clear();
    r.listenMode = DNSProxyListenMode::none;
    r.startFailure = DNSProxyStartFailure::none;
    r.compatibilityText.clear();
    r.lastError.clear();
    r.ipv6Required = false;
    r.ipv6Support = {};
  }
  if (underStart) {
    setPhaseLocked(DNSProxyPhase::starting);
  } else {
    r.startStage = "Остановлен";
    r.startStartedAt.reset();
    setPhaseLocked(DNSProxyPhase::stopped);
  }
  return closed;
}

bool DNSProxyRunState::closeDNSProxySocket() {
  MutexLock guard(dnsProxyStateMu);
  return closeSocketLocked();
}

bool DNSProxyRunState::closeDNSProxySocketFound(const DNSProxyListener* found) {
  MutexLock guard(dnsProxyStateMu);
  if (dnsProxyRuntime.conn.get() != found) return false;
  return closeSocketLocked();
}

bool DNSProxyRunState::endDNSProxyReader(const DNSProxyListener* listener) {
  return closeDNSProxySocketFound(listener);
}

void DNSProxyRunState::releaseDNSProxySocketAtExit() {
  MutexLock guard(dnsProxyStateMu);
  dnsProxyRuntime.conn.reset();
  setPhaseLocked(DNSProxyPhase::stopped);
}

void DNSProxyRunState::setDNSProxyStartStage(std::string_view stage) {
  MutexLock guard(dnsProxyStateMu);
  dnsProxyRuntime.startStage = std::string(trimSpace(stage));
}

void DNSProxyRunState::setDNSProxyLastError(std::string_view message) {
  MutexLock guard(dnsProxyStateMu);
  dnsProxyRuntime.lastError = std::string(trimSpace(message));
}

void DNSProxyRunState::setDNSProxyRuntimeFailure(DNSProxyStartFailure code, std::string_view message, bool ipv6Required,
                                                 const DNSIPv6SupportStatus& ipv6Support) {
  MutexLock guard(dnsProxyStateMu);
  DNSProxyRuntimeRecord& r = dnsProxyRuntime;
  r.lastError = std::string(trimSpace(message));
  // A socket that answers on keeps what the status says of it.
  if (r.conn) return;
  r.listenAddress.clear();
  r.compatibilityText.clear();
  r.listenMode = DNSProxyListenMode::none;
  r.startFailure = code;
  r.startStage = "Ошибка запуска";
  r.ipv6Required = ipv6Required;
  r.ipv6Support = ipv6Support;
}

void DNSProxyRunState::rememberDNSIPv6Support(const DNSIPv6SupportStatus& status) {
  MutexLock guard(dnsProxyStateMu);
  dnsProxyRuntime.ipv6Support = status;
  dnsProxyRuntime.ipv6Required = status.Required;
}

std::string DNSProxyRunState::currentDNSProxyLocalAddress() const {
  MutexLock guard(dnsProxyStateMu);
  return dnsProxyRuntime.listenAddress == "::1" ? "::1" : "127.0.0.1";
}

std::string DNSProxyRunState::currentDNSProxyLastError() const {
  MutexLock guard(dnsProxyStateMu);
  return dnsProxyRuntime.lastError;
}

DNSProxyRuntimeSnapshot DNSProxyRunState::snapshot() const {
  MutexLock guard(dnsProxyStateMu);
  DNSProxyRuntimeSnapshot s;
  static_cast<DNSProxyRuntimeRecord&>(s) = dnsProxyRuntime;
  s.phase = phase();
  return s;
}

}  // namespace vk
