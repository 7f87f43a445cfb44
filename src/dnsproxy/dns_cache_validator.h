// Keeping the domain IP cache true: the validator re-resolves due domains every 30 s, and the
// rule warm-up resolves every domain rule once after a start, a configuration change or a
// cache flush. Re-resolutions are background requests, so client queries go first. Both run
// on threads of their own (never on I/O threads) and end soon after the proxy stops.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "core/live_config.h"
#include "dnsproxy/dns_domain_cache.h"
#include "dnsproxy/dns_domain_reconcile.h"
#include "dnsproxy/dns_events.h"
#include "dnsproxy/dns_exchange.h"
#include "dnsproxy/proxy_state.h"
#include "systemdns/dns_upstreams.h"

namespace vk {

inline constexpr std::chrono::seconds kDNSCacheValidatorTick{30};
inline constexpr std::chrono::milliseconds kDNSRiskyValidationPause{125};
inline constexpr std::size_t kDNSWarmupRuleLimit = 500;
inline constexpr std::size_t kDNSWarmupRiskyRuleLimit = 100;

struct DNSCacheValidatorOptions {
  std::chrono::nanoseconds tick = kDNSCacheValidatorTick;
  // Replaces the validation of one domain (tests).
  std::function<void(const std::string& domain)> validate;
  // The readiness proof of a matched background request; none when empty.
  std::function<DNSReadinessCheckFn(std::shared_ptr<const VeskConfig>)> readiness;
  std::function<void(const std::string& line)> log;  // the service log when empty
};

class DNSCacheValidator {
 public:
  DNSCacheValidator(DNSProxyRunState& state, DNSDomainCache& cache, DNSDomainReconciler& reconciler,
                    ActiveDNSProxyConfig& liveConfig, const SystemDNSUpstreams& upstreams, DNSForwarder* forwarder,
                    DNSProxyEventLog& events, const Clock& clock, DNSCacheValidatorOptions options = {});
  // Stops the validator and waits for every task.
  ~DNSCacheValidator();
  DNSCacheValidator(const DNSCacheValidator&) = delete;
  DNSCacheValidator& operator=(const DNSCacheValidator&) = delete;

  void validateDNSDomainCacheEntry(const std::string& domain);
  void startDNSDomainCacheValidator();
  void stopDNSDomainCacheValidator();
  void prewarmDNSDomainRules(const std::string& reason);

  bool validatorRunning() const;
  bool warmupRunning() const { return dnsWarmupRunning.load() != 0; }
  // Waits for the tasks that ended or are ending (tests, shutdown).
  void joinTasks();
  // Threads not joined yet: those running and at most the ones that ended since the last start.
  std::size_t taskThreads() const;

 private:
  struct StopSignal {
    std::mutex mu;
    std::condition_variable cv;
    bool closed = false;
    void close();
    // False once closed.
    bool waitFor(std::chrono::nanoseconds d);
  };

  void runValidator(std::shared_ptr<StopSignal> stop);
  void runWarmup(std::string reason);
  void validate(const std::string& domain);
  void spawn(std::function<void()> fn);
  void log(const std::string& line) const;
  // Serving with its routing: a kept or stopping proxy matches no name and changes no route.
  bool running() const { return state_.running() && !state_.routingStopped(); }

  DNSProxyRunState& state_;
  DNSDomainCache& cache_;
  DNSDomainReconciler& reconciler_;
  ActiveDNSProxyConfig& liveConfig_;
  const SystemDNSUpstreams& upstreams_;
  DNSForwarder* forwarder_;
  DNSProxyEventLog& events_;
  const Clock& clock_;
  DNSCacheValidatorOptions options_;

  std::shared_ptr<StopSignal> dnsCacheValidatorStop VK_GUARDED_BY(state_.dnsProxyStateMu);
  std::atomic<int> dnsWarmupRunning{0};
  std::atomic<int> dnsWarmupPending{0};

  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };
  mutable std::mutex tasksMu_;
  std::vector<Task> tasks_;
};

}  // namespace vk
