// The DNS proxy's run state: one record under dnsProxyStateMu and four atomic flags that every
// part of the proxy and every status reader sees.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "systemdns/dns_ipv6_status.h"

namespace vk {

// The published listening socket and its stop signal, owned by the reader's run.
class DNSProxyListener {
 public:
  virtual ~DNSProxyListener() = default;
  // Raises the stop signal; the reader ends at its next read deadline or at once.
  virtual void stop() = 0;
  // Closes the socket: the port is free again once it returns.
  virtual void close() = 0;
};

struct DNSProxyRuntimeRecord {
  std::shared_ptr<DNSProxyListener> conn;
  std::string listenAddress;
  std::string listenMode;
  std::string compatibilityText;
  std::string lastError;
  std::string startStage;
  std::optional<std::chrono::system_clock::time_point> startStartedAt;
  bool ipv6Required = false;
  DNSIPv6SupportStatus ipv6Support;
};

class DNSProxyRunState {
 public:
  explicit DNSProxyRunState(const Clock& clock = systemClock()) : clock_(clock) {}

  // Takes the single start slot; false while the proxy serves or another start runs.
  bool claimDNSProxyStart();
  void finishDNSProxyStart();
  void setDNSProxyStartStage(std::string_view stage);
  // The proxy's last error alone, trimmed; the stage and the listen mode stay.
  void setDNSProxyLastError(std::string_view message);
  void setDNSProxyRuntimeFailure(std::string_view code, std::string_view message, bool ipv6Required,
                                 const DNSIPv6SupportStatus& ipv6Support);
  // The last TCP/IPv6 inspection or enabling, and its Required as the IPv6-required flag.
  void rememberDNSIPv6Support(const DNSIPv6SupportStatus& status);
  std::string currentDNSProxyLocalAddress() const;
  std::string currentDNSProxyLastError() const;

  // A copy of the record for status readers.
  DNSProxyRuntimeRecord snapshot() const;

  // Guards dnsProxyRuntime, and the proxy's owned routes and domain cache kept beside it.
  mutable std::mutex dnsProxyStateMu;
  DNSProxyRuntimeRecord dnsProxyRuntime;

  std::atomic<int> dnsProxyRunning{0};
  std::atomic<int> dnsProxyStartClaimed{0};
  std::atomic<int> dnsProxyStopRequested{0};
  std::atomic<int> riskyDriverMode{0};

 private:
  const Clock& clock_;
};

}  // namespace vk
