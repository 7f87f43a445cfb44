/*
 * Drives real UDP datagrams through the proxy graph and checks the reply, what the fake servers
 * received and the stored event. One fake server stands for the match DNS and one for the system
 * DNS, so the server that saw a query shows which way it went. The proxy runs on a single I/O
 * thread while the test thread acts as client, so shared results are atomics or guarded by a
 * mutex. Forwarding timeouts follow a fake clock that the test moves by hand; waits for replies
 * and events use real time. Events may be stored after the reply arrives, so they are polled for.
 */
#include "dnsproxy/dns_query_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <thread>

#include "dnsproxy/dns_message.h"
#include "dnsproxy/dns_proxy_graph.h"
#include "support/dns_proxy_outside.h"
#include "support/fake_upstream.h"

namespace vk {
namespace {

namespace asio = boost::asio;
using testing::FakeARecord;
using testing::FakeDNSAction;
using testing::FakeUpstream;
using namespace std::chrono_literals;

// The proxy as the service builds it, on the fake clock, with a socket on 127.0.0.1 whose
// datagrams go through the query handler, and a client to ask it. The host routes of matched
// answers are recorded instead of made; matched queries have nothing to prove.
class QueryRoadTest : public ::testing::Test {
 protected:
  // Builds the servers first, then the graph that needs their port, then the listening socket, and
  // starts the I/O thread last, when everything its handlers touch exists.
  void SetUp() override {
    auto match = FakeUpstream::start({.address = "127.0.0.2"});
    ASSERT_TRUE(match) << match.error().message();
    matchServer = std::move(*match);
    // The graph is given one upstream port for both servers, so the second must listen on the
    // first one's port and differs only by address.
    auto system = FakeUpstream::start({.address = "127.0.0.3", .port = matchServer->port()});
    ASSERT_TRUE(system) << system.error().message();
    systemServer = std::move(*system);

    graph = makeGraph([](std::shared_ptr<const VeskConfig>) { return DNSReadinessCheckFn{}; });
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // Port 0 let the system choose a free port. The endpoint has to be read now, before the socket
    // is moved into the listener.
    proxyEndpoint = socket.local_endpoint();
    listener = std::make_shared<DNSProxySocket>(std::move(socket));
    graph->serveDNSProxySocket(
        listener, "127.0.0.1",
        {.onPublishedReaderExit = [this] { ++readerExits; }, .done = [this] { readerDone = true; }});
    threads.emplace_back([this] { io.run(); });  // one thread, as each of the service's contexts
    // The I/O thread is already running and may log, so even this clearing takes the lock.
    std::lock_guard g(mu);
    logs.clear();  // the configuration's installation
  }

  // The one wiring, over the fake servers, with the configuration and the system server set.
  std::unique_ptr<DNSProxyGraph> makeGraph(DNSMatchedReadinessFn readiness) {
    DNSProxyGraphDeps deps = outside.deps(io.get_executor(), matchServer->port(), [this](const std::string& line) {
      std::lock_guard g(mu);
      logs.push_back(line);
    });
    deps.reconcile = [this](std::string domain, std::vector<std::string> ips, std::uint32_t,
                            std::shared_ptr<const VeskConfig>) -> asio::awaitable<std::vector<std::string>> {
      // The handler awaits this hook before it queues the reply, so a client that holds a matched
      // A answer can rely on the flag being set.
      reconciled = true;
      std::vector<std::string> results;
      for (const auto& ip : ips) results.push_back(ip + "=added");
      // Taken after the results are built and with no co_await behind it, so the coroutine never
      // suspends while it holds the mutex.
      std::lock_guard g(mu);
      reconciledDomains.push_back(domain);
      co_return results;
    };
    deps.readiness = std::move(readiness);
    auto made = std::make_unique<DNSProxyGraph>(std::move(deps));
    VeskConfig config = defaultConfig();
    config.MatchDNS = "127.0.0.2";
    config.DomainSuffixes = {"example.com"};
    // Applied once per graph, which is why events carry configuration revision 1.
    made->activeDNSProxyConfig.applyServiceDNSProxyConfig("service_start", config);
    outside.upstreams.rememberSystemDNSUpstreams({"127.0.0.3"}, "Ethernet");
    return made;
  }

