#include "dnsproxy/dns_cache_validator.h"

#include <deque>

#include "base/format.h"
#include "core/service_log.h"
#include "dnsproxy/dns_match.h"
#include "dnsproxy/dns_message.h"
#include "dnsproxy/dns_own_query.h"
#include "dnsproxy/dns_queue.h"
#include "grammar/domain_rules.h"

namespace vk {

void DNSCacheValidator::StopSignal::close() {
  {
    std::lock_guard lock(mu);
    closed = true;
  }
  cv.notify_all();
}

bool DNSCacheValidator::StopSignal::waitFor(std::chrono::nanoseconds d) {
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, d, [this] { return closed; });
}

DNSCacheValidator::DNSCacheValidator(DNSProxyRunState& state, DNSDomainCache& cache, DNSDomainReconciler& reconciler,
                                     ActiveDNSProxyConfig& liveConfig, const SystemDNSUpstreams& upstreams,
                                     DNSForwarder* forwarder, DNSProxyEventLog& events, const Clock& clock,
                                     DNSCacheValidatorOptions options)
    : state_(state),
      cache_(cache),
      reconciler_(reconciler),
      liveConfig_(liveConfig),
      upstreams_(upstreams),
      forwarder_(forwarder),
      events_(events),
      clock_(clock),
      options_(std::move(options)) {}

DNSCacheValidator::~DNSCacheValidator() {
  stopDNSDomainCacheValidator();
  joinTasks();
}

void DNSCacheValidator::log(const std::string& line) const {
  if (options_.log) {
    options_.log(line);
  } else {
    writeServiceLogLine(line);
  }
}

void DNSCacheValidator::spawn(std::function<void()> fn) {
  std::vector<Task> finished;
  {
    std::lock_guard lock(tasksMu_);
    // Threads of tasks that ended are joined here, so runs do not pile up until shutdown.
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back({.done = done, .thread = std::thread([fn = std::move(fn), done] {
                                      fn();
                                      done->store(true);
                                    })});
  }
  for (Task& t : finished) t.thread.join();
}

std::size_t DNSCacheValidator::taskThreads() const {
  std::lock_guard lock(tasksMu_);
  return tasks_.size();
}

void DNSCacheValidator::joinTasks() {
  for (;;) {
    std::vector<Task> taken;
    {
      std::lock_guard lock(tasksMu_);
      taken.swap(tasks_);
    }
    if (taken.empty()) return;
    for (Task& t : taken) t.thread.join();
  }
}

void DNSCacheValidator::validate(const std::string& domain) {
  if (options_.validate) {
    options_.validate(domain);
  } else {
    validateDNSDomainCacheEntry(domain);
  }
}

void DNSCacheValidator::validateDNSDomainCacheEntry(const std::string& domain) {
  if (!running()) return;
  const LiveConfigSnapshot live = liveConfig_.currentServiceDNSProxyConfig();
  const DNSProxyMatch match = dnsProxyMatch(domain, *live.config);
  const std::vector<std::string> servers = dnsProxyUpstreamServers(true, *live.config, upstreams_);
  const std::string upstream = servers.empty() ? std::string() : servers.front();

  DNSProxyEvent event = dnsProxyEventFor("cache", domain, "A", match, upstream, live.revision);

  if (!match.matched) {
    // The rule is gone, so nothing is held for the domain's clients any more.
    const dnsDomainReconcileResult result =
        reconciler_.reconcileDNSDomainCache(domain, {}, 0, *live.config, DNSCacheHold::none);
    cache_.erase(normalizeDNSCacheDomain(domain));
    if (result.changed) {
      event.RouteResults = result.routeResults;
      events_.appendDNSProxyEvent(std::move(event));
    }
    return;
  }

  Result<DNSMessage> answer = fail("DNS-пересылка не подключена");
  auto query = buildDNSAQuery(domain, randomDNSQueryID());
  if (!query) {
    answer = fail(query.error());
  } else if (forwarder_) {
    DNSForwardRoute route;
    route.upstreamServers = [shared = std::make_shared<const std::vector<std::string>>(servers)] { return shared; };
    if (options_.readiness) route.readiness = options_.readiness(live.config);
    DNSForwardResult forwarded = forwarder_->forwardDNSRequestSync(*query, true, true, std::move(route));
    copyDNSExchangeTrace(event, forwarded.trace);
    answer = std::move(forwarded.answer);
  }
  if (!answer && answer.error().is(errDNSBackgroundDeferred)) {
    cache_.scheduleDNSDomainCacheRetry(normalizeDNSCacheDomain(domain), std::chrono::seconds(15));
    return;
  }
  if (answer) {
    const std::optional<DNSHeader> header = dnsReadHeader(*answer);
    if (!header || (header->rcode() != kDNSRCodeNoError && header->rcode() != kDNSRCodeNXDomain)) {
      answer = fail("DNS-сервер вернул временную ошибку, кэш сохранён");
    }
  }
  if (!answer) {
    cache_.scheduleDNSDomainCacheRetry(normalizeDNSCacheDomain(domain), std::chrono::seconds(60));
    event.Error = answer.error().message();
    events_.appendDNSProxyEvent(std::move(event));
    log(sformat("DNS domain cache validation failed: domain=%s dns=%s: %v", domain, upstream, answer.error()));
    return;
  }
  if (!running()) return;
  const DNSARecords records = dnsAnswerARecordsWithTTL(*answer);
  event.AnswerIPs = records.addresses;
  const dnsDomainReconcileResult result =
      reconciler_.reconcileDNSDomainCache(domain, records.addresses, records.minTTL, *live.config);
  if (!result.changed && event.Attempts <= 1) return;
  event.RouteResults = result.routeResults;
  events_.appendDNSProxyEvent(std::move(event));
  log(sformat("DNS domain cache changed: domain=%s added=%v removed=%v dns=%s", domain, result.added, result.removed,
              upstream));
}

