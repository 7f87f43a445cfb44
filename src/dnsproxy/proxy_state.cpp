#include "dnsproxy/proxy_state.h"

#include "base/text.h"

namespace vk {

bool DNSProxyRunState::claimDNSProxyStart() {
  if (dnsProxyRunning.load() != 0) return false;
  int expected = 0;
  if (!dnsProxyStartClaimed.compare_exchange_strong(expected, 1)) return false;
  dnsProxyStopRequested.store(0);
  std::lock_guard guard(dnsProxyStateMu);
  dnsProxyRuntime.lastError.clear();
  dnsProxyRuntime.startStage = "Команда принята";
  dnsProxyRuntime.startStartedAt = clock_.now();
  return true;
}

void DNSProxyRunState::finishDNSProxyStart() {
  {
    std::lock_guard guard(dnsProxyStateMu);
    if (dnsProxyRunning.load() != 0) {
      dnsProxyRuntime.startStage = "Работает";
    } else if (dnsProxyStopRequested.load() != 0 && dnsProxyRuntime.lastError.empty()) {
      dnsProxyRuntime.startStage = "Запуск отменён";
    } else if (!dnsProxyRuntime.lastError.empty()) {
      dnsProxyRuntime.startStage = "Ошибка запуска";
    }
  }
  dnsProxyStartClaimed.store(0);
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
  dnsProxyRuntime.listenAddress.clear();
  dnsProxyRuntime.compatibilityText.clear();
  dnsProxyRuntime.listenMode = std::string(code);
  dnsProxyRuntime.lastError = std::string(trimSpace(message));
  dnsProxyRuntime.startStage = "Ошибка запуска";
  dnsProxyRuntime.ipv6Required = ipv6Required;
  dnsProxyRuntime.ipv6Support = ipv6Support;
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
