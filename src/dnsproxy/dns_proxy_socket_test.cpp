#include "dnsproxy/dns_proxy_socket.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>

namespace vk {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using udp = asio::ip::udp;

udp::endpoint loopback(std::uint16_t port = 0) { return {asio::ip::make_address("127.0.0.1"), port}; }

// One lane on its own single-threaded context, and client sockets to talk to it.
class LaneTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    udp::socket socket(context, loopback());
    endpoint = socket.local_endpoint();
    listener = std::make_shared<DNSProxySocket>(std::move(socket));
    if (!GetParam()) listener->disableBatching();
    thread = std::thread([this] { context.run(); });
  }
  void TearDown() override {
    work.reset();
    context.stop();
    thread.join();
  }
  DNSProxyLane& lane() { return listener->lane(0); }

  // Runs fn on the lane's thread and waits for it and for what it posted (the flush of the
  // answers it queued): the wait ends in a handler posted after them.
  void onLane(const std::function<void()>& fn) {
    std::promise<void> done;
    asio::post(context, [&] {
      fn();
      asio::post(context, [&done] { done.set_value(); });
    });
    done.get_future().wait();
  }

  // Datagrams that reach `client` within the deadline, up to `want`.
  static std::vector<std::vector<std::uint8_t>> receiveUpTo(udp::socket& client, std::size_t want) {
    std::vector<std::vector<std::uint8_t>> got;
    client.non_blocking(true);
    const auto end = std::chrono::steady_clock::now() + 5s;
    std::array<std::uint8_t, 512> buffer{};
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      boost::system::error_code ec;
      const std::size_t n = client.receive(asio::buffer(buffer), 0, ec);
      if (ec == asio::error::would_block) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      if (ec) break;
      got.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return got;
  }

  asio::io_context context{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{asio::make_work_guard(context)};
  std::thread thread;
  std::shared_ptr<DNSProxySocket> listener;
  udp::endpoint endpoint;
  asio::io_context clients;
};

// More answers than one system call carries, queued by one round of handlers to two clients:
// each arrives once, whole, at its own client, and each sender learns it left. Once the context
// has fallen behind its listener, all of them leave after the round; while it keeps up, every
// kEarlyGroup of them leave at once, within the round, and the rest after it.
TEST_P(LaneTest, AnswersQueuedInOneRoundAllLeaveAndReportTheirOutcome) {
  constexpr int kAnswers = 70;
  constexpr int kEarly = kAnswers / DNSSendPacing::kEarlyGroup * DNSSendPacing::kEarlyGroup;
  for (const bool behind : {true, false}) {
    SCOPED_TRACE(behind ? "behind" : "keeping up");
    udp::socket a(clients, loopback()), b(clients, loopback());
    std::vector<Status> outcomes(kAnswers);
    int reported = 0;
    int reportedDuringRound = -1;
    onLane([&] {
      DNSSendPacing::of(context.get_executor()).setBehind(behind);
      for (int i = 0; i < kAnswers; ++i) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(12 + i), static_cast<std::uint8_t>(i));
        lane().queueSendTo(std::move(bytes), (i % 2 == 0 ? a : b).local_endpoint(), [&, i](Status sent) {
          outcomes[static_cast<std::size_t>(i)] = std::move(sent);
          ++reported;
        });
      }
      reportedDuringRound = reported;
    });
    const auto toA = receiveUpTo(a, kAnswers / 2);
    const auto toB = receiveUpTo(b, kAnswers / 2);
    ASSERT_EQ(toA.size(), std::size_t{kAnswers / 2});
    ASSERT_EQ(toB.size(), std::size_t{kAnswers / 2});
    std::map<std::size_t, int> sizes;
    for (const auto* got : {&toA, &toB}) {
      for (const auto& datagram : *got) {
        ASSERT_GE(datagram.size(), 12u);
        const std::size_t i = datagram.size() - 12;
        EXPECT_EQ(datagram.front(), static_cast<std::uint8_t>(i));
        EXPECT_EQ(&toA == got, i % 2 == 0) << "answer " << i << " reached the other client";
        ++sizes[i];
      }
    }
    EXPECT_EQ(sizes.size(), std::size_t{kAnswers});
    EXPECT_EQ(reportedDuringRound, behind ? 0 : kEarly);
    EXPECT_EQ(reported, kAnswers);
    for (const Status& outcome : outcomes) EXPECT_TRUE(outcome) << outcome.error().message();
  }
}

