// The proxy as the service serves it: the graph, its socket bound on loopback the service's way
// over the I/O contexts of the service's thread count, and a fake server on loopback that is both
// the match server and the system's. Built for Windows too, where a socket serves one I/O
// context only.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "dnsproxy/dns_proxy_graph.h"
#include "platform/process.h"
#include "platform/socket_handle.h"
#include "service/service_root.h"
#include "support/fake_upstream.h"

namespace vk {
namespace {

namespace asio = boost::asio;
using testing::FakeARecord;
using testing::FakeDNSAction;
using testing::FakeUpstream;

// Wine refuses a second loopback address on a port taken on 127.0.0.1, and the proxy sends to
// one port: one server plays both parts.
constexpr const char* kServer = "127.0.0.1";
// What the configuration and the system's settings name; nothing is ever sent to them.
constexpr const char* kMatchServer = "198.51.100.53";
constexpr const char* kSystemServer = "192.0.2.53";
const std::vector<FakeARecord> kRecords{{"198.51.100.7", 60}, {"198.51.100.8", 60}};

// The proxy of the service's shape on 127.0.0.1, port chosen by the system.
class ServedProxy {
 public:
  ServedProxy(std::uint16_t upstreamPort, const DNSProxyIOShape& shape_)
      : shape(shape_),
        contexts(makeContexts(shape)),
        graph(DNSProxyGraphDeps{
            .clock = systemClock(),
            .io = contexts.front()->get_executor(),
            .serviceStopping = stopping,
            .processRunner = *runner,
            .systemDNSUpstreams = upstreams,
            .log = [this](const std::string& line) { addLog(line); },
            // The configuration names real-looking servers; every forward goes to the test's one.
            .forward = {.upstreamPort = upstreamPort, .upstreamAddress = kServer},
            // No host routes and nothing to prove: the road of the queries alone.
            .reconcile = [](std::string, std::vector<std::string>, std::uint32_t, std::shared_ptr<const VeskConfig>)
                -> asio::awaitable<std::vector<std::string>> { co_return std::vector<std::string>{}; },
            .readiness = [](std::shared_ptr<const VeskConfig>) { return DNSReadinessCheckFn{}; },
        }) {
    VeskConfig config = defaultConfig();
    config.DNSProxyEnabled = true;
    config.Gateway = "127.0.0.3";
    config.MatchDNS = kMatchServer;
    config.DomainSuffixes = {"example.com"};
    graph.activeDNSProxyConfig.applyServiceDNSProxyConfig("service_start", config);
    upstreams.rememberSystemDNSUpstreams({kSystemServer}, "Ethernet");
    std::vector<asio::any_io_executor> executors;
    for (auto& context : contexts) executors.push_back(context->get_executor());
    auto bound = bindDNSProxySocket({asio::ip::make_address("127.0.0.1"), 0}, executors, shape,
                                    [this](const std::string& line) { addLog(line); });
    if (!bound) {
      bindError = bound.error().message();
    } else {
      listener = *bound;
      endpoint = listener->lane(0).receiveSocket().local_endpoint();
      graph.serveDNSProxySocket(listener, "127.0.0.1", {.done = [this] { readerEnded(); }});
    }
    for (auto& context : contexts) {
      work.push_back(asio::make_work_guard(*context));
      for (int t = 0; t < shape.threadsPerContext; ++t) threads.emplace_back([&io = *context] { io.run(); });
    }
  }
  ~ServedProxy() {
    if (listener) {
      // As the service's stop does: the signal, then the close that ends the pending reads.
      listener->stop();
      listener->close();
      std::unique_lock lock(mu);
      ended.wait_for(lock, std::chrono::seconds(30), [this] { return readerDone; });
    }
    graph.stopBackgroundWork();
    work.clear();
    for (auto& context : contexts) context->stop();
    for (auto& t : threads) t.join();
  }

  std::vector<std::string> logLines() {
    std::lock_guard lock(mu);
    return log;
  }

  DNSProxyIOShape shape;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::atomic<int> stopping{0};
  std::unique_ptr<platform::ProcessRunner> runner = platform::makeProcessRunner();
  SystemDNSUpstreams upstreams;
  DNSProxyGraph graph;
  std::shared_ptr<DNSProxySocket> listener;
  asio::ip::udp::endpoint endpoint;
  std::string bindError;

 private:
  static std::vector<std::unique_ptr<asio::io_context>> makeContexts(const DNSProxyIOShape& shape) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (std::size_t i = 0; i < shape.contexts; ++i) {
      out.push_back(std::make_unique<asio::io_context>(shape.threadsPerContext));
    }
    return out;
  }
  void addLog(const std::string& line) {
    std::lock_guard lock(mu);
    log.push_back(line);
  }
  void readerEnded() {
    std::lock_guard lock(mu);
    readerDone = true;
    ended.notify_all();
  }

  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::mutex mu;
  std::condition_variable ended;
  bool readerDone = false;
  std::vector<std::string> log;
};

// A client on loopback: sends queries and collects the answers by identifier.
class Client {
 public:
  explicit Client(asio::ip::udp::endpoint proxy) : proxy_(proxy), socket_(io_) {
    socket_.open(asio::ip::udp::v4());
    socket_.bind({asio::ip::make_address("127.0.0.1"), 0});
  }
  void send(const std::vector<std::uint8_t>& query) { socket_.send_to(asio::buffer(query), proxy_); }
  // Waits until an answer for each of `ids` came or the limit passed; the answers by identifier.
  std::map<std::uint16_t, std::vector<std::uint8_t>> collect(std::size_t count, std::chrono::seconds limit) {
    std::map<std::uint16_t, std::vector<std::uint8_t>> got;
    std::array<std::uint8_t, 4096> buffer{};
    asio::ip::udp::endpoint from;
    const auto until = std::chrono::steady_clock::now() + limit;
    bool pending = false;
    std::function<void(boost::system::error_code, std::size_t)> onRead = [&](boost::system::error_code ec,
                                                                             std::size_t size) {
      pending = false;
      if (ec || size < 2 || from != proxy_) return;
      const auto id = static_cast<std::uint16_t>(buffer[0] << 8 | buffer[1]);
      got[id].assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
    };
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
      if (!pending) {
        pending = true;
        socket_.async_receive_from(asio::buffer(buffer), from, onRead);
      }
      io_.restart();
      io_.run_for(std::chrono::milliseconds(200));
    }
    if (pending) {
      socket_.cancel();
      io_.restart();
      io_.run();
    }
    return got;
  }

