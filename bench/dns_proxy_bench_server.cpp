// The proxy as the service builds it (reader, handler, admission queue, forwarder, health, live
// events) on a loopback socket, for the forwarding benchmark. Names the rules do not match go
// to the remembered system server; matched names go to the match DNS server, which is the same
// upstream here. No host routes are touched and nothing is proven for matched names: the
// wiring's reconcile and readiness seams do nothing.
//
//   dns_proxy_bench_server --listen 127.0.0.1:PORT --upstream 127.0.0.1:PORT2 [--threads N]
//                          [--match-rule example.com]... [--rcvbuf-kb K] [--sndbuf-kb K]
//                          [--shared-context] [--reads R]
//
// The service's shape for N I/O threads (dnsProxyIOShape; the service runs two): on Linux one
// socket read on N single-threaded io_contexts, one lane each; on Windows one io_context that
// the N threads run, its one lane read by N reads at once. --shared-context takes the second
// shape on any system, and --reads sets the reads per lane, to compare the shapes.
//
// Serves until SIGINT or SIGTERM, then prints what the road did to stderr. Builds for Windows
// too (bench/dns_forwarding_wine.sh runs it under wine).
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/socket_base.hpp>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/config.h"
#include "dnsproxy/dns_proxy_graph.h"
#include "platform/net_guard.h"
#include "platform/process.h"

// GCC 12 pairs Asio's coroutine-frame allocator with the wrong deallocator when it inlines the
// frame's destruction and warns about a mismatch that is not there (as in dns_exchange.cpp).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

namespace asio = boost::asio;

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "dns_proxy_bench_server: %s\n"
               "usage: dns_proxy_bench_server --listen 127.0.0.1:PORT --upstream 127.0.0.1:PORT [--threads N]\n"
               "                              [--match-rule DOMAIN]... [--rcvbuf-kb K] [--sndbuf-kb K]\n"
               "                              [--shared-context] [--reads R]\n",
               why);
  std::exit(2);
}

bool parseNumber(std::string_view text, int& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};

HostPort parseLoopback(std::string_view value, const char* option) {
  const auto colon = value.rfind(':');
  int port = 0;
  if (colon == std::string_view::npos || !parseNumber(value.substr(colon + 1), port) || port < 1 || port > 65535) {
    std::fprintf(stderr, "dns_proxy_bench_server: %s wants 127.0.0.x:PORT\n", option);
    std::exit(2);
  }
  HostPort out{std::string(value.substr(0, colon)), static_cast<std::uint16_t>(port)};
  // The same guard every outbound exchange passes; refuse here too, before anything starts.
  if (vk::Status ok = vk::platform::checkOutboundDestination(out.host); !ok || out.host.rfind("127.", 0) != 0) {
    std::fprintf(stderr, "dns_proxy_bench_server: %s must be a 127.0.0.0/8 address, not %s\n", option,
                 out.host.c_str());
    std::exit(2);
  }
  return out;
}

// What the road logged: forwarding errors, counted by kind; the first few are shown.
struct LogTally {
  void add(const std::string& line) {
    if (line.starts_with("DNS Proxy config applied")) return;  // the set-up, no error
    const bool busy = line.find(vk::errDNSQueueBusy.text) != std::string::npos;
    (busy ? queueBusy : otherErrors).fetch_add(1);
    std::lock_guard guard(mu);
    if (shown < 5) {
      ++shown;
      std::fprintf(stderr, "log: %s\n", line.c_str());
    }
  }
  std::atomic<std::uint64_t> queueBusy{0}, otherErrors{0};
  std::mutex mu;
  int shown = 0;
};

// Set by SIGINT or SIGTERM; the main thread looks at it, as a handler may do nothing else.
std::atomic<bool> stopSignalled{false};
extern "C" void onStopSignal(int) { stopSignalled.store(true); }

}  // namespace

