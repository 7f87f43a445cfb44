// Matched queries through the proxy's road with its real host-route hooks, over a simulated
// machine (route.exe, ping.exe and the route choice answered by winsim; nothing leaves
// loopback): queries whose routes already stand, queries that each need a new route (one
// client, then all of them), and, as the baselines, unmatched queries on the same road and
// route.exe ADD runs alone through the same runner.
//
//   VARDELKIN_WINSIM=<empty folder> dns_matched_routes_bench [--seconds S] [--clients C] [--new-routes N]
//                                                            [--rounds R]
//
// The unmatched and the matched queries whose routes stand take turns, R rounds of S/R seconds
// each, so that both meet the same load of the machine: the ratio is the median of the rounds'.
// As in the service, the gateway check pings the gateway every 2 s (with no reuse of a remembered
// probe) through every phase: without it the matched queries' remembered probe runs out after
// 10 s, and the queries of that moment wait for a ping of their own (about a second).
//
// Prints one line per phase: queries per second, median and 99th percentile latency; then the
// comparisons that matter: matched over unmatched, and a new route's answer over the route.exe
// runs it needs (the 1-client phase's, and with several clients also that phase's own, since
// the stand-in's runs grow with the table).
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dnsproxy/dns_routes.h"
#include "platform/routing.h"
#include "routes/matched_road.h"
#include "routes/vpn_network.h"
#include "support/fake_upstream.h"
#include "winsim/state.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using vk::testing::FakeDNSAction;
using vk::testing::FakeUpstream;
using Clock = std::chrono::steady_clock;

struct Phase {
  std::string name;
  std::size_t answered = 0;
  std::size_t lost = 0;
  double seconds = 0;
  std::vector<double> latenciesUS;
};

// Closed loop: each client sends one query and waits for its answer (3 s at most) before the
// next, until the deadline or until `total` queries were sent by all clients together.
Phase runPhase(const std::string& name, const asio::ip::udp::endpoint& proxy, int clients,
               std::chrono::nanoseconds duration, std::size_t total, const std::string& namePrefix,
               const std::string& domain = ".example.com") {
  std::atomic<std::size_t> sent{0};
  std::vector<Phase> perClient(static_cast<std::size_t>(clients));
  const auto start = Clock::now();
  const auto deadline = start + duration;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      Phase& mine = perClient[static_cast<std::size_t>(c)];
      asio::io_context io;
      asio::ip::udp::socket socket(io, {asio::ip::make_address("127.0.0.1"), 0});
      std::vector<std::uint8_t> reply(4096);
      for (;;) {
        const std::size_t n = sent.fetch_add(1);
        if ((total > 0 && n >= total) || (total == 0 && Clock::now() >= deadline)) break;
        const auto query =
            FakeUpstream::buildQuery(static_cast<std::uint16_t>(n), namePrefix + std::to_string(n) + domain);
        const auto t0 = Clock::now();
        socket.send_to(asio::buffer(query), proxy);
        bool got = false;
        socket.async_receive(asio::buffer(reply), [&](boost::system::error_code ec, std::size_t) { got = !ec; });
        io.restart();
        io.run_for(3s);
        if (!got) {
          socket.cancel();
          io.restart();
          io.run();
          ++mine.lost;
          continue;
        }
        ++mine.answered;
        mine.latenciesUS.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  Phase all{.name = name};
  all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (Phase& p : perClient) {
    all.answered += p.answered;
    all.lost += p.lost;
    all.latenciesUS.insert(all.latenciesUS.end(), p.latenciesUS.begin(), p.latenciesUS.end());
  }
  return all;
}

// The rounds of one kind as one phase.
void add(Phase& into, Phase round) {
  into.answered += round.answered;
  into.lost += round.lost;
  into.seconds += round.seconds;
  into.latenciesUS.insert(into.latenciesUS.end(), round.latenciesUS.begin(), round.latenciesUS.end());
}

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(q * double(values.size())))];
}

double rate(const Phase& p) { return p.seconds > 0 ? double(p.answered) / p.seconds : 0.0; }

const Phase& print(const Phase& p) {
  std::printf("%-40s %8zu answered %4zu lost %10.0f q/s   median %8.0f us   p99 %8.0f us\n", p.name.c_str(), p.answered,
              p.lost, rate(p), percentile(p.latenciesUS, 0.5), percentile(p.latenciesUS, 0.99));
  return p;
}

