// Load on the service API: C loopback clients at once, each sending N requests, against a
// server on a free port over fresh state (ProgramData in a temporary folder). Prints latency
// percentiles and throughput for GET /status (one configuration file read per request) beside
// GET /ping (no work at all, the server's own floor), over keep-alive and over a fresh
// connection per request. With --rules R the configuration holds R rules (680000 is a very
// large one, about 16 MB); the first GET /status, which decodes it, is timed on its own.
// With --flood F, F clients then send request after request on more connections than the
// server keeps while 150 probes of the window's status poll run beside them: how many of
// them fail (the figure that matters is 0) and how long they take, with the machine's load;
// then F clients that open a connection per request to GET /dns-proxy/status and ask for it to
// be closed, with 70 rounds of the status poll beside them, one every 0.2 s: how many
// connections, theirs and the poll's, were closed without a status line (the figure that
// matters is 0).
//
//   service_api_bench [--clients C] [--requests N] [--rules R] [--flood F]
#include <algorithm>
#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/config_files.h"
#include "core/live_config.h"
#include "dnsproxy/dns_events.h"
#include "dnsproxy/dns_health.h"
#include "dnsproxy/proxy_state.h"
#include "platform/environment.h"
#include "service/api_server.h"
#include "support/api_flood.h"
#include "support/fake_api_ports.h"
#include "systemdns/dns_upstreams.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Options {
  int clients = 50;
  int requests = 2000;
  int rules = 0;
  int flood = 0;
};

int intArg(std::string_view text, int fallback) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value > 0 ? value : fallback;
}

// One request and its whole reply (status line, headers, Content-Length body) on the socket;
// false on any failure or a status other than 200.
bool exchange(tcp::socket& socket, const std::string& request, std::string& buffer) {
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(request), ec);
  if (ec) return false;
  buffer.clear();
  std::array<char, 8192> chunk{};
  for (;;) {
    const std::size_t end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      const std::size_t at = buffer.find("Content-Length: ");
      if (at == std::string::npos || at > end) return false;
      const std::size_t length = std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
      if (buffer.size() >= end + 4 + length) return buffer.starts_with("HTTP/1.1 200");
    }
    const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
    if (ec) return false;
    buffer.append(chunk.data(), n);
  }
}

struct RunResult {
  std::vector<double> latenciesUs;
  double seconds = 0;
  int failures = 0;
};

RunResult run(std::uint16_t port, const Options& o, const std::string& path, bool keepAlive) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                              (keepAlive ? "" : "Connection: close\r\n") + "\r\n";
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  std::mutex mu;
  RunResult result;
  std::vector<std::thread> threads;
  const auto started = Clock::now();
  for (int c = 0; c < o.clients; ++c) {
    threads.emplace_back([&] {
      asio::io_context io;
      std::vector<double> mine;
      mine.reserve(static_cast<std::size_t>(o.requests));
      int failed = 0;
      std::string buffer;
      std::optional<tcp::socket> socket;
      for (int i = 0; i < o.requests; ++i) {
        const auto t0 = Clock::now();
        if (!socket) {
          socket.emplace(io);
          boost::system::error_code ec;
          socket->connect(endpoint, ec);
          socket->set_option(tcp::no_delay(true), ec);
        }
        const bool ok = exchange(*socket, request, buffer);
        if (!ok || !keepAlive) socket.reset();
        if (!ok) {
          ++failed;
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      std::lock_guard lock(mu);
      result.latenciesUs.insert(result.latenciesUs.end(), mine.begin(), mine.end());
      result.failures += failed;
    });
  }
  for (auto& t : threads) t.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return result;
}

double percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[index];
}

void report(const char* label, RunResult r) {
  std::sort(r.latenciesUs.begin(), r.latenciesUs.end());
  const double rate = static_cast<double>(r.latenciesUs.size()) / r.seconds;
  std::printf("%-28s p50 %8.1f us  p99 %8.1f us  %9.0f req/s  (%zu ok, %d failed)\n", label,
              percentile(r.latenciesUs, 0.50), percentile(r.latenciesUs, 0.99), rate, r.latenciesUs.size(), r.failures);
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five;
  file >> one >> five;
  return one + " " + five;
}

