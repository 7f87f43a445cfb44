#include "dnsproxy/proxy_state.h"

#include "base/text.h"

namespace vk {

std::string_view dnsProxyPhaseName(DNSProxyPhase phase) {
  switch (phase) {
    case DNSProxyPhase::stopped:
      return "stopped";
    case DNSProxyPhase::starting:
    case DNSProxyPhase::switching:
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

bool dnsProxyPhaseRunning(DNSProxyPhase p) {
  return p == DNSProxyPhase::switching || p == DNSProxyPhase::serving || p == DNSProxyPhase::keptServing ||
         p == DNSProxyPhase::stopping;
}

bool dnsProxyPhaseStarting(DNSProxyPhase p) { return p == DNSProxyPhase::starting || p == DNSProxyPhase::switching; }

bool DNSProxyRunState::running() const { return dnsProxyPhaseRunning(phase()); }

bool DNSProxyRunState::startClaimed() const { return dnsProxyPhaseStarting(phase()); }

bool DNSProxyRunState::keptServing() const {
  const DNSProxyPhase p = phase();
  if (p == DNSProxyPhase::keptServing) return true;
  if (p != DNSProxyPhase::switching) return false;
  std::lock_guard guard(dnsProxyStateMu);
  return keptWhenStartEnds_;
}

bool DNSProxyRunState::stopRequested() const { return stopRequested_.load() || phase() == DNSProxyPhase::stopping; }

bool DNSProxyRunState::routingStopped() const { return phase() == DNSProxyPhase::stopping || keptServing(); }

void DNSProxyRunState::requestDNSProxyStop() { stopRequested_.store(true); }

void DNSProxyRunState::clearDNSProxyStopRequestUnlessStarting() {
  std::lock_guard guard(dnsProxyStateMu);
  if (!startClaimed()) stopRequested_.store(false);
}

void DNSProxyRunState::setPhaseLocked(DNSProxyPhase phase) {
  dnsProxyRuntime.phase = phase;
  phase_.store(phase, std::memory_order_release);
  phaseChanged_.notify_all();
}

bool DNSProxyRunState::claimDNSProxyStart() {
  std::lock_guard guard(dnsProxyStateMu);
  if (dnsProxyRuntime.phase != DNSProxyPhase::stopped) return false;
  stopRequested_.store(false);
  keptWhenStartEnds_ = false;
  dnsProxyRuntime.lastError.clear();
  dnsProxyRuntime.startStage = "Команда принята";
  dnsProxyRuntime.startStartedAt = clock_.now();
  setPhaseLocked(DNSProxyPhase::starting);
  return true;
}

void DNSProxyRunState::finishDNSProxyStart() {
  std::lock_guard guard(dnsProxyStateMu);
  DNSProxyRuntimeRecord& r = dnsProxyRuntime;
  switch (r.phase) {
    case DNSProxyPhase::switching:
      if (keptWhenStartEnds_) {
        keptWhenStartEnds_ = false;
        setPhaseLocked(DNSProxyPhase::keptServing);
        return;
      }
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
  std::unique_lock lock(dnsProxyStateMu);
  return phaseChanged_.wait_for(lock, limit, [this] { return !dnsProxyPhaseStarting(dnsProxyRuntime.phase); });
}

void DNSProxyRunState::publishDNSProxySocket(const DNSProxyPublication& publication) {
  std::lock_guard guard(dnsProxyStateMu);
  DNSProxyRuntimeRecord& r = dnsProxyRuntime;
  r.conn = publication.socket;
  r.listenAddress = publication.address;
  r.listenMode = publication.mode;
  r.compatibilityText = publication.compatibilityText;
  r.lastError.clear();
  r.ipv6Required = publication.mode == "ipv6-compatible";
  if (publication.mode == "ipv4") r.ipv6Support = {};
  setPhaseLocked(r.phase == DNSProxyPhase::starting ? DNSProxyPhase::switching : DNSProxyPhase::serving);
}

void DNSProxyRunState::markDNSProxyServing() {
  std::lock_guard guard(dnsProxyStateMu);
  if (dnsProxyRuntime.phase == DNSProxyPhase::switching) setPhaseLocked(DNSProxyPhase::serving);
}

DNSProxyPhase DNSProxyRunState::beginDNSProxyStop() {
  std::lock_guard guard(dnsProxyStateMu);
  const DNSProxyPhase before = dnsProxyRuntime.phase;
  // A kept proxy whose stop is tried again stays kept until the retry goes through.
  if (before == DNSProxyPhase::serving) setPhaseLocked(DNSProxyPhase::stopping);
  return before;
}

bool DNSProxyRunState::keepDNSProxyServing(const std::string& text) {
  std::lock_guard guard(dnsProxyStateMu);
  DNSProxyRuntimeRecord& r = dnsProxyRuntime;
  const bool changed = r.phase != DNSProxyPhase::keptServing || r.lastError != text;
  r.lastError = text;
  if (!r.conn) return changed;
  if (r.phase == DNSProxyPhase::switching) {
    keptWhenStartEnds_ = true;
  } else {
    setPhaseLocked(DNSProxyPhase::keptServing);
  }
  return changed;
}

bool DNSProxyRunState::takeOverKeptDNSProxy() {
  std::lock_guard guard(dnsProxyStateMu);
  if (dnsProxyRuntime.phase != DNSProxyPhase::keptServing) return false;
  stopRequested_.store(false);
  dnsProxyRuntime.lastError.clear();
  dnsProxyRuntime.startStage = "Работает";
  setPhaseLocked(DNSProxyPhase::serving);
  return true;
}

bool DNSProxyRunState::closeSocketLocked() {
  DNSProxyRuntimeRecord& r = dnsProxyRuntime;
  const bool underStart = dnsProxyPhaseStarting(r.phase);
  const bool closed = r.conn != nullptr;
  if (r.conn) {
    r.conn->stop();
    r.conn->close();
    r.conn.reset();
    r.listenAddress.clear();
    r.listenMode.clear();
    r.compatibilityText.clear();
    r.lastError.clear();
    r.ipv6Required = false;
    r.ipv6Support = {};
  }
  keptWhenStartEnds_ = false;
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
  std::lock_guard guard(dnsProxyStateMu);
  return closeSocketLocked();
}

bool DNSProxyRunState::closeDNSProxySocketFound(const DNSProxyListener* found) {
  std::lock_guard guard(dnsProxyStateMu);
  if (dnsProxyRuntime.conn.get() != found) return false;
  return closeSocketLocked();
}

bool DNSProxyRunState::endDNSProxyReader(const DNSProxyListener* listener) {
  return closeDNSProxySocketFound(listener);
}

void DNSProxyRunState::releaseDNSProxySocketAtExit() {
  std::lock_guard guard(dnsProxyStateMu);
  dnsProxyRuntime.conn.reset();
  setPhaseLocked(DNSProxyPhase::stopped);
}

void DNSProxyRunState::setDNSProxyStartStage(std::string_view stage) {
  std::lock_guard guard(dnsProxyStateMu);
  dnsProxyRuntime.startStage = std::string(trimSpace(stage));
}

void DNSProxyRunState::setDNSProxyLastError(std::string_view message) {
  std::lock_guard guard(dnsProxyStateMu);
  dnsProxyRuntime.lastError = std::string(trimSpace(message));
}

void DNSProxyRunState::setDNSProxyRuntimeFailure(std::string_view code, std::string_view message, bool ipv6Required,
                                                 const DNSIPv6SupportStatus& ipv6Support) {
  std::lock_guard guard(dnsProxyStateMu);
  DNSProxyRuntimeRecord& r = dnsProxyRuntime;
  r.lastError = std::string(trimSpace(message));
  // A socket that answers on keeps what the status says of it.
  if (r.conn) return;
  r.listenAddress.clear();
  r.compatibilityText.clear();
  r.listenMode = std::string(code);
  r.startStage = "Ошибка запуска";
  r.ipv6Required = ipv6Required;
  r.ipv6Support = ipv6Support;
}

void DNSProxyRunState::rememberDNSIPv6Support(const DNSIPv6SupportStatus& status) {
  std::lock_guard guard(dnsProxyStateMu);
  dnsProxyRuntime.ipv6Support = status;
  dnsProxyRuntime.ipv6Required = status.Required;
}

std::string DNSProxyRunState::currentDNSProxyLocalAddress() const {
  std::lock_guard guard(dnsProxyStateMu);
  return dnsProxyRuntime.listenAddress == "::1" ? "::1" : "127.0.0.1";
}

std::string DNSProxyRunState::currentDNSProxyLastError() const {
  std::lock_guard guard(dnsProxyStateMu);
  return dnsProxyRuntime.lastError;
}

DNSProxyRuntimeRecord DNSProxyRunState::snapshot() const {
  std::lock_guard guard(dnsProxyStateMu);
  return dnsProxyRuntime;
}

}  // namespace vk