  // The order matters: stop the reader and wait up to ten seconds for its exit, stop the
  // background work, release waiting forwardings through the clock, and only then stop the context
  // and join. The join must come before the members are destroyed, since the thread uses them. The
  // null checks cover a SetUp that failed halfway.
  void TearDown() override {
    if (listener) listener->stop();
    for (int i = 0; i < 1000 && !readerDone; ++i) std::this_thread::sleep_for(10ms);
    if (graph) graph->stopBackgroundWork();
    outside.clock.advance(1h);  // a forwarding a failed test left waiting ends
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }

  // Has its own io_context, so waiting for a reply runs on the test thread and not on the proxy's.
  // The context is declared before the socket because the socket is built on it and must be
  // destroyed first.
  struct Client {
    asio::io_context io;
    asio::ip::udp::socket socket{io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  };
  // Sends a datagram to the proxy from a client socket of its own.
  std::unique_ptr<Client> send(const std::vector<std::uint8_t>& datagram) {
    auto client = std::make_unique<Client>();
    client->socket.send_to(asio::buffer(datagram), proxyEndpoint);
    // The socket stays open in the returned client, so a reply that arrives before anyone waits
    // for it is kept in the socket's receive buffer.
    return client;
  }
  // Waits up to `wait` for the client's reply.
  static std::optional<std::vector<std::uint8_t>> reply(Client& client, std::chrono::milliseconds wait = 3s) {
    // Larger than any UDP payload, so a reply is never cut by the buffer.
    std::vector<std::uint8_t> bytes(70000);
    std::optional<std::vector<std::uint8_t>> got;
    client.socket.async_receive(asio::buffer(bytes), [&](boost::system::error_code ec, std::size_t n) {
      if (!ec) got.emplace(bytes.begin(), bytes.begin() + static_cast<long>(n));
    });
    // Returns as soon as the receive handler has run, because the context then has no work left;
    // otherwise it gives up after the wait and the result stays empty.
    client.io.run_for(wait);
    return got;
  }
  std::optional<std::vector<std::uint8_t>> ask(const std::vector<std::uint8_t>& datagram,
                                               std::chrono::milliseconds wait = 3s) {
    // The temporary client lives until the end of this full expression, so its socket is open for
    // the whole wait.
    return reply(*send(datagram), wait);
  }
  // Once `server` has received its nth query, moves the clock on by `d`.
  void after(const FakeUpstream& server, std::size_t n, std::chrono::nanoseconds d) {
    // The clock may move only once the attempt has reached the server, otherwise the time would
    // pass before that attempt began. A missed query is an EXPECT, so the clock still advances and
    // the forwarding can end.
    EXPECT_TRUE(server.waitForQueries(n, 20s)) << "query " << n << " never came";
    outside.clock.advance(d);
  }

  std::vector<DNSProxyEvent> waitForEvents(std::size_t n) {
    // Polls for up to ten seconds, because the event is stored by the send's completion and the
    // client may hold the reply before that.
    for (int i = 0; i < 1000; ++i) {
      auto all = graph->dnsProxyEvents.dnsProxyEventsAfter(0, 400);
      if (all.size() >= n) return all;
      std::this_thread::sleep_for(10ms);
    }
    // Gives back whatever is there after the time is up, so the caller's size check reports the
    // shortfall.
    return graph->dnsProxyEvents.dnsProxyEventsAfter(0, 400);
  }