 private:
  asio::ip::udp::endpoint proxy_;
  asio::io_context io_;
  asio::ip::udp::socket socket_;
};

// The service's shape, and the one Windows takes (one context that every thread runs), which
// elsewhere runs here so that the thread checks see it too.
std::vector<DNSProxyIOShape> shapesToServe() {
  const DNSProxyIOShape service = dnsProxyIOShape(kServiceIOThreads);
  const DNSProxyIOShape shared{1, kServiceIOThreads};
  if (service.contexts == shared.contexts) return {service};
  return {service, shared};
}

struct ServedProxyTest : ::testing::TestWithParam<DNSProxyIOShape> {
  void SetUp() override {
    auto started = FakeUpstream::start({.address = kServer});
    ASSERT_TRUE(started) << started.error().message();
    server = std::move(*started);
    server->setDefault(FakeDNSAction::answer(kRecords));
    proxy = std::make_unique<ServedProxy>(server->port(), GetParam());
    ASSERT_TRUE(proxy->bindError.empty()) << proxy->bindError;
  }
  void TearDown() override { proxy.reset(); }

  std::unique_ptr<FakeUpstream> server;
  std::unique_ptr<ServedProxy> proxy;
};

TEST_P(ServedProxyTest, TheServicesThreadsServeTheSocketTheWayThePlatformAllows) {
  const DNSProxyIOShape shape = GetParam();
  EXPECT_EQ(shape.contexts * static_cast<std::size_t>(shape.threadsPerContext),
            static_cast<std::size_t>(kServiceIOThreads));
  EXPECT_EQ(proxy->listener->laneCount(), shape.contexts);
  EXPECT_EQ(proxy->listener->readsPerLane(), static_cast<std::size_t>(shape.threadsPerContext));
  // Where a copy of the socket cannot be served by another context, none is made.
  if (!platform::socketDuplicatesServeOtherContexts()) {
    asio::io_context other;
    EXPECT_FALSE(proxy->listener->addLane(other.get_executor()));
  }
}

// Matched and unmatched names, each answered with what the server sent for it, byte for byte,
// while many are in flight at once on every lane.
TEST_P(ServedProxyTest, ForwardsMatchedAndUnmatchedNamesAndAnswersEachExactly) {
  std::map<std::uint16_t, std::vector<std::uint8_t>> expected;
  std::map<std::uint16_t, std::string> names;
  Client client(proxy->endpoint);
  constexpr std::uint16_t kQueries = 48;
  for (std::uint16_t id = 1; id <= kQueries; ++id) {
    const std::string name =
        (id % 2 == 0 ? "host" + std::to_string(id) + ".example.com" : "name" + std::to_string(id) + ".other.test");
    const std::vector<std::uint8_t> query = FakeUpstream::buildQuery(id, name);
    expected[id] = FakeUpstream::buildAnswer(query, kRecords);
    names[id] = name;
    client.send(query);
  }
  const auto answers = client.collect(kQueries, std::chrono::seconds(30));
  for (const auto& [id, want] : expected) {
    SCOPED_TRACE(names[id]);
    const auto it = answers.find(id);
    ASSERT_NE(it, answers.end()) << "no answer";
    EXPECT_EQ(it->second, want);
  }
  EXPECT_EQ(server->queryCount(), std::size_t{kQueries});
  for (const std::string& line : proxy->logLines()) {
    if (!line.starts_with("DNS Proxy config applied")) ADD_FAILURE() << "logged: " << line;
  }
}

// A truncated answer over UDP sends the proxy to its server over TCP; the client gets the
// complete answer over UDP.
TEST_P(ServedProxyTest, ATruncatedAnswerIsFetchedOverTCP) {
  std::uint16_t id = 100;
  for (const std::string name : {"tcp.example.com", "tcp.other.test"}) {
    SCOPED_TRACE(name);
    ++id;
    const std::size_t before = server->queries().size();
    server->push(FakeDNSAction::truncated());
    Client client(proxy->endpoint);
    const std::vector<std::uint8_t> query = FakeUpstream::buildQuery(id, name);
    client.send(query);
    const auto answers = client.collect(1, std::chrono::seconds(30));
    ASSERT_EQ(answers.count(id), 1u) << "no answer";
    EXPECT_EQ(answers.at(id), FakeUpstream::buildAnswer(query, kRecords));
    const auto queries = server->queries();
    ASSERT_EQ(queries.size(), before + 2);
    EXPECT_EQ(queries[before].transport, "udp");
    EXPECT_EQ(queries[before + 1].transport, "tcp");
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ServedProxyTest, ::testing::ValuesIn(shapesToServe()),
                         [](const ::testing::TestParamInfo<DNSProxyIOShape>& shape) {
                           return std::to_string(shape.param.contexts) + "x" +
                                  std::to_string(shape.param.threadsPerContext) + "threads";
                         });

}  // namespace
}  // namespace vk
