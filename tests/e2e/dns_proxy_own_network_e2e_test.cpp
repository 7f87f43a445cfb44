// The proxy's host routes never take the machine's own network into the VPN, on any kind of
// connection: over the real service of a simulated machine, in a network of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/format.h"
#include "e2e/dns_proxy_e2e_fixture.h"
#include "support/journal_runs.h"
#include "winsim/demo_machine.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using testing::FakeDNSAction;
using testing::FakeUpstream;
using testing::kMatchDNS;

constexpr const char* kViaGateway = " via 127.0.10.1";
constexpr const char* kOrdinaryDNS = "203.0.113.53";  // beyond the LAN's router

class DNSProxyOwnNetworkTest : public testing::DNSProxyE2ETest {
 protected:
  // Ethernet on the LAN 192.0.2.0/24 as 192.0.2.2, its router 192.0.2.1 the default route; the
  // DNS server of every adapter (from DHCP) is beyond the router.
  void joinLANWithRouter() {
    ASSERT_TRUE(machine->withState(winsim::Doc::network, [](json& doc) {
      json& ethernet = doc["adapters"][0];
      ethernet["ipv4"]["addresses"] = json::array({"192.0.2.2/24"});
      ethernet["ipv4"]["gateway"] = "192.0.2.1";
      for (json& adapter : doc["adapters"]) adapter["dns"]["ipv4"]["dhcpServers"] = json::array({kOrdinaryDNS});
      doc["routes"] = json::array({testing::vpnNetworkRoute("0.0.0.0", 0, "192.0.2.1", testing::kEthernetIfIndex, 0)});
      return Status{};
    }));
  }
  // The machine scripts/run starts: the Ethernet (6) on the LAN 192.0.2.0/24, its router
  // 192.0.2.1 the default route (metric 0), and the SoftEther VPN Client connected, its adapter
  // (23) on 198.51.100.0/24 with the gateway 198.51.100.1; the configuration names that gateway.
  void useDemoMachine() {
    ASSERT_TRUE(winsim::makeDemoMachine(*machine));
    json config = readConfig();
    config["gateway"] = winsim::kDemoVPNGateway;
    writeConfig(config);
  }
  void addRoute(const json& route) {
    ASSERT_TRUE(machine->withState(winsim::Doc::network, [&route](json& doc) {
      doc["routes"].push_back(route);
      return Status{};
    }));
  }
  // POST /config with the served configuration's gateway replaced: its status and message.
  std::pair<int, json> postGateway(const std::string& gateway) {
    json body = call("GET", "/config");
    body["gateway"] = gateway;
    const platform::HTTPResponse reply = send("POST", "/config", body.dump());
    return {reply.status, json::parse(reply.body, nullptr, false)["message"]};
  }
  void expectGatewayTaken(const std::string& gateway) {
    const auto [status, message] = postGateway(gateway);
    EXPECT_EQ(status, 200) << message;
  }
  // Starts the service and the proxy, asks for a matched name answered with the records and
  // gives the host routes that stood when the answer came.
  std::set<std::string> routesAtMatchedAnswer(const std::vector<testing::FakeARecord>& records) {
    matchServer->setDefault(FakeDNSAction::answer(records));
    startService();
    const json status = startProxy();
    EXPECT_EQ(status["running"], true) << status.dump();
    const auto matched = FakeUpstream::buildQuery(0x5454, "www.example.com");
    std::set<std::string> routesAtAnswer;
    auto reply = ask(matched, &routesAtAnswer);
    EXPECT_TRUE(reply);
    if (reply) {
      EXPECT_EQ(*reply, FakeUpstream::buildAnswer(matched, records));
    }
    return routesAtAnswer;
  }
  // The route results of the name's live event, polled for: each event is stored just after
  // its answer has left.
  json routeResultsOf(const std::string& domain) {
    for (int i = 0; i < 600; ++i) {
      if (i > 0) std::this_thread::sleep_for(100ms);
      const json events = call("GET", "/dns-proxy/events");
      for (const json& e : events["events"]) {
        if (e["domain"] == domain) return e["route_results"];
      }
    }
    ADD_FAILURE() << "no live event of " << domain;
    return json::array();
  }
  void postConfig(const json& body) {
    const platform::HTTPResponse reply = send("POST", "/config", body.dump());
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
  // Nothing of the address is routed, nor was route.exe ever asked to.
  void expectNeverRouted(const std::string& address) {
    for (const std::string& route : hostRoutes()) EXPECT_FALSE(route.starts_with(address + " ")) << route;
    for (const auto& args : testing::journalRunsOf(*machine, "route.exe")) {
      EXPECT_EQ(std::find(args.begin(), args.end(), address), args.end()) << ::testing::PrintToString(args);
    }
  }
};

// An answer naming the machine's own address, its LAN's default gateway, a neighbour on the LAN
// and the DNS server of its unmatched names routes none of them through the VPN, which would cut
// the machine off its own network: each one's route result says why. The rest are routed.
TEST_F(DNSProxyOwnNetworkTest, AnswersNeverRouteTheMachinesOwnNetworkThroughTheGateway) {
  joinLANWithRouter();
  const std::vector<testing::FakeARecord> records = {
      {"192.0.2.1", 300}, {"192.0.2.2", 300}, {"192.0.2.77", 300}, {kOrdinaryDNS, 300}, {"203.0.113.10", 300}};
  EXPECT_EQ(routesAtMatchedAnswer(records),
            (std::set<std::string>{std::string(kMatchDNS) + kViaGateway, std::string("203.0.113.10") + kViaGateway}));

  // The rule warm-up may have routed the same answer first.
  json results = routeResultsOf("www.example.com");
  ASSERT_EQ(results.size(), records.size()) << results.dump();
  EXPECT_TRUE(results[3] == "203.0.113.10=added" || results[3] == "203.0.113.10=already") << results.dump();
  results.erase(3);
  EXPECT_EQ(results,
            json::array({
                "192.0.2.1=skipped:192.0.2.1 в локальной сети этого компьютера (интерфейс 6); через VPN-шлюз не "
                "направляется",
                "192.0.2.2=skipped:192.0.2.2 — адрес этого компьютера; через VPN-шлюз не направляется",
                "192.0.2.77=skipped:192.0.2.77 в локальной сети этого компьютера (интерфейс 6); через VPN-шлюз не "
                "направляется",
                "203.0.113.53=skipped:203.0.113.53 — системный DNS-сервер этого компьютера; через VPN-шлюз не "
                "направляется",
            }));
  EXPECT_EQ(call("POST", "/dns-proxy/stop")["ok"], true);
}

// A PC online through PPPoE or mobile broadband: Windows shows its default route on the
// point-to-point link (next hop 0.0.0.0). That route leads everywhere and is no local network: a
// matched name's address goes through the gateway, and so does the match DNS server, while a
// neighbour on the Ethernet adapter's LAN is still kept off it.
TEST_F(DNSProxyOwnNetworkTest, AnOnLinkDefaultRouteIsNotTheLocalNetwork) {
  ASSERT_TRUE(machine->withState(winsim::Doc::network, [](json& doc) {
    json& ethernet = doc["adapters"][0];
    ethernet["ipv4"]["addresses"] = json::array({"198.51.100.2/24"});
    ethernet["ipv4"]["gateway"] = "";
    doc["adapters"].push_back(testing::pointToPointAdapter(ethernet, "203.0.113.200"));
    doc["routes"] = json::array({testing::pointToPointDefaultRoute()});
    return Status{};
  }));
  EXPECT_EQ(routesAtMatchedAnswer({{"198.51.100.77", 300}, {"203.0.113.10", 300}}),
            (std::set<std::string>{std::string(kMatchDNS) + kViaGateway, std::string("203.0.113.10") + kViaGateway}));

  const json results = routeResultsOf("www.example.com");
  ASSERT_EQ(results.size(), 2u) << results.dump();
  EXPECT_EQ(results[0],
            "198.51.100.77=skipped:198.51.100.77 в локальной сети этого компьютера (интерфейс 6); через VPN-шлюз не "
            "направляется");
  EXPECT_TRUE(results[1] == "203.0.113.10=added" || results[1] == "203.0.113.10=already") << results.dump();
  EXPECT_EQ(call("POST", "/dns-proxy/stop")["ok"], true);
}

// A host route the machine already has to an address on another adapter (a VPN client's
// route to its own server, one of the user's): the proxy's /32 through the gateway would win by
// its metric and take that traffic into the VPN. The answer is given, the address is left to
// its route, and the event and the log name that route.
TEST_F(DNSProxyOwnNetworkTest, AHostRouteOnAnotherAdapterIsNeverShadowed) {
  const json userRoute = testing::vpnNetworkRoute("203.0.113.99", 32, "127.0.20.1", testing::kEthernetIfIndex, 10);
  ASSERT_TRUE(machine->withState(winsim::Doc::network, [&userRoute](json& doc) {
    doc["routes"].push_back(userRoute);
    return Status{};
  }));
  EXPECT_EQ(routesAtMatchedAnswer({{"203.0.113.99", 300}, {"203.0.113.10", 300}}),
            (std::set<std::string>{std::string(kMatchDNS) + kViaGateway, std::string("203.0.113.10") + kViaGateway,
                                   "203.0.113.99 via 127.0.20.1"}));
  const std::string reason =
      "203.0.113.99 уже направлен маршрутом 203.0.113.99/32 через 127.0.20.1 (интерфейс 6); через VPN-шлюз не "
      "направляется";
  const json results = routeResultsOf("www.example.com");
  ASSERT_EQ(results.size(), 2u) << results.dump();
  EXPECT_NE(std::find(results.begin(), results.end(), "203.0.113.99=skipped:" + reason), results.end())
      << results.dump();
  EXPECT_NE(testing::readFile(programData("service.log")).find("203.0.113.99/32: " + reason), std::string::npos);
  for (const auto& args : testing::journalRunsOf(*machine, "route.exe")) {
    EXPECT_EQ(std::find(args.begin(), args.end(), "203.0.113.99"), args.end()) << ::testing::PrintToString(args);
  }
  EXPECT_EQ(call("POST", "/dns-proxy/stop")["ok"], true);
  auto doc = machine->readState(winsim::Doc::network);
  ASSERT_TRUE(doc);
  EXPECT_NE(std::find((*doc)["routes"].begin(), (*doc)["routes"].end(), userRoute), (*doc)["routes"].end());
}

// Another program's host route on the VPN adapter through another next hop: the proxy neither
// changes it to the gateway nor deletes it when the run ends; the answer's event says whose it
// is.
TEST_F(DNSProxyOwnNetworkTest, AHostRouteOfAnotherOnTheVPNAdapterIsLeftAsItStands) {
  const json userRoute = testing::vpnNetworkRoute("203.0.113.40", 32, "127.0.10.5", testing::kVPNIfIndex, 5);
  ASSERT_TRUE(machine->withState(winsim::Doc::network, [&userRoute](json& doc) {
    doc["routes"].push_back(userRoute);
    return Status{};
  }));
  EXPECT_EQ(routesAtMatchedAnswer({{"203.0.113.40", 300}}),
            (std::set<std::string>{std::string(kMatchDNS) + kViaGateway, "203.0.113.40 via 127.0.10.5"}));
  const json results = routeResultsOf("www.example.com");
  EXPECT_EQ(results, json::array({"203.0.113.40=existing:маршрут 203.0.113.40/32 через 127.0.10.5 (интерфейс 9) "
                                  "проложен не DNS-прокси; оставлен как есть"}));
  EXPECT_EQ(call("POST", "/dns-proxy/stop")["ok"], true);
  for (const auto& args : testing::journalRunsOf(*machine, "route.exe")) {
    EXPECT_EQ(std::find(args.begin(), args.end(), "203.0.113.40"), args.end()) << ::testing::PrintToString(args);
  }
  auto doc = machine->readState(winsim::Doc::network);
  ASSERT_TRUE(doc);
  EXPECT_NE(std::find((*doc)["routes"].begin(), (*doc)["routes"].end(), userRoute), (*doc)["routes"].end());
}

// The VPN gateway set to the LAN's router, a neighbour on the LAN or the machine's own address:
// POST /config refuses it with a text that names the setting and stores nothing; planted in the
// file, the proxy does not start on it and routes nothing.
TEST_F(DNSProxyOwnNetworkTest, AGatewayOnTheMachinesOwnNetworkIsRefused) {
  joinLANWithRouter();
  const json original = dnsSettings();
  startService();
  const json served = call("GET", "/config");
  const std::string onLAN =
      "это адрес в локальной сети этого компьютера (интерфейс 6), а нужен адрес шлюза "
      "VPN-подключения";
  const std::pair<const char*, std::string> cases[] = {
      {"192.0.2.1", "Шлюз VPN «192.0.2.1» не принят: " + onLAN},
      {"192.0.2.77", "Шлюз VPN «192.0.2.77» не принят: " + onLAN},
      {"192.0.2.2",
       "Шлюз VPN «192.0.2.2» не принят: это адрес самого компьютера, а нужен адрес шлюза "
       "VPN-подключения"},
  };
  for (const auto& [gateway, refusal] : cases) {
    SCOPED_TRACE(gateway);
    json body = served;
    body["gateway"] = gateway;
    const platform::HTTPResponse reply = send("POST", "/config", body.dump());
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_EQ(json::parse(reply.body, nullptr, false)["message"], refusal) << reply.body;
    EXPECT_EQ(call("GET", "/config")["gateway"], testing::kVPNGateway);
  }

  // The router answers pings: only the route check stands in the way.
  ASSERT_TRUE(machine->withState(winsim::Doc::network, [](json& doc) {
    doc["reachability"]["192.0.2.1"] = true;
    return Status{};
  }));
  json planted = readConfig();
  planted["gateway"] = "192.0.2.1";
  writeConfig(planted);
  const json status = startProxy();
  EXPECT_EQ(status["running"], false) << status.dump();
  EXPECT_NE(status["last_error"].get<std::string>().find(cases[0].second), std::string::npos) << status.dump();
  expectNeverRouted(kMatchDNS);
  EXPECT_EQ(dnsSettings(), original);
}

// The VPN link's own network and broadcast addresses are no hosts, and its neighbours are
// reached through the VPN adapter as they are: none of them gets a /32 through the gateway.
TEST_F(DNSProxyOwnNetworkTest, TheVPNLinksOwnAddressesGetNoHostRoute) {
  ASSERT_TRUE(machine->withState(winsim::Doc::network, [](json& doc) {
    doc["adapters"][1]["ipv4"]["addresses"] = json::array({"198.51.100.2/24"});
    doc["reachability"] = {{"198.51.100.1", true}};
    return Status{};
  }));
  json config = readConfig();
  config["gateway"] = "198.51.100.1";
  writeConfig(config);
  EXPECT_EQ(routesAtMatchedAnswer(
                {{"198.51.100.0", 300}, {"198.51.100.255", 300}, {"198.51.100.77", 300}, {"203.0.113.10", 300}}),
            (std::set<std::string>{std::string(kMatchDNS) + " via 198.51.100.1", "203.0.113.10 via 198.51.100.1"}));
  json results = routeResultsOf("www.example.com");
  std::sort(results.begin(), results.end());
  // The rule warm-up may have routed the same answer first.
  ASSERT_EQ(results.size(), 4u) << results.dump();
  if (results[3] == "203.0.113.10=already") results[3] = "203.0.113.10=added";
  EXPECT_EQ(results, json::array({
                         "198.51.100.0=skipped:198.51.100.0 — адрес сети VPN-подключения, а не узла; через VPN-шлюз "
                         "не направляется",
                         "198.51.100.255=skipped:198.51.100.255 — адрес сети VPN-подключения, а не узла; через "
                         "VPN-шлюз не направляется",
                         "198.51.100.77=already",
                         "203.0.113.10=added",
                     }))
      << results.dump();
  for (const char* address : {"198.51.100.0", "198.51.100.255", "198.51.100.77"}) expectNeverRouted(address);
  EXPECT_EQ(call("POST", "/dns-proxy/stop")["ok"], true);
}

// Many VPN clients give their adapter a default route of its own from DHCP, dearer than the
// LAN's, through the gateway or through another host of the VPN link. The adapter is still the
// VPN's: the proxy starts on its gateway, matched names go through it, and POST /config takes it.
TEST_F(DNSProxyOwnNetworkTest, AVPNAdaptersOwnDefaultRouteKeepsItsGatewayAccepted) {
  useDemoMachine();
  addRoute(testing::vpnNetworkRoute("0.0.0.0", 0, winsim::kDemoVPNGateway, 23, 35));
  const std::string viaVPN = std::string(" via ") + winsim::kDemoVPNGateway;
  EXPECT_EQ(routesAtMatchedAnswer({{"203.0.113.10", 300}}),
            (std::set<std::string>{std::string(kMatchDNS) + viaVPN, "203.0.113.10" + viaVPN}));
  expectGatewayTaken(winsim::kDemoVPNGateway);
  EXPECT_EQ(call("POST", "/dns-proxy/stop")["ok"], true);

  ASSERT_TRUE(machine->withState(winsim::Doc::network, [](json& doc) {
    for (json& route : doc["routes"]) {
      if (route["ifIndex"] == 23 && route["prefixLength"] == 0) route["nextHop"] = "198.51.100.254";
    }
    return Status{};
  }));
  expectGatewayTaken(winsim::kDemoVPNGateway);
  const json status = startProxy();
  EXPECT_EQ(status["running"], true) << status.dump();
  EXPECT_TRUE(hostRoutes().contains(std::string(kMatchDNS) + viaVPN));
  // The recovery check of the running proxy takes the gateway too.
  const json recovery = call("POST", "/recovery/status");
  ASSERT_TRUE(recovery["errors"].is_array()) << recovery.dump();
  for (const json& error : recovery["errors"]) {
    EXPECT_EQ(error.get<std::string>().find("Шлюз VPN"), std::string::npos) << recovery.dump();
  }
  EXPECT_EQ(call("GET", "/dns-proxy/status?fast=1")["running"], true);
  EXPECT_EQ(call("POST", "/dns-proxy/stop")["ok"], true);
}

// The LAN's router stays a LAN router beside another way out (a Wi-Fi adapter with a default
// route of its own), and an address that names no host is no gateway: the loopback, "this
// network", the broadcast, a group and the VPN link's own network and broadcast addresses.
// POST /config refuses each one and stores nothing; planted in the file, the proxy does not start
// on one that answers pings, and nothing is routed through it.
TEST_F(DNSProxyOwnNetworkTest, NoLANRouterAndNoAddressThatIsNoHostIsAGateway) {
  useDemoMachine();
  ASSERT_TRUE(machine->withState(winsim::Doc::network, [](json& doc) {
    json wifi = doc["adapters"][0];
    wifi["guid"] = "{3D6A1F0E-5B8C-4E27-9A41-0C7E2B9D5F38}";
    wifi["ifIndex"] = 7;
    wifi["alias"] = "Wi-Fi";
    wifi["description"] = "Simulated Wi-Fi Adapter";
    wifi["ifType"] = 71;
    wifi["ipv4"]["addresses"] = json::array({"10.77.0.2/24"});
    wifi["ipv4"]["gateway"] = "10.77.0.1";
    doc["adapters"].push_back(wifi);
    doc["routes"].push_back(testing::vpnNetworkRoute("0.0.0.0", 0, "10.77.0.1", 7, 0));
    doc["reachability"]["198.51.100.255"] = true;
    return Status{};
  }));
  const json original = dnsSettings();
  startService();
  auto refusal = [](const std::string& gateway, const std::string& why) {
    return "Шлюз VPN «" + gateway + "» не принят: " + why + ", а нужен адрес шлюза VPN-подключения";
  };
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.1", "это адрес в локальной сети этого компьютера (интерфейс 6)"},
      {"127.0.0.1", "это адрес самого компьютера"},
      {"0.0.0.0", "это нулевой адрес"},
      {"255.255.255.255", "это широковещательный адрес"},
      {"224.0.0.1", "это групповой адрес"},
      {"198.51.100.0", "это адрес самой сети (интерфейс 23)"},
      {"198.51.100.255", "это широковещательный адрес сети (интерфейс 23)"},
  };
  for (const auto& [gateway, why] : cases) {
    SCOPED_TRACE(gateway);
    EXPECT_EQ(postGateway(gateway), std::make_pair(400, json(refusal(gateway, why))));
    EXPECT_EQ(call("GET", "/config")["gateway"], winsim::kDemoVPNGateway);
  }