  // Members are destroyed in reverse order: the graph and listener go before the io_context they
  // run on, and the outside world goes last.
  testing::DNSProxyOutside outside;
  asio::io_context io;
  // Keeps io.run() from returning while the proxy is idle; optional, so that TearDown can let go
  // of it.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{asio::make_work_guard(io)};
  std::vector<std::thread> threads;
  std::unique_ptr<FakeUpstream> matchServer, systemServer;
  std::unique_ptr<DNSProxyGraph> graph;
  std::shared_ptr<DNSProxySocket> listener;
  asio::ip::udp::endpoint proxyEndpoint;
  std::atomic<bool> reconciled{false}, readerDone{false};
  std::atomic<int> readerExits{0};
  // Guards logs and reconciledDomains, which the I/O thread writes and the tests read.
  std::mutex mu;
  std::vector<std::string> logs, reconciledDomains;
};

// The mixed-case name shows both sides: the query is forwarded and answered with its bytes intact,
// while the event keeps the name in lower case.
TEST_F(QueryRoadTest, UnmatchedQueryGoesToTheSystemServerAndComesBackUnchanged) {
  systemServer->push(FakeDNSAction::answer({{"203.0.113.5", 60}}));
  const auto query = FakeUpstream::buildQuery(0x1111, "Other.ORG");
  auto reply = ask(query);
  ASSERT_TRUE(reply);
  ASSERT_EQ(systemServer->queries().size(), 1u);
  EXPECT_EQ(systemServer->queries()[0].bytes, query);  // forwarded byte for byte
  EXPECT_EQ(*reply, FakeUpstream::buildAnswer(query, {{"203.0.113.5", 60}}));
  EXPECT_EQ(matchServer->queryCount(), 0u);

  auto all = waitForEvents(1);
  ASSERT_EQ(all.size(), 1u);
  const DNSProxyEvent& e = all[0];
  EXPECT_EQ(e.ID, 1u);
  EXPECT_EQ(e.Source, "query");
  EXPECT_EQ(e.Domain, "other.org");
  EXPECT_EQ(e.QueryType, "A");
  EXPECT_FALSE(e.Matched);
  EXPECT_EQ(e.MatchSource, "none");
  EXPECT_EQ(e.Upstream, "127.0.0.3");
  EXPECT_EQ(e.ConfigRev, 1u);
  EXPECT_EQ(e.AnswerIPs, std::vector<std::string>{"203.0.113.5"});
  EXPECT_TRUE(e.RouteResults.empty());
  EXPECT_EQ(e.Transport, "UDP");
  EXPECT_EQ(e.Attempts, 1);
  EXPECT_FALSE(reconciled);
  EXPECT_EQ(graph->dnsProxyEvents.dnsProxyQueryCount(), 1u);
  EXPECT_EQ(graph->dnsProxyEvents.dnsProxyMatchCount(), 0u);
}

TEST_F(QueryRoadTest, MatchedAnswerLeavesOnlyAfterItsRoutesAreReconciled) {
  matchServer->push(FakeDNSAction::answer({{"203.0.113.10", 300}}));
  auto reply = ask(FakeUpstream::buildQuery(0x2222, "www.example.com"));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reconciled.load());  // set before the answer was sent
  auto all = waitForEvents(1);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].Matched);
  EXPECT_EQ(all[0].MatchedRule, "example.com");
  EXPECT_EQ(all[0].MatchSource, "effective");
  EXPECT_EQ(all[0].Upstream, "127.0.0.2");
  EXPECT_EQ(all[0].RouteResults, std::vector<std::string>{"203.0.113.10=added"});
  EXPECT_EQ(graph->dnsProxyEvents.dnsProxyMatchCount(), 1u);
}

