#include "dnsproxy/dns_proxy_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <mutex>
#include <set>
#include <thread>

#include "dnsproxy/dns_proxy_graph.h"
#include "support/dns_proxy_outside.h"
#include "support/fake_upstream.h"
#include "support/proxy_state_peer.h"

namespace vk {
namespace {

namespace asio = boost::asio;
using testing::FakeUpstream;
using namespace std::chrono_literals;

// The service's shape: the proxy built by its one wiring, its socket read on two
// single-threaded io_contexts, one lane each, forwarding to a fake upstream. Run with
// batched reads and sends (where the system has them) and one datagram at a time.
class ReaderLanesTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Answering by its default action, which a test can change.
    auto up = FakeUpstream::start({.address = "127.0.0.1"});
    ASSERT_TRUE(up) << up.error().message();
    upstream = std::move(*up);
    graph = std::make_unique<DNSProxyGraph>(outside.deps(contexts[0].get_executor(), upstream->port(), log()));
    graph->activeDNSProxyConfig.applyServiceDNSProxyConfig("service_start", defaultConfig());
    outside.upstreams.rememberSystemDNSUpstreams({"127.0.0.1"}, "Ethernet");
    {
      std::lock_guard g(mu);
      logs.clear();  // the configuration's installation
    }

    asio::ip::udp::socket socket(contexts[0], asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    proxyEndpoint = socket.local_endpoint();
    listener = std::make_shared<DNSProxySocket>(std::move(socket));
    ASSERT_TRUE(listener->addLane(contexts[1].get_executor()));
    ASSERT_EQ(listener->laneCount(), 2u);
    if (!GetParam()) listener->disableBatching();
    graph->serveDNSProxySocket(
        listener, "127.0.0.1",
        {.onPublishedReaderExit = [this] { ++readerExits; }, .done = [this] { readerDone = true; }});
    for (auto& c : contexts) threads.emplace_back([&c] { c.run(); });
  }

  void TearDown() override {
    if (listener) listener->stop();
    waitReaderDone();
    if (graph) graph->stopBackgroundWork();
    outside.clock.advance(1h);  // a forwarding a failed test left waiting ends
    work.clear();
    for (auto& c : contexts) c.stop();
    for (auto& t : threads) t.join();
  }

  std::function<void(const std::string&)> log() {
    return [this](const std::string& line) {
      std::lock_guard g(mu);
      logs.push_back(line);
    };
  }
  bool waitReaderDone() {
    for (int i = 0; i < 500 && !readerDone; ++i) std::this_thread::sleep_for(10ms);
    return readerDone.load();
  }

  // Sends perClient queries from each of `clients` sockets at once; gives the answers received
  // within `wait`.
  std::size_t askMany(int clients, int perClient, std::chrono::milliseconds wait = 5s) {
    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::udp::socket>> sockets;
    std::vector<std::array<std::uint8_t, 512>> buffers(static_cast<std::size_t>(clients));
    std::size_t answered = 0;
    std::function<void(std::size_t)> receive = [&](std::size_t i) {
      sockets[i]->async_receive(asio::buffer(buffers[i]), [&, i](boost::system::error_code ec, std::size_t) {
        if (ec) return;
        ++answered;
        receive(i);
      });
    };
    for (int c = 0; c < clients; ++c) {
      sockets.push_back(
          std::make_unique<asio::ip::udp::socket>(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)));
      for (int q = 0; q < perClient; ++q) {
        const auto id = static_cast<std::uint16_t>(c * perClient + q);
        sockets.back()->send_to(asio::buffer(FakeUpstream::buildQuery(id, "lane.example.org")), proxyEndpoint);
      }
      receive(sockets.size() - 1);
    }
    const std::size_t want = static_cast<std::size_t>(clients * perClient);
    const auto end = std::chrono::steady_clock::now() + wait;
    while (answered < want && std::chrono::steady_clock::now() < end) io.run_for(20ms);
    return answered;
  }

  testing::DNSProxyOutside outside;
  std::array<asio::io_context, 2> contexts{asio::io_context(1), asio::io_context(1)};
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work{asio::make_work_guard(contexts[0]),
                                                                               asio::make_work_guard(contexts[1])};
  std::vector<std::thread> threads;
  std::unique_ptr<FakeUpstream> upstream;
  std::unique_ptr<DNSProxyGraph> graph;
  std::shared_ptr<DNSProxySocket> listener;
  asio::ip::udp::endpoint proxyEndpoint;
  std::atomic<bool> readerDone{false};
  std::atomic<int> readerExits{0};
  std::mutex mu;
  std::vector<std::string> logs;
};

