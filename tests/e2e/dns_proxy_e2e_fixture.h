// The DNS proxy of the real service on a simulated machine with a VPN adapter, in a network of
// the test's own: the match DNS server answers on loopback; the machine's own DNS server is a
// documentation address, since a loopback address in the Windows DNS reads as a proxy left
// behind, and the socket layer's guard keeps an unmatched query from leaving (the client gets
// SERVFAIL).
#pragma once

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "e2e/real_service_fixture.h"
#include "support/fake_upstream.h"

namespace vk::testing {

inline constexpr const char* kMatchDNS = "127.0.0.2";
inline constexpr const char* kSystemDNS = "192.0.2.53";

class DNSProxyE2ETest : public RealServiceTest {
 protected:
  void SetUp() override {
    RealServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(machine->withState(winsim::Doc::network, [](json& doc) {
      for (json& adapter : doc["adapters"]) {
        adapter["dns"] = {
            {"ipv4", {{"source", "dhcp"}, {"dhcpServers", json::array({kSystemDNS})}, {"nameServer", ""}}},
            {"ipv6", {{"source", "dhcp"}, {"dhcpServers", json::array()}, {"nameServer", ""}}}};
      }
      return Status{};
    }));
    auto server = FakeUpstream::start({.address = kMatchDNS, .port = 53});
    ASSERT_TRUE(server) << server.error().message();
    matchServer = std::move(*server);
    writeConfig({{"gateway", testing::kVPNGateway},
                 {"match_dns", kMatchDNS},
                 {"dns_proxy_enabled", false},
                 {"domain_suffixes", json::array({"example.com"})}});
  }

  // Polls the fast status until `done` holds or a generous minute passes.
  json waitForStatus(const std::function<bool(const json&)>& done) {
    json status;
    for (int i = 0; i < 600; ++i) {
      status = call("GET", "/dns-proxy/status?fast=1");
      if (done(status)) break;
      std::this_thread::sleep_for(100ms);
    }
    return status;
  }
  // POST /dns-proxy/start, then the fast status once the start has ended.
  json startProxy() {
    send("POST", "/dns-proxy/start");
    return waitForStatus([](const json& s) { return s["starting"] == false && s["listen_mode"] != ""; });
  }
  json dnsSettings() {
    auto doc = machine->readState(winsim::Doc::network);
    EXPECT_TRUE(doc);
    json out = json::array();
    if (doc) {
      for (const json& adapter : (*doc)["adapters"]) out.push_back(adapter["dns"]);
    }
    return out;
  }
  std::set<std::string> hostRoutes() {
    std::set<std::string> out;
    auto doc = machine->readState(winsim::Doc::network);
    EXPECT_TRUE(doc);
    for (const auto& r : (*doc)["routes"]) {
      if (r["prefixLength"] == 32)
        out.insert(r["destination"].get<std::string>() + " via " + r["nextHop"].get<std::string>());
    }
    return out;
  }
  // Asks the proxy on 127.0.0.1:53; the routes are read the moment the answer arrives.
  std::optional<std::vector<std::uint8_t>> ask(const std::vector<std::uint8_t>& query,
                                               std::set<std::string>* routesAtAnswer = nullptr,
                                               const char* proxy = "127.0.0.1") {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket client(io, {boost::asio::ip::make_address(proxy), 0});
    client.send_to(boost::asio::buffer(query), {boost::asio::ip::make_address(proxy), 53});
    std::vector<std::uint8_t> reply(4096);
    std::optional<std::vector<std::uint8_t>> got;
    client.async_receive(boost::asio::buffer(reply), [&](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      if (routesAtAnswer) *routesAtAnswer = hostRoutes();
      got.emplace(reply.begin(), reply.begin() + static_cast<long>(n));
    });
    io.run_for(20s);
    return got;
  }

  std::unique_ptr<FakeUpstream> matchServer;
};

}  // namespace vk::testing