bool DNSCacheValidator::validatorRunning() const {
  MutexLock lock(state_.dnsProxyStateMu);
  return dnsCacheValidatorStop != nullptr;
}

void DNSCacheValidator::startDNSDomainCacheValidator() {
  std::shared_ptr<StopSignal> stop;
  {
    MutexLock lock(state_.dnsProxyStateMu);
    if (dnsCacheValidatorStop) return;
    stop = dnsCacheValidatorStop = std::make_shared<StopSignal>();
  }
  spawn([this, stop] { runValidator(stop); });
}

void DNSCacheValidator::stopDNSDomainCacheValidator() {
  std::shared_ptr<StopSignal> stop;
  {
    MutexLock lock(state_.dnsProxyStateMu);
    stop = std::move(dnsCacheValidatorStop);
    dnsCacheValidatorStop.reset();
  }
  if (stop) stop->close();
}

void DNSCacheValidator::runValidator(std::shared_ptr<StopSignal> stop) {
  log("DNS domain cache validator started");
  while (stop->waitFor(options_.tick)) {
    const bool risky = state_.riskyDriverMode.load() != 0;
    for (const std::string& domain : cache_.dueDNSDomainCacheEntries(clock_.steadyNow(), risky ? 5 : 20)) {
      validate(domain);
      if (risky) clock_.sleepFor(kDNSRiskyValidationPause);
    }
    if (running()) reconciler_.retryStaleDNSProxyRoutes(*liveConfig_.currentServiceDNSProxyConfig().config);
  }
  log("DNS domain cache validator stopped");
  MutexLock lock(state_.dnsProxyStateMu);
  // A validator started after this one was stopped keeps its own signal.
  if (dnsCacheValidatorStop == stop) dnsCacheValidatorStop.reset();
}

void DNSCacheValidator::prewarmDNSDomainRules(const std::string& reason) {
  if (!running()) return;
  int idle = 0;
  if (!dnsWarmupRunning.compare_exchange_strong(idle, 1)) {
    dnsWarmupPending.store(1);
    return;
  }
  spawn([this, reason] { runWarmup(reason); });
}

namespace {

// The warm-up's queue: one slot per rule, so the coordinator never waits to put one in.
class RuleQueue {
 public:
  void put(std::string rule) {
    {
      std::lock_guard lock(mu_);
      rules_.push_back(std::move(rule));
    }
    cv_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  std::optional<std::string> take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return closed_ || !rules_.empty(); });
    if (rules_.empty()) return std::nullopt;
    std::string rule = std::move(rules_.front());
    rules_.pop_front();
    return rule;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> rules_;
  bool closed_ = false;
};

}  // namespace

void DNSCacheValidator::runWarmup(std::string reason) {
  const bool risky = state_.riskyDriverMode.load() != 0;
  const LiveConfigSnapshot live = liveConfig_.currentServiceDNSProxyConfig();
  std::vector<std::string> rules = normalizeDomainRuleList(live.config->DomainSuffixes);
  const std::size_t limit = risky ? kDNSWarmupRiskyRuleLimit : kDNSWarmupRuleLimit;
  if (rules.size() > limit) {
    log(sformat("DNS rule warm-up limited: total=%d limit=%d", rules.size(), limit));
    rules.resize(limit);
  }
  if (!rules.empty() && running()) {
    log(sformat("DNS rule warm-up started: reason=%s rules=%d", reason, rules.size()));
    RuleQueue queue;
    const std::size_t workerCount = std::min<std::size_t>(risky ? 1 : 4, rules.size());
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < workerCount; ++i) {
      workers.emplace_back([this, &queue, risky] {
        while (auto rule = queue.take()) {
          if (!running()) return;
          validate(*rule);
          if (risky) clock_.sleepFor(kDNSRiskyValidationPause);
        }
      });
    }
    for (const std::string& rule : rules) {
      if (!running()) break;
      queue.put(rule);
    }
    queue.close();
    for (std::thread& w : workers) w.join();
    log(sformat("DNS rule warm-up completed: reason=%s", reason));
  }
  dnsWarmupRunning.store(0);
  if (dnsWarmupPending.exchange(0) != 0 && running()) prewarmDNSDomainRules("pending_config_update");
}

}  // namespace vk