TEST_P(ReaderLanesTest, EveryDatagramIsAnsweredWhicheverLaneReadsIt) {
  EXPECT_EQ(askMany(16, 8), 128u);
  EXPECT_EQ(graph->dnsProxyEvents.dnsProxyQueryCount(), 128u);
  EXPECT_EQ(upstream->queryCount(), 128u);
}

TEST_P(ReaderLanesTest, StopEndsEveryLaneAndClosesTheSocket) {
  EXPECT_EQ(askMany(2, 2), 4u);
  listener->stop();
  ASSERT_TRUE(waitReaderDone());
  EXPECT_EQ(readerExits.load(), 1);
  EXPECT_EQ(graph->dnsProxyRunState.running(), false);
  EXPECT_EQ(askMany(1, 1, 300ms), 0u);  // nobody reads any more
  std::lock_guard g(mu);
  EXPECT_TRUE(logs.empty()) << logs.front();
}

// The end of the published socket's reader stops the domain-cache validator.
TEST_P(ReaderLanesTest, TheReadersEndStopsTheValidator) {
  graph->dnsCacheValidator.startDNSDomainCacheValidator();
  EXPECT_TRUE(graph->dnsCacheValidator.validatorRunning());
  listener->stop();
  ASSERT_TRUE(waitReaderDone());
  EXPECT_EQ(readerExits.load(), 1);
  EXPECT_FALSE(graph->dnsCacheValidator.validatorRunning());
}

// The lanes are one socket: a read that fails on one of them ends the reader as a whole.
TEST_P(ReaderLanesTest, AReadErrorOnOneLaneEndsThemAll) {
  asio::post(contexts[1], [this] { listener->lane(1).close(); });
  ASSERT_TRUE(waitReaderDone());
  EXPECT_EQ(readerExits.load(), 1);
  EXPECT_EQ(graph->dnsProxyRunState.running(), false);
  EXPECT_EQ(graph->dnsProxyRunState.snapshot().listenAddress, "");
  std::lock_guard g(mu);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(logs[0].starts_with("DNS Proxy read error: ")) << logs[0];
}

// Errors that concern one datagram (a reset reported for an earlier reply, an oversized
// datagram) and odd datagrams leave the reader serving on every lane.
TEST_P(ReaderLanesTest, ReadErrorsOfOneDatagramAndOddDatagramsLeaveTheReaderServing) {
  for (const boost::system::error_code error :
       {boost::system::error_code(asio::error::connection_reset), boost::system::error_code(asio::error::message_size),
        boost::system::error_code(asio::error::connection_refused),
        boost::system::error_code(asio::error::no_buffer_space)}) {
    SCOPED_TRACE(error.message());
    listener->injectReceiveError(error);
    EXPECT_EQ(askMany(1, 1, 300ms), 0u);  // lost with its read
    EXPECT_EQ(askMany(2, 4), 8u);
  }
  asio::io_context io;
  asio::ip::udp::socket client(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kDNSProxyReadBuffer + 1, std::size_t{9000}}) {
    std::vector<std::uint8_t> odd(size, 0x41);
    client.send_to(asio::buffer(odd), proxyEndpoint);
  }
  EXPECT_EQ(askMany(2, 4), 8u);
  EXPECT_EQ(graph->dnsProxyRunState.running(), true);
  EXPECT_FALSE(readerDone.load());
  EXPECT_EQ(readerExits.load(), 0);
  std::lock_guard g(mu);
  for (const std::string& line : logs) EXPECT_FALSE(line.starts_with("DNS Proxy read error")) << line;
}

