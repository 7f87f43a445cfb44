// Fakes of the ports the proxy's start reaches its socket, its host-route work and its run's
// background work through. Each names its calls to the note it is given and answers from its
// fields.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dnsproxy/proxy_control_port.h"
#include "dnsproxy/proxy_run_port.h"
#include "dnsproxy/proxy_socket_port.h"
#include "dnsproxy/route_work_port.h"

namespace vk::testing {

using WorkNoteFn = std::function<void(const std::string& call)>;

// A socket that counts itself open until closed.
struct FakeListener final : DNSProxyListener {
  FakeListener(std::string a, std::atomic<int>& open) : address(std::move(a)), open_(open) { ++open_; }
  void stop() override { stopped = true; }
  void close() override {
    if (!closed.exchange(true)) --open_;
  }
  std::string address;
  std::atomic<bool> stopped{false};
  std::atomic<bool> closed{false};
  std::atomic<int>& open_;
};

// Notes "owners <address>", "bind <address>" and "reader".
class FakeProxySocket final : public ProxySocketPort {
 public:
  explicit FakeProxySocket(WorkNoteFn note = {}) : note_(std::move(note)) {}

  std::map<std::string, std::vector<DNSPortBinding>> owners;  // per address; none: free
  std::map<std::string, std::string> bindErrors;              // per address; none: bound
  std::vector<std::shared_ptr<FakeListener>> bound;           // every socket bound, in order
  std::atomic<int> open{0};                                   // of them, the ones not closed

  std::vector<DNSPortBinding> portConflicts(const std::string& address) override {
    note("owners " + address);
    std::lock_guard lock(mu_);
    return owners[address];
  }
  Result<std::shared_ptr<DNSProxyListener>> bind(const std::string& address) override {
    note("bind " + address);
    std::lock_guard lock(mu_);
    if (bindErrors.count(address)) return fail(bindErrors[address]);
    auto listener = std::make_shared<FakeListener>(address, open);
    bound.push_back(listener);
    return std::shared_ptr<DNSProxyListener>(listener);
  }
  void startReader(const std::shared_ptr<DNSProxyListener>&) override { note("reader"); }

 private:
  void note(const std::string& call) {
    if (note_) note_(call);
  }
  WorkNoteFn note_;
  std::mutex mu_;
};

// Notes "halt routes", "resume routes" and "route" (the match server and the gateway's state it
// was asked with in matchDNS and gatewayAvailable).
class FakeRouteWork final : public RouteWorkPort {
 public:
  explicit FakeRouteWork(WorkNoteFn note = {}) : note_(std::move(note)) {}

  DNSRouteOutcome outcome{.result = DNSRouteResult::already, .error = std::nullopt};
  Status readiness;
  std::string matchDNS;
  bool gatewayAvailable = false;

  void halt() override { note("halt routes"); }
  void resume() override { note("resume routes"); }
  DNSRouteOutcome ensureMatchUpstreamRoute(bool available, const VeskConfig& config) override {
    note("route");
    matchDNS = config.MatchDNS;
    gatewayAvailable = available;
    return outcome;
  }
  Status readinessError(const DNSRouteOutcome&, const VeskConfig&) override { return readiness; }

 private:
  void note(const std::string& call) {
    if (note_) note_(call);
  }
  WorkNoteFn note_;
};

// Notes "apply", "validator", "stop validator" and "prewarm <reason>"; installs the
// configuration as it is given.
class FakeProxyRun final : public ProxyRunPort {
 public:
  explicit FakeProxyRun(WorkNoteFn note = {}) : note_(std::move(note)) {}

  VeskConfig applyConfig(const VeskConfig& config) override {
    note("apply");
    return config;
  }
  void startValidator() override { note("validator"); }
  void stopValidator() override { note("stop validator"); }
  void prewarm(const std::string& reason) override { note("prewarm " + reason); }

 private:
  void note(const std::string& call) {
    if (note_) note_(call);
  }
  WorkNoteFn note_;
};

}  // namespace vk::testing

namespace vk::testing {

// A proxy of fixed answers behind the control port: "start", "queue start" and "stop" are named to
// the note it is given. A start leaves it running when it succeeds; a queued one only answers
// whether it was taken; a stop that keeps it fails and leaves it running, else it ends the run.
class FakeProxyControl final : public ProxyControlPort {
 public:
  explicit FakeProxyControl(WorkNoteFn note = {}) : note_(std::move(note)) {}

  bool isRunning = false, claimed = false, startOK = true, accepts = true;
  DNSProxyStopResult stopped;  // what a stop that does not keep it gives
  VeskConfig queuedWith;       // the last queued start's configuration
  // The stop's restore fails while Windows lists the proxy: it answers on, kept.
  bool kept = false, keptOnStop = false;
  bool keepsAnswering = false;  // a proxy for a Windows DNS left on its address answers there
  std::string error;            // the last error
  std::string local = "127.0.0.1";

  bool start(const VeskConfig&) override {
    note("start");
    isRunning = startOK;
    return startOK;
  }
  bool queueStart(const VeskConfig& config) override {
    queuedWith = config;
    note("queue start");
    return accepts;
  }
  DNSProxyStopResult stop() override {
    note("stop");
    if (keptOnStop) return {.dnsRestored = false, .kept = true};
    isRunning = false;
    return stopped;
  }
  bool running() override { return isRunning; }
  bool startClaimed() override { return claimed; }
  bool keptServing() override { return kept; }
  bool keepAnsweringOn(const std::string&) override { return keepsAnswering; }
  std::string localAddress() override { return local; }
  std::string lastError() override { return error; }

 private:
  void note(const std::string& call) {
    if (note_) note_(call);
  }
  WorkNoteFn note_;
};

}  // namespace vk::testing
