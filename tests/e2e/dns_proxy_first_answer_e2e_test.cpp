// The proxy answers unmatched names from the ordinary DNS from its very first answer: while the
// switch of the Windows DNS is still under way, and after a restart that follows a crash.
#include <gtest/gtest.h>

#include <thread>

#include "e2e/dns_proxy_e2e_fixture.h"
#include "support/eventually.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using testing::FakeUpstream;

class DNSProxyFirstAnswerE2ETest : public testing::DNSProxyE2ETest {
 protected:
  // Asks 127.0.0.1 for an unmatched name until a reply comes (the socket may not be bound yet)
  // and gives that first reply; empty when none came within a generous minute.
  std::vector<std::uint8_t> firstReply(const std::vector<std::uint8_t>& query) {
    namespace asio = boost::asio;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      asio::io_context io;
      const asio::ip::address ip = asio::ip::make_address("127.0.0.1");
      asio::ip::udp::socket client(io, {ip, 0});
      boost::system::error_code ec;
      client.send_to(asio::buffer(query), {ip, 53}, 0, ec);
      std::vector<std::uint8_t> reply(4096);
      std::vector<std::uint8_t> got;
      client.async_receive(asio::buffer(reply), [&](boost::system::error_code error, std::size_t n) {
        if (!error) got.assign(reply.begin(), reply.begin() + static_cast<long>(n));
      });
      io.run_for(300ms);
      if (!got.empty()) return got;
    }
    return {};
  }
  static std::vector<std::uint8_t> ordinaryAnswer(const std::vector<std::uint8_t>& query) {
    return FakeUpstream::buildAnswer(query, {{testing::kOrdinaryDNSAnswer, 300}});
  }
};

// The IPv6 step of the switch is slow: Windows lists 127.0.0.1 already, and the proxy answers
// there with the ordinary DNS's answer before the switch is done.
TEST_F(DNSProxyFirstAnswerE2ETest, WhileTheSwitchIsUnderWayTheOrdinaryDNSAnswers) {
  writeFaults(json::array({{{"program", "netsh.exe"},
                            {"args_contains", json::array({"ipv6", "address=none"})},
                            {"action", "delay"},
                            {"delay_ms", 3000}}}));
  startService();
  send("POST", "/dns-proxy/start");
  ASSERT_TRUE(testing::eventually([&] { return listedProxyAddresses().contains("127.0.0.1"); }, 60s, 10ms))
      << dnsSettings().dump();
  ASSERT_EQ(call("GET", "/dns-proxy/status?fast=1")["starting"], true) << "the switch ended before the question";
  const auto query = FakeUpstream::buildQuery(0x7171, "www.other.org");
  EXPECT_EQ(firstReply(query), ordinaryAnswer(query));
  const json started = waitForStatus([](const json& s) { return s["starting"] == false; });
  EXPECT_EQ(started["running"], true) << started.dump();
}

// Killed while the proxy ran, the service comes back with Windows still on 127.0.0.1: the first
// answer of the proxy it starts again is the ordinary DNS's, whose servers the backup names,
// while the reading of the Windows DNS (netsh's part slowed) is still under way.
TEST_F(DNSProxyFirstAnswerE2ETest, AfterACrashTheFirstAnswerIsTheOrdinaryDNSs) {
  startService();
  ASSERT_EQ(startProxy()["running"], true);
  crashService();
  ASSERT_TRUE(listedProxyAddresses().contains("127.0.0.1")) << dnsSettings().dump();
  writeFaults(json::array({{{"program", "netsh.exe"},
                            {"args_contains", json::array({"show", "dnsservers"})},
                            {"action", "delay"},
                            {"delay_ms", 2000}}}));
  ASSERT_TRUE(manager->start(testing::kServiceNameE2E));
  const auto query = FakeUpstream::buildQuery(0x7272, "www.other.org");
  EXPECT_EQ(firstReply(query), ordinaryAnswer(query));
  ASSERT_TRUE(manager->waitForState(testing::kServiceNameE2E, kServiceRunning, 60s));
  const json started = waitForStatus([](const json& s) { return s["starting"] == false && s["running"] == true; });
  EXPECT_EQ(started["running"], true) << started.dump();
}

}  // namespace
}  // namespace vk