// The window's status poll (GET /status and /ping in turn, a connection each, 5 s to answer)
// beside `clients` clients pressing on kept connections.
void floodReport(std::uint16_t port, int clients) {
  constexpr int kProbes = 150;
  vk::testing::APIFlood flood(port, clients, {"/ping", "/status"}, vk::testing::APIFlood::Connections::kept);
  while (flood.replies() < 1000 || flood.cutOff() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string loadBefore = loadAverage();
  const std::uint64_t cutBefore = flood.cutOff(), repliesBefore = flood.replies();
  const auto t0 = Clock::now();
  const std::vector<std::string> failed = vk::testing::probeStatusPoll(port, kProbes, std::chrono::seconds(5));
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("status poll beside %d flooding clients: %zu of %d probes failed, %.1f ms each on average\n", clients,
              failed.size(), kProbes, 1000 * seconds / kProbes);
  std::printf(
      "  the flood meanwhile: %.0f replies/s, %.0f connections cut off/s; load average %s (before), %s (after)\n",
      static_cast<double>(flood.replies() - repliesBefore) / seconds,
      static_cast<double>(flood.cutOff() - cutBefore) / seconds, loadBefore.c_str(), loadAverage().c_str());
  for (std::size_t i = 0; i < failed.size() && i < 5; ++i) std::printf("  failed: %s\n", failed[i].c_str());
}

void closingFloodReport(std::uint16_t port, int clients) {
  constexpr int kRounds = 70;
  vk::testing::APIFlood flood(port, clients, {"/dns-proxy/status"}, vk::testing::APIFlood::Connections::closedByServer);
  while (flood.replies() < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::uint64_t repliesBefore = flood.replies(), unansweredBefore = flood.closedUnanswered();
  const auto t0 = Clock::now();
  const std::vector<std::string> failed =
      vk::testing::probesWithoutAStatusLine(port, kRounds, std::chrono::milliseconds(200), std::chrono::seconds(5));
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("status poll beside %d clients closing each connection: %zu of %d probes without a status line\n",
              clients, failed.size(), 2 * kRounds);
  std::printf("  the flood meanwhile: %.0f replies/s, %ju of its connections closed without a status line\n",
              static_cast<double>(flood.replies() - repliesBefore) / seconds,
              static_cast<std::uintmax_t>(flood.closedUnanswered() - unansweredBefore));
  for (std::size_t i = 0; i < failed.size() && i < 5; ++i) std::printf("  failed: %s\n", failed[i].c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view key = argv[i];
    if (key == "--clients") o.clients = intArg(argv[i + 1], o.clients);
    if (key == "--requests") o.requests = intArg(argv[i + 1], o.requests);
    if (key == "--rules") o.rules = intArg(argv[i + 1], o.rules);
    if (key == "--flood") o.flood = intArg(argv[i + 1], o.flood);
  }

  // Never the machine's own ProgramData: the status handler reads the configuration there.
  const std::filesystem::path dir =
      std::filesystem::path(vk::platform::tempDir()) / ("vk-api-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  (void)vk::platform::setEnv("ProgramData", dir.string());
  if (o.rules > 0) {
    vk::VeskConfig config = vk::defaultConfig();
    config.Gateway = "10.0.0.1";
    config.DomainSuffixes.clear();
    for (int i = 0; i < o.rules; ++i) config.DomainSuffixes.push_back("h" + std::to_string(i) + ".example");
    if (vk::Status saved = vk::saveServiceConfig(config); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().message().c_str());
      return 1;
    }
    std::error_code sizeError;
    std::printf("configuration: %d rules, %ju bytes\n", o.rules,
                static_cast<std::uintmax_t>(std::filesystem::file_size(vk::serviceConfigPath(), sizeError)));
  }

  vk::ActiveDNSProxyConfig live;
  live.setEffects({.log = [](const std::string&) {}});
  vk::DNSProxyEventLog events;
  vk::DNSProxyRunState runState;
  vk::dnsHealthTracker health;
  vk::SystemDNSUpstreams upstreams;
  vk::testing::FakeAPIPorts ports;
  vk::ServiceAPIContext ctx = ports.context(live, events, runState, health, upstreams, vk::systemClock());
  auto server = vk::startServiceAPIServer(ctx);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message().c_str());
    return 1;
  }
  const std::uint16_t port = (*server)->port();
  std::printf("%d clients x %d requests each, server on 127.0.0.1:%u\n", o.clients, o.requests, port);

  report("GET /status first", run(port, {.clients = 1, .requests = 1}, "/status", true));
  {
    // What a caller pays that takes its own copy of the record (the gateway check every 2 s).
    constexpr int kCopies = 10;
    const auto t0 = Clock::now();
    std::size_t rules = 0;
    for (int i = 0; i < kCopies; ++i) rules += vk::loadServiceConfig().DomainSuffixes.size();
    std::printf("%-28s %8.1f ms each (%zu rules)\n", "configuration copy",
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kCopies, rules / kCopies);
  }
  run(port, {.clients = o.clients, .requests = 50}, "/status", true);  // warm-up
  report("GET /status keep-alive", run(port, o, "/status", true));
  report("GET /ping   keep-alive", run(port, o, "/ping", true));
  const Options fresh{.clients = o.clients, .requests = std::max(1, o.requests / 4)};
  report("GET /status new connection", run(port, fresh, "/status", false));
  report("GET /ping   new connection", run(port, fresh, "/ping", false));
  if (o.flood > 0) floodReport(port, o.flood);
  if (o.flood > 0) closingFloodReport(port, o.flood);

  (void)vk::shutdownServiceAPIServer(server->get());
  server->reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