// The NXDOMAIN reaches the reconcile hook with no addresses, so routes of a name that is gone can
// be brought in line too. Type 28 is AAAA, which the handler does not reconcile even for a matched
// name.
TEST_F(QueryRoadTest, MatchedNXDomainStillReconcilesButAAAAOnlyPassesThrough) {
  matchServer->push(FakeDNSAction::nxDomain());
  ASSERT_TRUE(ask(FakeUpstream::buildQuery(0x3333, "gone.example.com")));
  matchServer->push(FakeDNSAction::answer());
  ASSERT_TRUE(ask(FakeUpstream::buildQuery(0x3334, "v6.example.com", 28)));
  // Both events must be in before the list is read; otherwise a wrong reconcile for the AAAA query
  // could still be on its way.
  waitForEvents(2);
  std::lock_guard g(mu);
  EXPECT_EQ(reconciledDomains, std::vector<std::string>{"gone.example.com"});
}

// While a stop gives the Windows DNS back, and once it is kept because it could not, a matched
// name goes to the system server, changes no route and counts as no match; its event keeps the
// rule and says why.
TEST_F(QueryRoadTest, MatchedNameWhileTheRoutingIsStoppedIsMarkedInItsEvent) {
  // Covers both phases in turn, first the stop in progress and then the kept proxy, with an
  // unmatched name at the end for contrast.
  ASSERT_EQ(graph->dnsProxyRunState.beginDNSProxyStop(), DNSProxyPhase::serving);
  systemServer->push(FakeDNSAction::answer({{"203.0.113.20", 60}}));
  ASSERT_TRUE(ask(FakeUpstream::buildQuery(0x4444, "stopping.example.com")));
  graph->dnsProxyRunState.keepDNSProxyServing("restore refused");
  ASSERT_EQ(graph->dnsProxyRunState.phase(), DNSProxyPhase::keptServing);
  systemServer->push(FakeDNSAction::answer({{"203.0.113.21", 60}}));
  ASSERT_TRUE(ask(FakeUpstream::buildQuery(0x4445, "kept.example.com")));
  systemServer->push(FakeDNSAction::answer({{"203.0.113.22", 60}}));
  ASSERT_TRUE(ask(FakeUpstream::buildQuery(0x4446, "other.org")));

  const auto all = waitForEvents(3);
  ASSERT_EQ(all.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(all[i].Domain);
    EXPECT_FALSE(all[i].Matched);
    EXPECT_TRUE(all[i].RoutingStopped);
    EXPECT_EQ(all[i].MatchedRule, "example.com");
    EXPECT_EQ(all[i].MatchSource, "effective");
    EXPECT_EQ(all[i].Upstream, "127.0.0.3");
    EXPECT_TRUE(all[i].RouteResults.empty());
  }
  EXPECT_FALSE(all[2].RoutingStopped);  // it matches no rule
  EXPECT_EQ(matchServer->queryCount(), 0u);
  EXPECT_FALSE(reconciled);
  EXPECT_EQ(graph->dnsProxyEvents.dnsProxyMatchCount(), 0u);
}

// The server stays silent through three attempts, and the clock is moved 1 s, 1.5 s and 2.5 s,
// which adds up to the 5000 ms in the event.
TEST_F(QueryRoadTest, FailedForwardingAnswersWithAServFailMadeFromTheQuery) {
  systemServer->setDefault(FakeDNSAction::silence());
  auto query = FakeUpstream::buildQuery(0xabcd, "quiet.org");
  query[2] = 0x01;
  query[3] = 0x20;  // RD and AD
  // Sent without waiting, because the reply can only come after the clock has been moved below.
  auto client = send(query);
  after(*systemServer, 1, 1s);
  after(*systemServer, 2, 1500ms);
  after(*systemServer, 3, 2500ms);
  auto answer = reply(*client);
  ASSERT_TRUE(answer);
  std::vector<std::uint8_t> expected = query;
  // The reply is the query with bits added: 0x01 | 0x80 (QR) gives 0x81, and 0x20 | 0x80 (RA) |
  // 0x02 (SERVFAIL) gives 0xa2. The ID, RD, AD and the question stay as they were.
  expected[2] = 0x81;
  expected[3] = 0xa2;
  EXPECT_EQ(*answer, expected);
  auto all = waitForEvents(1);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(all[0].Error.empty());
  EXPECT_EQ(all[0].Transport, "UDP → UDP → TCP");
  EXPECT_EQ(all[0].DurationMS, 5000);
  std::lock_guard g(mu);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(
      logs[0].rfind("DNS Proxy forward error domain=quiet.org server=127.0.0.3 matched=false rule= source=none: ", 0),
      0u);
}

