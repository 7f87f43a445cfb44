// The DNS proxy of the real service on a simulated machine with a VPN adapter, in a network of
// the test's own: the match DNS server answers on loopback; the machine's own DNS server (from
// DHCP) is the fixture's ordinary DNS.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "e2e/real_service_fixture.h"
#include "support/fake_upstream.h"
#include "winsim/journal.h"

namespace vk::testing {

inline constexpr const char* kMatchDNS = "127.0.0.2";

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

  // The user's own change of the Windows DNS, one entry per adapter as dnsSettings() gives.
  void setDNSSettings(const json& settings) {
    ASSERT_TRUE(machine->withState(winsim::Doc::network, [&settings](json& doc) {
      for (std::size_t i = 0; i < doc["adapters"].size() && i < settings.size(); ++i) {
        doc["adapters"][i]["dns"] = settings[i];
      }
      return Status{};
    }));
  }
  // A stop that ends the run and gives the Windows DNS back exactly.
  void expectStopRestores(const json& original) {
    const json stopped = call("POST", "/dns-proxy/stop");
    EXPECT_EQ(stopped["ok"], true) << stopped.dump();
    EXPECT_EQ(stopped["status"]["running"], false) << stopped.dump();
    EXPECT_EQ(stopped["status"]["start_stage"], "Остановлен");
    EXPECT_EQ(dnsSettings(), original);
  }
  // The upstream of the event of `domain` (null when none comes). Each event is stored just
  // after its answer has left, so it is polled for.
  json upstreamOf(const std::string& domain) {
    for (int i = 0; i < 600; ++i) {
      const json events = call("GET", "/dns-proxy/events");
      if (events.contains("events"))
        for (const json& e : events["events"])
          if (e["domain"] == domain) return e["upstream"];
      std::this_thread::sleep_for(100ms);
    }
    return json();
  }
  // A fault rule: each netsh run whose arguments contain `args` (a text, or all texts of a list)
  // fails with exit code 1 and Windows's text.
  static json failingNetsh(const json& args,
                           const std::string& output = "The requested operation requires elevation.") {
    return {
        {"program", "netsh.exe"}, {"args_contains", args}, {"action", "fail"}, {"exit_code", 1}, {"output", output}};
  }
  void writeFaults(const json& rules) {
    testing::writeFile(machine->dir() + "/faults.json", json{{"rules", rules}}.dump());
  }
  // The service started, its proxy started and then stopped while netsh refuses every restore,
  // so that it answers on until the Windows DNS is back; the refusal stays. The stop's reply.
  json keepProxyAnswering() {
    startService();
    EXPECT_EQ(startProxy()["running"], true);
    writeFaults(json::array({failingNetsh("set dnsservers")}));
    const json stopped = call("POST", "/dns-proxy/stop");
    EXPECT_EQ(stopped["status"]["state"], "kept_serving") << stopped.dump();
    return stopped;
  }
  // The service killed as a crash would end it; the manager reads it as stopped afterwards.
  void crashService() {
    auto record = manager->query(kServiceNameE2E);
    ASSERT_TRUE(record && record->status.pid > 0);
    ::kill(static_cast<pid_t>(record->status.pid), SIGKILL);
    waitForServiceEnd();
  }
  // The service has ended (killed by the test or a fault rule): the manager reads it as stopped
  // and its API port is free again.
  void waitForServiceEnd() {
    auto stopped = manager->waitForState(kServiceNameE2E, kServiceStopped, 60s);
    ASSERT_TRUE(stopped) << stopped.error().message();
    // A stand-in the service had started may still hold its inherited API socket.
    endStandInsOf(machine->dir() + "/bin/");
    bool portFree = false;
    for (int i = 0; i < 600 && !portFree; ++i) {
      boost::asio::io_context io;
      boost::asio::ip::tcp::acceptor probe(io);
      boost::system::error_code ec;
      probe.open(boost::asio::ip::tcp::v4(), ec);
      if (!ec) probe.bind({boost::asio::ip::make_address("127.0.0.1"), 18754}, ec);
      portFree = !ec;
      if (!portFree) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(portFree) << "the API port stays taken after the crash";
  }
  std::size_t routeExeRuns() {
    auto journal = winsim::readJournal(*machine);
    if (!journal) return 0;  // nothing has run yet
    return static_cast<std::size_t>(
        std::count_if(journal->begin(), journal->end(), [](const auto& e) { return e.program == "route.exe"; }));
  }

  std::unique_ptr<FakeUpstream> matchServer;
};

}  // namespace vk::testing