int main(int argc, char** argv) {
  HostPort listen, upstream;
  int threads = 2;
  int rcvbufKB = 0, sndbufKB = 0;
  int reads = 0;
  bool sharedContext = false;
  std::vector<std::string> matchRules;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--shared-context") {
      sharedContext = true;
      continue;
    }
    if (i + 1 >= argc) usage("missing value");
    const std::string_view value = argv[++i];
    if (arg == "--listen") {
      listen = parseLoopback(value, "--listen");
    } else if (arg == "--upstream") {
      upstream = parseLoopback(value, "--upstream");
    } else if (arg == "--threads") {
      if (!parseNumber(value, threads) || threads < 1 || threads > 64) usage("--threads wants 1..64");
    } else if (arg == "--match-rule") {
      matchRules.emplace_back(value);
    } else if (arg == "--rcvbuf-kb") {
      if (!parseNumber(value, rcvbufKB) || rcvbufKB < 0) usage("--rcvbuf-kb wants a size");
    } else if (arg == "--reads") {
      if (!parseNumber(value, reads) || reads < 1 || reads > 64) usage("--reads wants 1..64");
    } else if (arg == "--sndbuf-kb") {
      if (!parseNumber(value, sndbufKB) || sndbufKB < 0) usage("--sndbuf-kb wants a size");
    } else {
      usage("unknown option");
    }
  }
  if (listen.host.empty() || upstream.host.empty()) usage("--listen and --upstream are required");

  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);

  // The contexts as the service runs them; the first one's executor is the forwarder's own
  // (used by the blocking variant alone, which nothing here calls).
  vk::DNSProxyIOShape shape = vk::dnsProxyIOShape(threads);
  if (sharedContext) shape = {1, threads};
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<asio::any_io_executor> executors;
  for (std::size_t i = 0; i < shape.contexts; ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(shape.threadsPerContext));
    work.push_back(asio::make_work_guard(*contexts.back()));
    executors.push_back(contexts.back()->get_executor());
  }
  asio::io_context& io = *contexts.front();

  LogTally tally;
  std::atomic<int> stopping{0};
  auto runner = vk::platform::makeProcessRunner();
  vk::SystemDNSUpstreams upstreams;
  vk::DNSProxyGraph graph(vk::DNSProxyGraphDeps{
      .clock = vk::systemClock(),
      .io = io.get_executor(),
      .serviceStopping = stopping,
      .processRunner = *runner,
      .systemDNSUpstreams = upstreams,
      .log = [&tally](const std::string& line) { tally.add(line); },
      .forward = {.upstreamPort = upstream.port},
      .reconcile = [](std::string, std::vector<std::string>, std::uint32_t, std::shared_ptr<const vk::VeskConfig>)
          -> asio::awaitable<std::vector<std::string>> { co_return std::vector<std::string>{}; },
      .readiness = [](std::shared_ptr<const vk::VeskConfig>) { return vk::DNSReadinessCheckFn{}; },
  });

  vk::VeskConfig config = vk::defaultConfig();
  config.DNSProxyEnabled = true;
  config.Gateway = upstream.host;  // unused without readiness and routes; kept on loopback anyway
  config.MatchDNS = upstream.host;
  config.DomainSuffixes = matchRules;
  graph.activeDNSProxyConfig.applyServiceDNSProxyConfig("bench", config);
  upstreams.rememberSystemDNSUpstreams({upstream.host}, "bench");

  // Bound as the service binds it; the buffer sizes set after, on the one socket every lane reads.
  auto bound = vk::bindDNSProxySocket({asio::ip::make_address(listen.host), listen.port}, executors, shape,
                                      [&tally](const std::string& line) { tally.add(line); });
  if (!bound) {
    std::fprintf(stderr, "dns_proxy_bench_server: %s\n", bound.error().message().c_str());
    return 1;
  }
  std::shared_ptr<vk::DNSProxySocket> listener = *bound;
  asio::ip::udp::socket& socket = listener->lane(0).receiveSocket();
  boost::system::error_code ec;
  if (rcvbufKB > 0) socket.set_option(asio::socket_base::receive_buffer_size(rcvbufKB * 1024), ec);
  if (!ec && sndbufKB > 0) socket.set_option(asio::socket_base::send_buffer_size(sndbufKB * 1024), ec);
  if (ec) {
    std::fprintf(stderr, "dns_proxy_bench_server: buffer size: %s\n", ec.message().c_str());
    return 1;
  }
  asio::socket_base::receive_buffer_size rcv;
  asio::socket_base::send_buffer_size snd;
  socket.get_option(rcv);
  socket.get_option(snd);
  if (reads > 0) listener->setReadsPerLane(static_cast<std::size_t>(reads));
  std::promise<void> readerDone;
  graph.serveDNSProxySocket(listener, listen.host, {.done = [&readerDone] { readerDone.set_value(); }});

  std::vector<std::thread> pool;
  for (auto& context : contexts)
    for (int t = 0; t < shape.threadsPerContext; ++t) pool.emplace_back([&context] { context->run(); });
  std::printf(
      "dns proxy bench server listening on %s:%d upstream=%s:%d contexts=%zu threads=%zu lanes=%zu reads=%zu "
      "rules=%zu rcvbuf=%d sndbuf=%d\n",
      listen.host.c_str(), listen.port, upstream.host.c_str(), upstream.port, contexts.size(), pool.size(),
      listener->laneCount(), listener->readsPerLane(), matchRules.size(), rcv.value(), snd.value());
  std::fflush(stdout);

  while (!stopSignalled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  listener->stop();
  readerDone.get_future().wait_for(std::chrono::seconds(3));
  work.clear();
  // Forwardings still in flight end at their own deadlines; do not wait for them.
  for (auto& context : contexts) context->stop();
  for (auto& t : pool) t.join();

  std::fprintf(stderr, "dns proxy bench server stopped: queries=%llu queue_busy=%llu other_errors=%llu\n",
               static_cast<unsigned long long>(graph.dnsProxyEvents.dnsProxyQueryCount()),
               static_cast<unsigned long long>(tally.queueBusy.load()),
               static_cast<unsigned long long>(tally.otherErrors.load()));
  for (const vk::DNSUpstreamHealth& row :
       graph.dnsUpstreamHealth.snapshot({upstream.host}, std::chrono::system_clock::now())) {
    std::fprintf(stderr, "upstream %s: state=%s requests=%llu failures=%llu\n", row.Server.c_str(), row.State.c_str(),
                 static_cast<unsigned long long>(row.Requests), static_cast<unsigned long long>(row.Failures));
  }
  std::fflush(stderr);
  // Handlers cut off by stop() still sit in the io_context; destroying them would run their
  // cleanup against the queue and handler going with the graph. Nothing is left to save: leave
  // now.
  std::_Exit(0);
}
