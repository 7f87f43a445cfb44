// The proxy as the service builds it (reader, handler, admission queue, forwarder, health, live
// events) on a loopback socket, for the forwarding benchmark. Names the rules do not match go
// to the remembered system server; matched names go to the match DNS server, which is the same
// upstream here. No host routes are touched and nothing is proven for matched names: the
// wiring's reconcile and readiness seams do nothing.
//
//   dns_proxy_bench_server --listen 127.0.0.1:PORT --upstream 127.0.0.1:PORT2 [--threads N]
//                          [--match-rule example.com]... [--rcvbuf-kb K] [--sndbuf-kb K]
//
// The service's shape: one socket read on N single-threaded io_contexts, one lane each (the
// service runs two).
//
// Serves until SIGINT or SIGTERM, then prints what the road did to stderr.
#include <pthread.h>
#include <sys/socket.h>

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
               "                              [--match-rule DOMAIN]... [--rcvbuf-kb K] [--sndbuf-kb K]\n",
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

}  // namespace

int main(int argc, char** argv) {
  HostPort listen, upstream;
  int threads = 2;
  int rcvbufKB = 0, sndbufKB = 0;
  std::vector<std::string> matchRules;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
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
    } else if (arg == "--sndbuf-kb") {
      if (!parseNumber(value, sndbufKB) || sndbufKB < 0) usage("--sndbuf-kb wants a size");
    } else {
      usage("unknown option");
    }
  }
  if (listen.host.empty() || upstream.host.empty()) usage("--listen and --upstream are required");

  // Block the stop signals before the I/O threads start, so only sigwait below sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // One io_context per thread, as the service runs them; the first one's executor is the
  // forwarder's own (used by the blocking variant alone, which nothing here calls).
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  for (int i = 0; i < threads; ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(1));
    work.push_back(asio::make_work_guard(*contexts.back()));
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

  asio::ip::udp::socket socket(io);
  boost::system::error_code ec;
  socket.open(asio::ip::udp::v4(), ec);
  if (!ec && rcvbufKB > 0) socket.set_option(asio::socket_base::receive_buffer_size(rcvbufKB * 1024), ec);
  if (!ec && sndbufKB > 0) socket.set_option(asio::socket_base::send_buffer_size(sndbufKB * 1024), ec);
  if (!ec) socket.bind({asio::ip::make_address(listen.host), listen.port}, ec);
  if (ec) {
    std::fprintf(stderr, "dns_proxy_bench_server: bind %s:%d: %s\n", listen.host.c_str(), listen.port,
                 ec.message().c_str());
    return 1;
  }
  asio::socket_base::receive_buffer_size rcv;
  asio::socket_base::send_buffer_size snd;
  socket.get_option(rcv);
  socket.get_option(snd);
  auto listener = std::make_shared<vk::DNSProxySocket>(std::move(socket));
  for (std::size_t i = 1; i < contexts.size(); ++i) {
    if (vk::Status added = listener->addLane(contexts[i]->get_executor()); !added) {
      std::fprintf(stderr, "dns_proxy_bench_server: %s\n", added.error().message().c_str());
      return 1;
    }
  }
  std::promise<void> readerDone;
  graph.serveDNSProxySocket(listener, listen.host, {.done = [&readerDone] { readerDone.set_value(); }});

  std::vector<std::thread> pool;
  for (auto& context : contexts) pool.emplace_back([&context] { context->run(); });
  std::printf("dns proxy bench server listening on %s:%d upstream=%s:%d lanes=%zu rules=%zu rcvbuf=%d sndbuf=%d\n",
              listen.host.c_str(), listen.port, upstream.host.c_str(), upstream.port, listener->laneCount(),
              matchRules.size(), rcv.value(), snd.value());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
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
