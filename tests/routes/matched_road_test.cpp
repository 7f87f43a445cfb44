// A matched query end to end over real sockets: its answer reaches the client only once the
// host routes of its addresses stand in the simulated routing table.
#include "routes/matched_road.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "dnsproxy/dns_domain_reconcile.h"
#include "routes/vpn_network.h"
#include "support/fake_upstream.h"
#include "support/machine_fixture.h"
#include "winsim/journal.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using testing::FakeDNSAction;
using testing::FakeUpstream;

class MatchedRoadTest : public winsim::MachineTest {
 protected:
  void SetUp() override {
    machine_ = openMachine();
    ASSERT_TRUE(testing::writeVPNNetwork(machine_));
    auto server = FakeUpstream::start({.address = "127.0.0.2"});
    ASSERT_TRUE(server) << server.error().message();
    upstream_ = std::move(*server);
    VeskConfig config = defaultConfig();
    config.Gateway = testing::kVPNGateway;
    config.MatchDNS = "127.0.0.2";
    config.DomainSuffixes = {"example.com"};
    // The unmatched names' server is another one: the match DNS server is never that server.
    road_ = std::make_unique<testing::MatchedRoad>(config, std::vector<std::string>{"127.0.0.3"}, upstream_->port());
  }
  void TearDown() override { road_.reset(); }

  std::optional<std::vector<std::uint8_t>> ask(const std::vector<std::uint8_t>& query) {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket client(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    client.send_to(boost::asio::buffer(query), road_->endpoint);
    std::vector<std::uint8_t> reply(4096);
    std::optional<std::vector<std::uint8_t>> got;
    client.async_receive(boost::asio::buffer(reply), [&](boost::system::error_code ec, std::size_t n) {
      if (!ec) got.emplace(reply.begin(), reply.begin() + static_cast<long>(n));
    });
    io.run_for(10s);
    return got;
  }
  std::set<std::string> hostRoutes() {
    std::set<std::string> out;
    auto doc = machine_.readState(winsim::Doc::network);
    EXPECT_TRUE(doc);
    for (const auto& r : (*doc)["routes"]) {
      if (r["prefixLength"] == 32)
        out.insert(r["destination"].get<std::string>() + " via " + r["nextHop"].get<std::string>());
    }
    return out;
  }
  std::size_t journalCount(const std::string& program) {
    auto journal = winsim::readJournal(machine_);
    EXPECT_TRUE(journal);
    if (!journal) return 0;
    return static_cast<std::size_t>(
        std::count_if(journal->begin(), journal->end(), [&](const auto& e) { return e.program == program; }));
  }
  std::vector<DNSProxyEvent> waitForEvents(std::size_t n) {
    for (int i = 0; i < 1000; ++i) {
      auto all = road_->graph.dnsProxyEvents.dnsProxyEventsAfter(0, 400);
      if (all.size() >= n) return all;
      std::this_thread::sleep_for(10ms);
    }
    return road_->graph.dnsProxyEvents.dnsProxyEventsAfter(0, 400);
  }

  winsim::Machine machine_ = winsim::Machine::at("");
  std::unique_ptr<FakeUpstream> upstream_;
  std::unique_ptr<testing::MatchedRoad> road_;
};

TEST_F(MatchedRoadTest, AnswerLeavesOnlyOnceItsRoutesStand) {
  upstream_->push(FakeDNSAction::answer({{"203.0.113.10", 300}, {"203.0.113.11", 300}}));
  const auto query = FakeUpstream::buildQuery(0x4242, "www.example.com");
  auto reply = ask(query);
  ASSERT_TRUE(reply);
  // Read at the moment the answer arrived: the routes are already there.
  EXPECT_EQ(hostRoutes(), (std::set<std::string>{"127.0.0.2 via 127.0.10.1", "203.0.113.10 via 127.0.10.1",
                                                 "203.0.113.11 via 127.0.10.1"}));
  EXPECT_EQ(*reply, FakeUpstream::buildAnswer(query, {{"203.0.113.10", 300}, {"203.0.113.11", 300}}));

  auto events = waitForEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].Matched);
  EXPECT_EQ(events[0].RouteResults, (std::vector<std::string>{"203.0.113.10=added", "203.0.113.11=added"}));
  EXPECT_EQ(road_->graph.dnsProxyRoutes.currentDNSProxyRoutesCount(), 3u);

  // The gateway was pinged, then the match DNS route and both answer routes were added.
  auto journal = winsim::readJournal(machine_);
  ASSERT_TRUE(journal);
  std::vector<std::string> programs;
  for (const auto& e : *journal) programs.push_back(e.program + " " + (e.args.empty() ? "" : e.args[0]));
  EXPECT_EQ(programs, (std::vector<std::string>{"ping.exe -n", "route.exe ADD", "route.exe ADD", "route.exe ADD"}));

  // The same answer again: every route is already there, nothing runs.
  upstream_->push(FakeDNSAction::answer({{"203.0.113.10", 300}, {"203.0.113.11", 300}}));
  ASSERT_TRUE(ask(FakeUpstream::buildQuery(0x4243, "www.example.com")));
  events = waitForEvents(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].RouteResults, (std::vector<std::string>{"203.0.113.10=already", "203.0.113.11=already"}));
  EXPECT_EQ(winsim::readJournal(machine_)->size(), journal->size());
}