// The route.exe ADD runs since the last call, as a phase beside the queries that waited for them.
Phase routeRuns(vk::testing::MatchedRoad& road, const Phase& queries) {
  Phase runs{.name = "  its route.exe ADD runs"};
  for (std::chrono::nanoseconds run : road.runner->takeAddRuns()) {
    ++runs.answered;
    runs.latenciesUS.push_back(std::chrono::duration<double, std::micro>(run).count());
  }
  runs.seconds = queries.seconds;
  return runs;
}

int number(const char* text) {
  int v = 0;
  const char* end = text + std::strlen(text);
  if (std::from_chars(text, end, v).ptr != end || v <= 0) {
    std::fprintf(stderr, "dns_matched_routes_bench: bad number %s\n", text);
    std::exit(2);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5, clients = 4, newRoutes = 300, rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--seconds") {
      seconds = number(argv[i + 1]);
    } else if (flag == "--clients") {
      clients = number(argv[i + 1]);
    } else if (flag == "--new-routes") {
      newRoutes = number(argv[i + 1]);
    } else if (flag == "--rounds") {
      rounds = number(argv[i + 1]);
    } else {
      std::fprintf(stderr, "dns_matched_routes_bench: unknown flag %s\n", argv[i]);
      return 2;
    }
  }
  auto machine = vk::winsim::Machine::openFromEnv();
  if (!machine) {
    std::fprintf(stderr, "dns_matched_routes_bench: %s\n", machine.error().message().c_str());
    return 1;
  }
  if (auto st = vk::testing::writeVPNNetwork(*machine); !st) {
    std::fprintf(stderr, "dns_matched_routes_bench: %s\n", st.error().message().c_str());
    return 1;
  }
  auto upstream = FakeUpstream::start({.address = "127.0.0.2"});
  if (!upstream) {
    std::fprintf(stderr, "dns_matched_routes_bench: %s\n", upstream.error().message().c_str());
    return 1;
  }
  (*upstream)->setDefault(FakeDNSAction::answer({{"203.0.113.10", 300}}));
  // The unmatched names' server on the same port beside it: the match DNS server is never that
  // server.
  auto system = FakeUpstream::start({.address = "127.0.0.3", .port = (*upstream)->port()});
  if (!system) {
    std::fprintf(stderr, "dns_matched_routes_bench: %s\n", system.error().message().c_str());
    return 1;
  }
  (*system)->setDefault(FakeDNSAction::answer({{"203.0.113.10", 300}}));
  vk::VeskConfig config = vk::defaultConfig();
  config.Gateway = vk::testing::kVPNGateway;
  config.MatchDNS = "127.0.0.2";
  config.DomainSuffixes = {"example.com"};
  vk::testing::MatchedRoad road(config, {"127.0.0.3"}, (*upstream)->port());

  // The rules match "*.example.com"; the unmatched names are under another domain, so both
  // kinds run under one configuration.
  const auto roundLength = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::seconds(seconds)) / rounds;
  // The first matched query adds the match DNS route and 203.0.113.10; later ones find both.
  (void)runPhase("warm-up", road.endpoint, 1, 10s, 1, "w");
  // The service's background gateway check: a fresh ping every 2 s, one at a time.
  std::atomic<bool> phasesOver{false};
  std::atomic<int> gatewayChecks{0};
  std::thread gatewayCheck([&] {
    while (!phasesOver) {
      (void)road.graph.serviceGatewaySafety.serviceGatewayAvailable(config.Gateway, 0s);
      ++gatewayChecks;
      for (int i = 0; i < 20 && !phasesOver; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  Phase unmatched{.name = "unmatched (same road)"};
  Phase existing{.name = "matched, routes already exist"};
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    const std::string round = std::to_string(r);
    Phase u = runPhase("", road.endpoint, clients, roundLength, 0, "u" + round + "-", ".example.net");
    Phase e = runPhase("", road.endpoint, clients, roundLength, 0, "e" + round + "-");
    if (rate(u) > 0) ratios.push_back(rate(e) / rate(u));
    std::printf(
        "  round %d: unmatched %7.0f q/s median %5.0f us, matched %7.0f q/s median %5.0f us, longest %7.0f us\n", r,
        rate(u), percentile(u.latenciesUS, 0.5), rate(e), percentile(e.latenciesUS, 0.5),
        percentile(e.latenciesUS, 1.0));
    add(unmatched, std::move(u));
    add(existing, std::move(e));
  }
  print(unmatched);
  print(existing);
  std::printf("gateway checks (a ping each) during the rounds: %d\n", gatewayChecks.load());
  // What the system's route choice costs here (the stand-in's table, read on this thread): a
  // matched query whose routes stand asks it four times, the gateway and the match DNS server
  // before its attempt, the gateway and the answer's address after it, each pair from one
  // reading of the table.
  {
    constexpr int kLookups = 20000;
    auto start = Clock::now();
    for (int i = 0; i < kLookups; ++i) (void)vk::nativeDNSSelectedRoute(i % 2 == 0 ? config.Gateway : "203.0.113.10");
    std::printf("route look-up: %.2f us each, 4 per matched query whose routes stand\n",
                std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kLookups);
    start = Clock::now();
    for (int i = 0; i < kLookups / 2; ++i) {
      const vk::platform::RouteLookupsTogether together;
      (void)vk::nativeDNSSelectedRoute(config.Gateway);
      (void)vk::nativeDNSSelectedRoute("203.0.113.10");
    }
    std::printf(
        "route look-ups of one decision (the gateway and an address, one reading): %.2f us a pair, 2 pairs "
        "per matched query\n",
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / (kLookups / 2));
  }

  // Each answer carries an address of its own, so each query needs a route of its own.
  for (int i = 0; i < 2 * newRoutes; ++i) {
    const std::string address = "11.0." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
    (*upstream)->push(FakeDNSAction::answer({{address, 300}}));
  }
  (void)road.runner->takeAddRuns();
  const Phase alone = print(runPhase("matched, each needs a new route, 1 client", road.endpoint, 1, 10min,
                                     static_cast<std::size_t>(newRoutes), "a"));
  // The route.exe runs those answers waited for, timed around the runner: one stand-in start
  // and its state write each.
  const Phase reference = print(routeRuns(road, alone));
  // Fixes run one at a time, so here a query also waits for the fixes queued before its own.
  const Phase crowd = print(runPhase("matched, each needs a new route, " + std::to_string(clients) + " clients",
                                     road.endpoint, clients, 10min, static_cast<std::size_t>(newRoutes), "n"));
  // The stand-in's ADD rewrites the whole table, so its runs grow with the routes added before:
  // this phase's own runs are the ones its queries waited for.
  const Phase crowdReference = print(routeRuns(road, crowd));
  phasesOver = true;
  gatewayCheck.join();
  std::printf("owned routes after the run: %zu\n", road.graph.dnsProxyRoutes.currentDNSProxyRoutesCount());
  std::printf("matched with routes / unmatched: %.2fx (median of %zu rounds:", percentile(ratios, 0.5), ratios.size());
  for (double ratio : ratios) std::printf(" %.2f", ratio);
  std::printf(")\n");
  std::printf("new route, 1 client, over its route.exe run: median %+.0f us (%.0f against %.0f)\n",
              percentile(alone.latenciesUS, 0.5) - percentile(reference.latenciesUS, 0.5),
              percentile(alone.latenciesUS, 0.5), percentile(reference.latenciesUS, 0.5));
  // With that many at a time, a query should wait at most for the fixes ahead of it.
  const double routeRun = percentile(reference.latenciesUS, 0.5);
  if (routeRun > 0) {
    std::printf("new route, %d clients, p99 / median route.exe run: %.1fx (%.0f against %.0f us)\n", clients,
                percentile(crowd.latenciesUS, 0.99) / routeRun, percentile(crowd.latenciesUS, 0.99), routeRun);
  }
  const double crowdRouteRun = percentile(crowdReference.latenciesUS, 0.5);
  if (crowdRouteRun > 0) {
    std::printf("new route, %d clients, p99 / median route.exe run of the same phase: %.1fx (%.0f against %.0f us)\n",
                clients, percentile(crowd.latenciesUS, 0.99) / crowdRouteRun, percentile(crowd.latenciesUS, 0.99),
                crowdRouteRun);
  }
  return 0;
}