// A client keeping more queries outstanding than the admission queue holds (its slots and its
// waiters) against an upstream that does not answer: the reader takes every datagram at once,
// and each query past what the queue holds is turned away at once with a SERVFAIL, without
// waiting for the admission wait of the others.
TEST_P(ReaderLanesTest, PastWhatTheQueueHoldsQueriesAreTurnedAwayAtOnce) {
  upstream->setDefault(testing::FakeDNSAction::silence());
  constexpr std::size_t kHeld = static_cast<std::size_t>(kDNSForwardLimit) + kDNSQueueMaxWaiters;
  constexpr std::size_t kSent = kHeld + 40;
  asio::io_context io;
  asio::ip::udp::socket client(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  client.set_option(asio::socket_base::receive_buffer_size(1 << 20));
  client.non_blocking(true);
  for (std::size_t i = 0; i < kSent; ++i) {
    client.send_to(asio::buffer(FakeUpstream::buildQuery(static_cast<std::uint16_t>(i), "held.example.org")),
                   proxyEndpoint);
  }
  // The fake clock stands still, so no admitted or waiting query can end meanwhile.
  std::size_t refused = 0, other = 0;
  std::array<std::uint8_t, 512> answer{};
  for (int i = 0; i < 1000 && refused + other < kSent - kHeld; ++i) {
    asio::ip::udp::endpoint from;
    boost::system::error_code ec;
    const std::size_t n = client.receive_from(asio::buffer(answer), from, 0, ec);
    if (ec == asio::error::would_block) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_GE(n, 4u);
    ++((answer[3] & 0x0F) == 2 ? refused : other);
  }
  EXPECT_EQ(refused, kSent - kHeld);
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(graph->dnsProxyEvents.dnsProxyQueryCount(), kSent);
  // Each refusal has its event and its log line, stored before its SERVFAIL left.
  const std::string busy = "очередь DNS занята; повторите запрос";
  std::size_t busyEvents = 0;
  for (const DNSProxyEvent& e : graph->dnsProxyEvents.dnsProxyEventsAfter(0, 400)) {
    if (e.Error == busy) {
      ++busyEvents;
      EXPECT_EQ(e.Domain, "held.example.org");
      EXPECT_EQ(e.Upstream, "");
    }
  }
  EXPECT_EQ(busyEvents, kSent - kHeld);
  {
    std::lock_guard g(mu);
    const std::string line =
        "DNS Proxy forward error domain=held.example.org server=127.0.0.1 matched=false rule= source=none: " + busy;
    EXPECT_EQ(static_cast<std::size_t>(std::count(logs.begin(), logs.end(), line)), kSent - kHeld);
  }
  // Every forwarding ends (its event stored) before the fixture goes.
  for (int i = 0; i < 500 && graph->dnsProxyEvents.lastDNSProxyEventID() < kSent; ++i) {
    outside.clock.advance(10s);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(graph->dnsProxyEvents.lastDNSProxyEventID(), kSent);
}

// A burst of failing reads pauses the lane now and then but never ends it.
TEST_P(ReaderLanesTest, ARunOfFailingReadsDoesNotEndTheReader) {
  for (int i = 0; i < 3 * kDNSProxyReadFailurePause; ++i) {
    listener->injectReceiveError(asio::error::connection_reset);
    askMany(1, 1, 50ms);
  }
  EXPECT_EQ(askMany(1, 4), 4u);
  EXPECT_EQ(readerExits.load(), 0);
}

// Start, stop, start again: the old run's reader ends after the new socket was published and
// leaves the new run alone.
TEST_P(ReaderLanesTest, AnOldReaderNeverClearsANewerRun) {
  struct NewRun final : DNSProxyListener {
    void stop() override {}
    void close() override {}
  };
  auto newer = std::make_shared<NewRun>();
  testing::DNSProxyStateTestPeer(graph->dnsProxyRunState).editRecord([&](DNSProxyRuntimeRecord& r) {
    r.conn = newer;
    r.listenAddress = "::1";
  });
  listener->stop();
  ASSERT_TRUE(waitReaderDone());
  EXPECT_EQ(readerExits.load(), 0);  // the validator of the new run keeps running
  EXPECT_EQ(graph->dnsProxyRunState.running(), true);
  const DNSProxyRuntimeSnapshot r = graph->dnsProxyRunState.snapshot();
  EXPECT_EQ(r.conn, newer);
  EXPECT_EQ(r.listenAddress, "::1");
}

INSTANTIATE_TEST_SUITE_P(ReadWays, ReaderLanesTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& param) {
  return param.param ? "Batched" : "OneAtATime";
});

TEST(DNSProxyReadErrors, OnlyAGoneSocketEndsTheReader) {
  EXPECT_TRUE(dnsProxyReadEndsReader(asio::error::bad_descriptor));
  EXPECT_TRUE(dnsProxyReadEndsReader(asio::error::operation_aborted));
  EXPECT_TRUE(dnsProxyReadEndsReader(asio::error::shut_down));
  EXPECT_FALSE(dnsProxyReadEndsReader(asio::error::connection_reset));
  EXPECT_FALSE(dnsProxyReadEndsReader(asio::error::message_size));
  EXPECT_FALSE(dnsProxyReadEndsReader(asio::error::connection_refused));
}

}  // namespace
}  // namespace vk