// Routes in place are proven from the routing table at every query, not remembered: one that
// another program removed meanwhile is put back before the next answer leaves.
TEST_F(MatchedRoadTest, RouteRemovedBehindTheProxysBackIsBackBeforeTheNextAnswer) {
  const std::vector<testing::FakeARecord> records = {{"203.0.113.10", 300}};
  upstream_->push(FakeDNSAction::answer(records));
  ASSERT_TRUE(ask(FakeUpstream::buildQuery(0x4300, "www.example.com")));
  const std::set<std::string> all = {"127.0.0.2 via 127.0.10.1", "203.0.113.10 via 127.0.10.1"};
  ASSERT_EQ(hostRoutes(), all);
  struct Case {
    const char* removed;
    std::vector<std::string> routeResults;
  } cases[] = {
      {"127.0.0.2", {"203.0.113.10=already"}},  // the match DNS server's: put back by the readiness proof
      {"203.0.113.10", {"203.0.113.10=added"}},
  };
  std::uint16_t id = 0x4301;
  std::size_t eventCount = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed);
    ASSERT_TRUE(machine_.withState(winsim::Doc::network, [&](nlohmann::ordered_json& doc) {
      auto& routes = doc["routes"];
      for (auto it = routes.begin(); it != routes.end(); ++it) {
        if ((*it)["destination"] == c.removed && (*it)["prefixLength"] == 32) {
          routes.erase(it);
          break;
        }
      }
      return Status{};
    }));
    const std::size_t adds = journalCount("route.exe");
    upstream_->push(FakeDNSAction::answer(records));
    ASSERT_TRUE(ask(FakeUpstream::buildQuery(id++, "www.example.com")));
    EXPECT_EQ(hostRoutes(), all) << "at the moment the answer arrived";
    EXPECT_EQ(journalCount("route.exe"), adds + 1);
    auto events = waitForEvents(++eventCount);
    ASSERT_EQ(events.size(), eventCount);
    EXPECT_EQ(events.back().RouteResults, c.routeResults);
    EXPECT_TRUE(events.back().Error.empty()) << events.back().Error;
  }
}

TEST_F(MatchedRoadTest, UnreachableGatewayKeepsTheMatchedQueryFromLeaving) {
  ASSERT_TRUE(machine_.withState(winsim::Doc::network, [](nlohmann::ordered_json& doc) {
    doc["reachability"][testing::kVPNGateway] = "unreachable";  // ping.exe still exits 0
    return Status{};
  }));
  upstream_->push(FakeDNSAction::answer({{"203.0.113.10", 300}}));
  auto reply = ask(FakeUpstream::buildQuery(0x5151, "www.example.com"));
  ASSERT_TRUE(reply);
  ASSERT_GE(reply->size(), 4u);
  EXPECT_EQ((*reply)[3] & 0x0f, 2);  // SERVFAIL
  EXPECT_EQ(upstream_->queryCount(), 0u);
  EXPECT_TRUE(hostRoutes().empty());
  auto events = waitForEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].Error.find("VPN-шлюз 127.0.10.1 недоступен; локальный DNS не включён"), std::string::npos)
      << events[0].Error;
}

