// The API's port held by another program when the server starts: on both builds the server
// says so in the log, tries again, and answers once the port is free.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>

#include "core/app_paths.h"
#include "core/live_config.h"
#include "dnsproxy/dns_events.h"
#include "dnsproxy/dns_health.h"
#include "dnsproxy/proxy_state.h"
#include "platform/http_client.h"
#include "service/api_server.h"
#include "support/eventually.h"
#include "support/fake_api_ports.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "systemdns/dns_upstreams.h"

namespace vk {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(ServiceAPIBindTest, APortHeldByAnotherProgramIsTakenOnceItIsFree) {
  testing::TempDir dir;
  testing::ScopedEnv programData{"ProgramData", dir.path()};
  asio::io_context io;
  asio::ip::tcp::acceptor holder(io);
  holder.open(asio::ip::tcp::v4());
  // Port 0 lets the system pick a free port, so the test cannot clash with one already in use; the
  // number picked is read back below.
  holder.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
  holder.listen();
  const std::uint16_t port = holder.local_endpoint().port();

  testing::FakeClock clock;
  ActiveDNSProxyConfig live{clock};
  live.setEffects({.log = [](const std::string&) {}});
  DNSProxyEventLog events{clock};
  DNSProxyRunState runState{clock};
  dnsHealthTracker health;
  SystemDNSUpstreams upstreams;
  testing::FakeAPIPorts ports;
  ServiceAPIContext ctx = ports.context(live, events, runState, health, upstreams, clock, port);
  ctx.timeouts.bindRetry = 20ms;
  auto server = startServiceAPIServer(ctx);
  // Starting succeeds although the port is taken: the failed bind shows up in the log, not as an
  // error returned here.
  ASSERT_TRUE(server) << server.error().message();
  // Ends at "bind: " so that the match does not depend on the wording of the reason that follows.
  const std::string refused = "] Service API error: listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: ";
  const auto logHas = [](const std::string& text) {
    return testing::readFile(serviceLogPath()).find(text) != std::string::npos;
  };
  // The refusal has to be seen before the holder closes; otherwise the first bind could succeed
  // and no retry would be tested.
  ASSERT_TRUE(testing::eventually([&] { return logHas(refused); })) << testing::readFile(serviceLogPath());

  holder.close();
  auto http = platform::makeHTTPClient();
  const platform::HTTPRequest ping{.url = "http://127.0.0.1:" + std::to_string(port) + "/ping", .timeout = 10s};
  // Until the retry has bound the port a send can fail, and an empty reply counts as not yet.
  EXPECT_TRUE(testing::eventually(
      [&] {
        auto reply = http->send(ping);
        return reply && reply->status == 200;
      },
      60s, 20ms));
  // A server still waiting for its port reports 0 here.
  EXPECT_EQ((*server)->port(), port);
  // Both checks below use this one reading. Equal offsets from find and rfind mean a single
  // occurrence; two npos would be equal too, but the wait above has already found the text.
  const std::string log = testing::readFile(serviceLogPath());
  EXPECT_NE(log.find("Service API listening on http://127.0.0.1:" + std::to_string(port) + " after retrying"),
            std::string::npos)
      << log;
  // Told once, however long the port was held.
  EXPECT_EQ(log.find(refused), log.rfind(refused)) << log;
  EXPECT_TRUE(shutdownServiceAPIServer(server->get()));
}

}  // namespace
}  // namespace vk
