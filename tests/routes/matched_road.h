// The road of a query through the proxy with the real route hooks: the reader on a loopback
// socket, the query handler, the forwarder, and the host routes, gateway probe and domain
// cache over the simulated machine's route.exe and ping.exe. For tests and benchmarks.
#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "dnsproxy/dns_domain_reconcile.h"
#include "dnsproxy/dns_health.h"
#include "dnsproxy/dns_matched_route_hooks.h"
#include "dnsproxy/dns_proxy_reader.h"
#include "dnsproxy/dns_queue.h"
#include "dnsproxy/gateway_safety.h"
#include "platform/process.h"

namespace vk::testing {

class MatchedRoad {
 public:
  // The match DNS server and the system servers answer on `upstreamPort`.
  MatchedRoad(const VeskConfig& config, std::vector<std::string> systemServers, std::uint16_t upstreamPort,
              int ioThreads = 2) {
    namespace asio = boost::asio;
    live.setEffects({.log = [](const std::string&) {}});
    live.applyServiceDNSProxyConfig("service_start", config);
    upstreams.rememberSystemDNSUpstreams(std::move(systemServers), "Ethernet");
    DNSForwardSettings settings;
    settings.upstreamPort = upstreamPort;
    forwarder = std::make_unique<DNSForwarder>(io.get_executor(), queue, health, state.riskyDriverMode, systemClock(),
                                               settings);
    DNSQueryHandlerHooks hooks;
    hooks.log = [](const std::string&) {};
    hooks.reconcile = makeDNSDomainReconciler(reconciler, workers);
    hooks.readiness = makeDNSMatchedReadiness(routes, &safety, stopping, workers);
    handler = std::make_unique<DNSQueryHandler>(live, upstreams, *forwarder, events, hooks);
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    endpoint = socket.local_endpoint();
    listener = std::make_shared<DNSProxySocket>(std::move(socket));
    {
      std::lock_guard g(state.dnsProxyStateMu);
      state.dnsProxyRuntime.conn = listener;
      state.dnsProxyRuntime.listenAddress = "127.0.0.1";
    }
    state.dnsProxyRunning = 1;
    asio::co_spawn(io, runDNSProxyReader(listener, *handler, state, {.log = [](const std::string&) {}}),
                   [this](std::exception_ptr) { readerDone = true; });
    for (int i = 0; i < ioThreads; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~MatchedRoad() {
    listener->stop();
    work.reset();
    for (int i = 0; i < 300 && !readerDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    io.stop();
    for (auto& t : threads) t.join();
  }

  std::unique_ptr<platform::ProcessRunner> runner = platform::makeProcessRunner();
  DNSProxyRunState state;
  std::atomic<int> stopping{0};
  ActiveDNSProxyConfig live;
  SystemDNSUpstreams upstreams;
  DNSProxyEventLog events;
  DNSDomainCache cache{state, systemClock()};
  std::atomic<int> pingsStarted{0};
  ServiceGatewaySafety safety{state,
                              stopping,
                              systemClock(),
                              [this](const std::string& gateway) {
                                ++pingsStarted;
                                return checkGatewayQuiet(*runner, gateway);
                              },
                              {.log = [](const std::string&) {}}};
  DNSProxyRoutes routes{state, cache, live, systemClock(),
                        DNSProxyRoutesHooks{.routeExe = routeExeRunner(*runner, kDNSRouteCommandTimeout),
                                            .gatewayAvailable =
                                                [this](const std::string& gateway, std::chrono::nanoseconds age) {
                                                  return safety.serviceGatewayAvailable(gateway, age);
                                                },
                                            .log = [](const std::string&) {}}};
  DNSDomainReconciler reconciler{cache, routes};
  DNSRouteWorkers workers;
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
      boost::asio::make_work_guard(io)};
  dnsPriorityQueue queue;
  dnsHealthTracker health;
  std::unique_ptr<DNSForwarder> forwarder;
  std::unique_ptr<DNSQueryHandler> handler;
  std::shared_ptr<DNSProxySocket> listener;
  boost::asio::ip::udp::endpoint endpoint;
  std::atomic<bool> readerDone{false};
  std::vector<std::thread> threads;
};

}  // namespace vk::testing