// An answer the system refuses (an IPv6 destination on an IPv4 socket) fails alone; the
// answers around it still leave.
TEST_P(LaneTest, AnAnswerThatCannotLeaveFailsAloneAndTheOthersGo) {
  udp::socket client(clients, loopback());
  std::vector<std::optional<Status>> outcomes(5);
  onLane([&] {
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      const udp::endpoint to = i == 2 ? udp::endpoint(asio::ip::make_address("::1"), 53) : client.local_endpoint();
      lane().queueSendTo(std::vector<std::uint8_t>(12, static_cast<std::uint8_t>(i)), to,
                         [&outcomes, i](Status sent) { outcomes[i] = std::move(sent); });
    }
  });
  EXPECT_EQ(receiveUpTo(client, 4).size(), 4u);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    ASSERT_TRUE(outcomes[i].has_value()) << i;
    EXPECT_EQ(static_cast<bool>(*outcomes[i]), i != 2) << i;
  }
  EXPECT_FALSE(outcomes[2]->error().message().empty());
}

TEST_P(LaneTest, AnswersQueuedOnAClosedLaneFailAsClosed) {
  udp::socket client(clients, loopback());
  std::optional<Status> outcome;
  onLane([&] {
    lane().close();
    lane().queueSendTo(std::vector<std::uint8_t>(12, 1), client.local_endpoint(),
                       [&outcome](Status sent) { outcome = std::move(sent); });
  });
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().message(), "use of closed network connection");
}

INSTANTIATE_TEST_SUITE_P(SendWays, LaneTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& param) {
  return param.param ? "Batched" : "OneAtATime";
});

// The batched read itself, where the system has one: every waiting datagram with its sender,
// cut to the buffer; nothing waiting is no error; a closed lane is a gone socket.
TEST(DNSProxyLaneBatchRead, ReadsEveryWaitingDatagramWithItsSender) {
  asio::io_context io(1);
  udp::socket socket(io, loopback());
  const udp::endpoint to = socket.local_endpoint();
  DNSProxyLane lane(std::move(socket));
  if (!lane.batched()) GTEST_SKIP() << "no batched receive on this system";
  auto buffers = std::make_unique<std::array<std::array<std::uint8_t, kDNSProxyReadBuffer>, kDNSProxyReadBatch>>();
  std::array<DNSProxyReceived, kDNSProxyReadBatch> received;
  boost::system::error_code error;
  EXPECT_EQ(lane.receiveBatch(*buffers, received, error), 0u);
  EXPECT_FALSE(error) << error.message();

  udp::socket a(io, loopback()), b(io, loopback());
  const std::vector<std::pair<udp::socket*, std::size_t>> sent{
      {&a, 12}, {&b, 40}, {&a, kDNSProxyReadBuffer + 100}, {&b, 1}};
  for (const auto& [from, size] : sent) from->send_to(asio::buffer(std::vector<std::uint8_t>(size, 7)), to);
  std::size_t got = 0;
  for (int i = 0; i < 500 && got < sent.size(); ++i) {
    got += lane.receiveBatch(std::span(*buffers).subspan(got), std::span(received).subspan(got), error);
    ASSERT_FALSE(error) << error.message();
    if (got < sent.size()) std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(got, sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(received[i].size, std::min(sent[i].second, kDNSProxyReadBuffer)) << i;
    EXPECT_EQ(received[i].from, sent[i].first->local_endpoint()) << i;
  }

  lane.close();
  EXPECT_EQ(lane.receiveBatch(*buffers, received, error), 0u);
  EXPECT_EQ(error, asio::error::bad_descriptor);
}

}  // namespace
}  // namespace vk
