// The running service's live configuration: the copy every DNS query reads, with a revision
// that grows only when something the proxy cares about changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "base/clock.h"
#include "base/thread_copy.h"
#include "core/config.h"

namespace vk {

// What an installation does to the proxy beyond the configuration itself. Each may be empty.
struct LiveConfigEffects {
  // The gateway or the match DNS server changed: forget the owned host routes (they stay in
  // the routing table) and make every cached domain due at `now`.
  std::function<void(std::chrono::system_clock::time_point now)> forgetOwnedRoutesAndRecheck;
  // A rule list changed: make every cached domain due at `now`.
  std::function<void(std::chrono::system_clock::time_point now)> recheckCachedDomains;
  std::function<bool()> proxyRunning;
  std::function<void(const std::string& reason)> prewarmDNSDomainRules;
  // The service log; serviceLogf when empty.
  std::function<void(const std::string& line)> log;
};

struct LiveConfigApplyResult {
  std::uint64_t revision = 0;
  std::chrono::system_clock::time_point appliedAt;
  bool changed = false;
  VeskConfig config;
};

// The configuration is shared, never copied: a query reads it through the pointer for as long
// as it runs, while a later installation puts a new one in place.
struct LiveConfigSnapshot {
  std::shared_ptr<const VeskConfig> config = std::make_shared<const VeskConfig>();
  std::uint64_t revision = 0;
  std::chrono::system_clock::time_point appliedAt;
  std::string reason;
};

// Equal for the DNS proxy: gateway and match DNS byte for byte, the three rule lists without
// regard to case. Switches, consent, TTL and tracked apps do not count.
bool dnsProxyConfigEqual(const VeskConfig& a, const VeskConfig& b);

class ActiveDNSProxyConfig {
 public:
  explicit ActiveDNSProxyConfig(const Clock& clock = systemClock()) : clock_(clock) {}
  void setEffects(LiveConfigEffects effects) { effects_ = std::move(effects); }

  // The only writer. The configuration is replaced every time; the revision moves only on a
  // change that matters to the proxy.
  LiveConfigApplyResult applyServiceDNSProxyConfig(const std::string& reason, const VeskConfig& config);
  // Installs the machine-wide file with "runtime_init" when nothing was installed yet.
  LiveConfigSnapshot currentServiceDNSProxyConfig();
  // The same, as the calling thread's own copy, made again after each installation: for the
  // query road, whose I/O threads read it for every query and would otherwise share the lock
  // and the configuration's count between them.
  std::shared_ptr<const LiveConfigSnapshot> threadServiceDNSProxyConfig();

 private:
  const Clock& clock_;
  LiveConfigEffects effects_;
  mutable std::shared_mutex activeDNSProxyConfigMu;
  // Replaced whole on every installation, so a reader copies the pointer under the read lock
  // and the lists after releasing it.
  std::shared_ptr<const VeskConfig> config_ = std::make_shared<const VeskConfig>();
  std::uint64_t dnsProxyConfigRevision_ = 0;
  std::chrono::system_clock::time_point appliedAt_;
  std::string reason_;
  ThreadCopies<LiveConfigSnapshot> threadCopies_;
};

}  // namespace vk