TEST_F(QueryRoadTest, UnreadableAndShortDatagrams) {
  // A question name that is a pointer to itself.
  std::vector<std::uint8_t> loop = {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0,    0,    0,
                                    0,    0,    0,    0xc0, 0x0c, 0x00, 0x01, 0x00, 0x01};
  // The name begins at offset 12, right after the header, and its pointer 0xc0 0x0c leads back to
  // offset 12. A reader that followed it without a limit would never finish.
  auto reply = ask(loop);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)[3] & 0x0f, 2);
  // Five bytes are less than a DNS header, so no SERVFAIL can be built and the client hears
  // nothing. The event is stored all the same, which makes two below.
  EXPECT_EQ(ask({1, 2, 3, 4, 5}, 500ms), std::nullopt);
  auto all = waitForEvents(2);
  ASSERT_EQ(all.size(), 2u);
  for (const auto& e : all) {
    EXPECT_EQ(e.Domain, "");
    EXPECT_EQ(e.Error, "некорректный DNS-запрос");
  }
  EXPECT_EQ(systemServer->queryCount(), 0u);
  EXPECT_EQ(graph->dnsProxyEvents.dnsProxyQueryCount(), 2u);
}

// The handler returns before it counts or matches anything, so a response leaves no reply, no
// event and no count.
TEST_F(QueryRoadTest, ResponsesAreDroppedNotAnswered) {
  const auto answer = FakeUpstream::buildAnswer(FakeUpstream::buildQuery(7, "a.org"), {{"203.0.113.1", 5}});
  EXPECT_EQ(ask(answer, 500ms), std::nullopt);
  EXPECT_EQ(graph->dnsProxyEvents.dnsProxyQueryCount(), 0u);
  EXPECT_TRUE(graph->dnsProxyEvents.dnsProxyEventsAfter(0, 10).empty());
  EXPECT_EQ(systemServer->queryCount(), 0u);
}

TEST_F(QueryRoadTest, NoSystemServerKnownFailsTheUnmatchedQuery) {
  // Replaces the server that makeGraph remembered with an empty list; the client must still get a
  // SERVFAIL instead of waiting in vain.
  outside.upstreams.rememberSystemDNSUpstreams({}, "");
  auto reply = ask(FakeUpstream::buildQuery(0x4444, "other.org"));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)[3] & 0x0f, 2);
  auto all = waitForEvents(1);
  EXPECT_EQ(all[0].Error, "исходный системный DNS не определён");
  EXPECT_EQ(all[0].Upstream, "");
}

