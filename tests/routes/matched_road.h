// The road of a query through the proxy with the real route hooks: the proxy as the service
// builds it, its socket on loopback read on single-threaded I/O contexts, one lane each, and
// the host routes, gateway probe and domain cache over the simulated machine's route.exe and
// ping.exe. For tests and benchmarks.
#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "dnsproxy/dns_proxy_graph.h"
#include "platform/process.h"

namespace vk::testing {

class MatchedRoad {
 public:
  // The match DNS server and the system servers answer on `upstreamPort`.
  MatchedRoad(const VeskConfig& config, std::vector<std::string> systemServers, std::uint16_t upstreamPort,
              int ioThreads = 2)
      : contexts(makeContexts(ioThreads)),
        graph(DNSProxyGraphDeps{.clock = systemClock(),
                                .io = contexts.front()->get_executor(),
                                .serviceStopping = stopping,
                                .processRunner = *runner,
                                .systemDNSUpstreams = upstreams,
                                .log = [](const std::string&) {},
                                .forward = {.upstreamPort = upstreamPort}}) {
    namespace asio = boost::asio;
    graph.activeDNSProxyConfig.applyServiceDNSProxyConfig("service_start", config);
    upstreams.rememberSystemDNSUpstreams(std::move(systemServers), "Ethernet");
    asio::ip::udp::socket socket(*contexts.front(), asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    endpoint = socket.local_endpoint();
    listener = std::make_shared<DNSProxySocket>(std::move(socket));
    for (std::size_t i = 1; i < contexts.size(); ++i) {
      if (Status added = listener->addLane(contexts[i]->get_executor()); !added) {
        throw std::runtime_error(added.error().message());
      }
    }
    graph.serveDNSProxySocket(listener, "127.0.0.1", {.done = [this] { readerDone = true; }});
    for (auto& context : contexts) {
      work.push_back(asio::make_work_guard(*context));
      threads.emplace_back([&io = *context] { io.run(); });
    }
  }
  ~MatchedRoad() {
    listener->stop();
    for (int i = 0; i < 1000 && !readerDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    graph.stopBackgroundWork();
    work.clear();
    for (auto& context : contexts) context->stop();
    for (auto& t : threads) t.join();
  }

  // The machine's programs, counting the gateway probes started and timing the route.exe ADD
  // runs (what a new route cannot go below).
  class CountingRunner final : public platform::ProcessRunner {
   public:
    explicit CountingRunner(std::atomic<int>& pings) : pings_(pings) {}
    platform::ProcessOutcome run(const platform::ProcessRequest& request) override {
      if (request.program == "ping.exe") ++pings_;
      const bool add = request.program == "route.exe" && !request.args.empty() && request.args.front() == "ADD";
      const auto start = std::chrono::steady_clock::now();
      platform::ProcessOutcome outcome = inner_->run(request);
      if (add) {
        std::lock_guard lock(mu_);
        addRuns_.push_back(std::chrono::steady_clock::now() - start);
      }
      return outcome;
    }
    // The durations of the route.exe ADD runs so far, and forgets them.
    std::vector<std::chrono::nanoseconds> takeAddRuns() {
      std::lock_guard lock(mu_);
      return std::exchange(addRuns_, {});
    }

   private:
    std::atomic<int>& pings_;
    std::unique_ptr<platform::ProcessRunner> inner_ = platform::makeProcessRunner();
    std::mutex mu_;
    std::vector<std::chrono::nanoseconds> addRuns_;
  };

  std::atomic<int> pingsStarted{0};
  std::unique_ptr<CountingRunner> runner = std::make_unique<CountingRunner>(pingsStarted);
  std::atomic<int> stopping{0};
  SystemDNSUpstreams upstreams;
  // One thread each, as the service runs them.
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  DNSProxyGraph graph;
  std::shared_ptr<DNSProxySocket> listener;
  boost::asio::ip::udp::endpoint endpoint;
  std::atomic<bool> readerDone{false};
  std::vector<std::thread> threads;

 private:
  static std::vector<std::unique_ptr<boost::asio::io_context>> makeContexts(int count) {
    std::vector<std::unique_ptr<boost::asio::io_context>> out;
    for (int i = 0; i < (count < 1 ? 1 : count); ++i) out.push_back(std::make_unique<boost::asio::io_context>(1));
    return out;
  }
};

}  // namespace vk::testing