  for (const auto& [gateway, why] : {cases[0], cases[6]}) {
    SCOPED_TRACE(gateway);
    json planted = readConfig();
    planted["gateway"] = gateway;
    writeConfig(planted);
    const json status = startProxy();
    EXPECT_EQ(status["running"], false) << status.dump();
    EXPECT_NE(status["last_error"].get<std::string>().find(refusal(gateway, why)), std::string::npos) << status.dump();
    expectNeverRouted(kMatchDNS);
    for (const auto& args : testing::journalRunsOf(*machine, "route.exe")) {
      EXPECT_EQ(std::find(args.begin(), args.end(), gateway), args.end()) << ::testing::PrintToString(args);
    }
    EXPECT_EQ(dnsSettings(), original);
  }
}

// The match DNS server is also the PC's ordinary DNS server (8.8.8.8 from the router, here a
// documentation address): the proxy starts and routes it through the VPN while it runs, and
// after a stop, and after the VPN is lost, no route of the proxy's through the gateway stands
// between the PC and its ordinary DNS.
TEST_F(DNSProxyOwnNetworkTest, TheOrdinaryDNSServerAsTheMatchDNSServerIsFreedAtEveryStop) {
  joinLANWithRouter();
  json config = readConfig();
  config["match_dns"] = kOrdinaryDNS;
  writeConfig(config);
  const json original = dnsSettings();
  const std::string ordinaryRoute = std::string(kOrdinaryDNS) + kViaGateway;
  startService();
  const json started = startProxy();
  ASSERT_EQ(started["running"], true) << started.dump();
  EXPECT_TRUE(hostRoutes().contains(ordinaryRoute));
  EXPECT_EQ(call("POST", "/dns-proxy/stop")["ok"], true);
  EXPECT_FALSE(hostRoutes().contains(ordinaryRoute));
  EXPECT_EQ(dnsSettings(), original);

  // The VPN is lost while the proxy runs: the fail-safe's stop frees the ordinary DNS too.
  ASSERT_EQ(startProxy()["running"], true);
  EXPECT_TRUE(hostRoutes().contains(ordinaryRoute));
  ASSERT_TRUE(machine->withState(winsim::Doc::network, [](json& doc) {
    doc["reachability"][testing::kVPNGateway] = false;
    return Status{};
  }));
  // The stop restores the DNS while the socket still answers and closes it just after, so the
  // proxy's end is waited for as well.
  auto proxyRuns = [this] { return call("GET", "/dns-proxy/status?fast=1")["running"] == true; };
  bool freed = false;
  for (int i = 0; i < 600; ++i) {
    freed = !hostRoutes().contains(ordinaryRoute) && dnsSettings() == original;
    if (freed && !proxyRuns()) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(freed) << ::testing::PrintToString(hostRoutes()) << dnsSettings().dump();
  EXPECT_FALSE(proxyRuns());
}

// The match DNS server set to the LAN's router or the machine's own address: its /32 route
// through the VPN would cut the PC off its router. POST /config refuses it in the start's words,
// planted in the file the start refuses it with a text that names the setting, and so does
// the check of a running proxy when the setting changes; nothing of it is routed, the Windows DNS stays.
TEST_F(DNSProxyOwnNetworkTest, TheMatchDNSServerIsNeverRoutedOutOfTheMachinesOwnNetwork) {
  joinLANWithRouter();
  const json original = dnsSettings();
  startService();
  const json served = call("GET", "/config");
  auto refusal = [](const std::string& address, const std::string& reason) {
    return sformat(
        "DNS совпадений «%s» не подходит: %s; через VPN-шлюз не направляется; нужен адрес DNS-сервера, доступного "
        "через VPN-шлюз, например 8.8.8.8; локальный DNS не включён",
        address, reason);
  };

  struct Case {
    const char* matchDNS;
    const char* reason;
  };
  const Case cases[] = {
      {"192.0.2.1", "192.0.2.1 в локальной сети этого компьютера (интерфейс 6)"},  // the LAN's router
      {"192.0.2.2", "192.0.2.2 — адрес этого компьютера"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.matchDNS);
    const std::string refused = refusal(c.matchDNS, c.reason);
    // Refused where it is set, in the start's own words: nothing is stored.
    json body = served;
    body["match_dns"] = c.matchDNS;
    const json before = call("GET", "/config");
    const platform::HTTPResponse reply = send("POST", "/config", body.dump());
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_EQ(json::parse(reply.body, nullptr, false)["message"], refused) << reply.body;
    EXPECT_EQ(call("GET", "/config"), before);

    // Planted in the file, the start refuses it the same way.
    writeConfig(body);
    // A recovery check may start it too, with the same configuration: the last start's word counts.
    send("POST", "/dns-proxy/start");
    const json status = waitForStatus(
        [&](const json& s) { return s["starting"] == false && (s["running"] == true || s["last_error"] == refused); });
    EXPECT_EQ(status["running"], false) << status.dump();
    EXPECT_EQ(status["listen_mode"], "route-not-ready") << status.dump();
    EXPECT_EQ(status["last_error"], refused) << status.dump();
    EXPECT_EQ(status["start_stage"], "Ошибка запуска");
    expectNeverRouted(c.matchDNS);
    EXPECT_EQ(dnsSettings(), original);
  }

  // Running with a server beyond the VPN, the setting in the file turned to the router: the
  // check stops the proxy, putting the Windows DNS back.
  json body = served;
  body["match_dns"] = kMatchDNS;
  postConfig(body);
  const json started = startProxy();
  ASSERT_EQ(started["running"], true) << started.dump();
  body["match_dns"] = "192.0.2.1";
  body["dns_proxy_enabled"] = true;
  writeConfig(body);
  const json refused = refusal("192.0.2.1", "192.0.2.1 в локальной сети этого компьютера (интерфейс 6)");
  // The check that stops it, or a later one that tried to start it again, says why.
  json recovery;
  auto saysWhy = [&recovery, &refused] {
    return recovery.is_object() && recovery["errors"].is_array() &&
           std::find(recovery["errors"].begin(), recovery["errors"].end(), refused) != recovery["errors"].end();
  };
  for (int i = 0; i < 600 && !saysWhy(); ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    recovery = call("POST", "/recovery/status");
  }
  const json stopped = waitForStatus([](const json& s) { return s["running"] == false; });
  EXPECT_EQ(stopped["running"], false) << stopped.dump();
  EXPECT_TRUE(saysWhy()) << recovery.dump();
  expectNeverRouted("192.0.2.1");
  EXPECT_EQ(dnsSettings(), original);
}

}  // namespace
}  // namespace vk