TEST_F(QueryRoadTest, AnswerTooLargeForUDPBecomesATruncatedReply) {
  // 12 + 13 + 16 * 4093 = 65513 bytes: fits a TCP message, not a UDP datagram.
  std::vector<FakeARecord> many;
  // Splitting the index by 250 keeps each octet valid and each address distinct: the last, 4092,
  // becomes 203.0.16.92.
  for (int i = 0; i < 4093; ++i)
    many.push_back({"203.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), 60});
  // The truncated answer to the UDP attempt makes the forwarder ask again over TCP, where the
  // second action delivers the large answer.
  systemServer->push(FakeDNSAction::truncated());
  systemServer->push(FakeDNSAction::answer(many));
  const auto query = FakeUpstream::buildQuery(0x5555, "big.org");
  auto reply = ask(query);
  ASSERT_TRUE(reply);
  // The reply is as long as the query: header and question with no records, and TC set to send the
  // client to TCP.
  ASSERT_EQ(reply->size(), query.size());
  EXPECT_EQ((*reply)[0], 0x55);
  EXPECT_TRUE((*reply)[2] & 0x80);  // QR
  EXPECT_TRUE((*reply)[2] & 0x02);  // TC
}

// The published address is cleared and the exit hook fires exactly once. TearDown stops the same
// listener a second time.
TEST_F(QueryRoadTest, StopEndsTheReaderAndClearsThePublishedSocket) {
  listener->stop();
  for (int i = 0; i < 1000 && !readerDone; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(readerDone.load());
  EXPECT_EQ(graph->dnsProxyRunState.running(), false);
  EXPECT_EQ(graph->dnsProxyRunState.snapshot().listenAddress, "");
  EXPECT_EQ(readerExits.load(), 1);
}

TEST_F(QueryRoadTest, DomainTest) {
  struct Case {
    const char* input;
    FakeDNSAction action;
    bool ok;
    const char* domain;
    const char* error;
    std::vector<std::string> ips;
  };
  // The rows cover an address cut out of a URL, an NXDOMAIN that counts as success with no
  // addresses, and a name refused while the query is built, before anything is sent.
  const Case cases[] = {
      {"  https://Example.com/path?q ",
       FakeDNSAction::answer({{"203.0.113.7", 60}}),
       true,
       "example.com",
       "",
       {"203.0.113.7"}},
      {"unknown.example.com", FakeDNSAction::nxDomain(), true, "unknown.example.com", "", {}},
      {"exa_mple.com",
       FakeDNSAction::answer(),
       false,
       "exa_mple.com",
       "unsupported character in domain label \"exa_mple\"",
       {}},
  };
  std::size_t expectedEvents = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Both servers get the action, so a row does not depend on which of them its name is forwarded
    // to.
    matchServer->push(c.action);
    systemServer->push(c.action);
    DNSProxyTestResponse r = graph->queryHandler.testDNSProxyDomain(c.input);
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_EQ(r.Domain, c.domain);
    EXPECT_EQ(r.Error, c.error);
    EXPECT_EQ(r.AnswerIPs, c.ips);
    EXPECT_EQ(r.Message, "dns proxy rule test");
    auto all = graph->dnsProxyEvents.dnsProxyEventsAfter(0, 400);
    // The rule test stores its event before it returns, so no polling is needed, and each row adds
    // exactly one.
    ASSERT_EQ(all.size(), ++expectedEvents);
    EXPECT_EQ(all.back().Source, "test");
    EXPECT_EQ(all.back().QueryType, "A");
  }
  // A rule test must not count as client traffic or touch routes.
  EXPECT_EQ(graph->dnsProxyEvents.dnsProxyQueryCount(), 0u);
  EXPECT_FALSE(reconciled.load());
}

// A proxy of its own whose matched queries cannot prove their way through the gateway.
TEST_F(QueryRoadTest, BlockedMatchedQueryFailsByIdentityWithNothingSent) {
  // The outer hook hands out a check that fails each time it is awaited, so a matched query is
  // refused before its attempt.
  auto blocked = makeGraph([](std::shared_ptr<const VeskConfig>) -> DNSReadinessCheckFn {
    return []() -> asio::awaitable<Status> { co_return fail("VPN-шлюз недоступен"); };
  });
  DNSProxyTestResponse r = blocked->queryHandler.testDNSProxyDomain("www.example.com");
  EXPECT_FALSE(r.OK);
  // Searched for as a part of the text, so the forwarder may put words of its own around the
  // reason.
  EXPECT_NE(r.Error.find("VPN-шлюз недоступен"), std::string::npos);
  EXPECT_EQ(matchServer->queryCount(), 0u);
}

}  // namespace
}  // namespace vk