// The background check pings with no reuse, every 2 s, and ping.exe runs about 1 s against a
// live gateway and 3 s against a dead one ("-n 2 -w 1500"), times the time scale. A matched
// query that comes meanwhile with no probe remembered waits for that ping and takes its result,
// pinging nothing itself: it waits at most one ping.exe run. One that finds a probe young
// enough (10 s) is answered at once, while the ping still runs.
TEST_F(MatchedRoadTest, MatchedQueryWaitsForTheRunningProbeOnlyWithoutAYoungResult) {
  constexpr double kScale = 0.2;
  ASSERT_TRUE(winsim::setMachineTimeScale(machine_, kScale));
  auto reachable = [&](bool live) {
    ASSERT_TRUE(machine_.withState(winsim::Doc::network, [&](nlohmann::ordered_json& doc) {
      doc["reachability"][testing::kVPNGateway] = live;
      return Status{};
    }));
  };
  // The background check's ping, running by the time this returns; `done` once it has ended,
  // at `pingEnded`.
  std::atomic<bool> done{false};
  std::chrono::steady_clock::time_point pingEnded;
  auto backgroundPing = [&] {
    done = false;
    const int started = road_->pingsStarted.load();
    std::thread background([&] {
      (void)road_->graph.serviceGatewaySafety.serviceGatewayAvailable(testing::kVPNGateway, 0s);
      pingEnded = std::chrono::steady_clock::now();
      done = true;
    });
    while (road_->pingsStarted.load() == started) std::this_thread::sleep_for(1ms);
    return background;
  };
  auto rcode = [](const std::optional<std::vector<std::uint8_t>>& reply) {
    return reply && reply->size() >= 4 ? (*reply)[3] & 0x0f : -1;
  };

  {
    SCOPED_TRACE("nothing remembered, dead gateway");
    reachable(false);
    std::thread background = backgroundPing();
    upstream_->push(FakeDNSAction::answer({{"203.0.113.10", 300}}));
    auto reply = ask(FakeUpstream::buildQuery(0x6001, "www.example.com"));
    const auto answered = std::chrono::steady_clock::now();
    background.join();
    EXPECT_EQ(rcode(reply), 2);               // SERVFAIL: the running ping's result
    EXPECT_EQ(journalCount("ping.exe"), 1u);  // the query pinged nothing itself
    // Answered as that ping ended, however long a loaded machine took to run it; the margin is
    // the answer's own way out.
    EXPECT_LT(answered - pingEnded, 2s);
    EXPECT_EQ(upstream_->queryCount(), 0u);
  }
  {
    SCOPED_TRACE("a young result remembered, the gateway dead since");
    reachable(true);
    ASSERT_TRUE(road_->graph.serviceGatewaySafety.serviceGatewayAvailable(testing::kVPNGateway, 0s));
    // The routes are put in place first, so that the query during the ping runs no route.exe
    // of its own: a slow machine could otherwise take longer than the ping.
    upstream_->push(FakeDNSAction::answer({{"203.0.113.10", 300}}));
    ASSERT_EQ(rcode(ask(FakeUpstream::buildQuery(0x6002, "www.example.com"))), 0);
    reachable(false);
    // This ping takes a dead gateway's whole time, so that an answer that does not wait for it
    // comes while it runs also on a loaded machine.
    ASSERT_TRUE(winsim::setMachineTimeScale(machine_, 1.0));
    std::thread background = backgroundPing();
    upstream_->push(FakeDNSAction::answer({{"203.0.113.10", 300}}));
    auto reply = ask(FakeUpstream::buildQuery(0x6003, "www.example.com"));
    const bool pingStillRan = !done;
    background.join();
    EXPECT_EQ(rcode(reply), 0);  // NOERROR, through the route to the match DNS server
    EXPECT_TRUE(pingStillRan) << "the query waited for the running ping";
    EXPECT_EQ(journalCount("ping.exe"), 3u);
    EXPECT_EQ(upstream_->queryCount(), 2u);
  }
}

// An answer with thousands of addresses queues its route fixes turn by turn behind the others:
// another matched name asked meanwhile is answered within the forwarding's own 8 s, its route in
// place, long before the large answer's routes are all there.
TEST_F(MatchedRoadTest, AHugeAnswerDoesNotStarveOtherMatchedNames) {
  constexpr int kRecords = 3740;
  std::vector<testing::FakeARecord> huge;
  for (int i = 0; i < kRecords; ++i) huge.push_back({sformat("198.18.%d.%d", i / 250, i % 250 + 1), 300});
  upstream_->push(FakeDNSAction::answer(huge));
  boost::asio::io_context io;
  boost::asio::ip::udp::socket hugeClient(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  hugeClient.send_to(boost::asio::buffer(FakeUpstream::buildQuery(0x7000, "many.example.com")), road_->endpoint);
  auto hugeAdds = [&] {
    std::size_t adds = 0;
    auto journal = winsim::readJournal(machine_);
    if (!journal) return adds;  // nothing has run yet
    for (const auto& e : *journal) {
      if (e.program == "route.exe" && !e.args.empty() && e.args[0] == "ADD" && e.args[1].starts_with("198.18.")) ++adds;
    }
    return adds;
  };
  // Under way: more routes than one turn holds.
  for (int i = 0; i < 3000 && hugeAdds() <= 2 * kDNSReconcileStepsPerTurn; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_GT(hugeAdds(), 2 * kDNSReconcileStepsPerTurn);

  upstream_->push(FakeDNSAction::answer({{"203.0.113.10", 300}}));
  boost::asio::ip::udp::socket client(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto query = FakeUpstream::buildQuery(0x7001, "www.example.com");
  client.send_to(boost::asio::buffer(query), road_->endpoint);
  std::vector<std::uint8_t> reply(4096);
  std::optional<std::vector<std::uint8_t>> got;
  std::set<std::string> routesAtAnswer;
  client.async_receive(boost::asio::buffer(reply), [&](boost::system::error_code ec, std::size_t n) {
    if (ec) return;
    routesAtAnswer = hostRoutes();
    got.emplace(reply.begin(), reply.begin() + static_cast<long>(n));
  });
  io.run_for(8s);  // the whole forwarding of a query is bounded to this
  ASSERT_TRUE(got) << "no answer within the time-out; " << hugeAdds() << " routes of the large answer added";
  EXPECT_EQ(*got, FakeUpstream::buildAnswer(query, {{"203.0.113.10", 300}}));
  EXPECT_TRUE(routesAtAnswer.contains("203.0.113.10 via 127.0.10.1"));
  EXPECT_LT(hugeAdds(), static_cast<std::size_t>(kRecords)) << "the large answer was not under way meanwhile";
}

}  // namespace
}  // namespace vk
