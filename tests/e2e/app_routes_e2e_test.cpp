// The /apps endpoints over real HTTP against the real service of a simulated machine: the
// journal is loaded before the service reports running, routes go through the route.exe
// stand-in, and the worker's switches reach the machine-wide configuration.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "approuting/app_records.h"
#include "approuting/app_records_json.h"
#include "base/format.h"
#include "e2e/real_service_fixture.h"
#include "support/journal_runs.h"
#include "winsim/journal.h"
#include "winsim/process_table.h"
#include "winsim/routing_table.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using Args = std::vector<std::string>;

class AppRoutesE2ETest : public testing::RealServiceTest {
 protected:
  void SetUp() override {
    RealServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(winsim::setSimProcesses(
        *machine, {{4100, "app.exe", R"(C:\Apps\app.exe)"}, {4200, "other.exe", R"(C:\Other\other.exe)"}}));
    ASSERT_TRUE(winsim::setSimTCPRows(*machine, {{5, "127.0.10.2", 50000, "203.0.113.10", 443, 4100},
                                                 {5, "127.0.10.2", 50001, "192.168.1.10", 445, 4100},
                                                 {5, "127.0.10.2", 50002, "198.51.100.7", 443, 4200}}));
  }
  bool serviceLogHas(const std::string& message) {
    return testing::readFile(programData("service.log")).find("] " + message + "\r\n") != std::string::npos;
  }
  bool waitForServiceLog(const std::string& message) {
    for (int i = 0; i < 500 && !serviceLogHas(message); ++i) std::this_thread::sleep_for(20ms);
    return serviceLogHas(message);
  }
  std::vector<Args> routeRuns() { return testing::journalRunsOf(*machine, "route.exe"); }
  // The host routes through the VPN gateway in the machine's routing table, as "ip/32".
  std::set<std::string> gatewayHostRoutes() {
    std::set<std::string> out;
    auto network = machine->readState(winsim::Doc::network);
    EXPECT_TRUE(network) << network.error().message();
    if (!network) return out;
    for (const winsim::SimRoute& r : winsim::simIPv4Routes(*network)) {
      if (r.prefixLength == 32 && formatIPv4(r.nextHop) == testing::kVPNGateway) {
        out.insert(formatIPv4(r.destination) + "/32");
      }
    }
    return out;
  }
};

TEST_F(AppRoutesE2ETest, EndpointsOverTheRealService) {
  writeConfig({{"gateway", testing::kVPNGateway},
               {"match_dns", "127.0.0.53"},
               {"tracked_apps", {"app.exe"}},
               {"app_route_ttl_minutes", 30}});
  // A route from the service's last run, still due.
  ManagedAppRoute old;
  old.Route = "198.51.100.99/32";
  old.IP = "198.51.100.99";
  old.Gateway = testing::kVPNGateway;
  old.ExpiresAt = std::chrono::system_clock::now() + 10min;
  old.AddCount = 1;
  old.LastResult = "added";
  testing::writeFile(programData("app_routes.json"), json::array({toJSON(old)}).dump(2));
  startService();

  json list = call("GET", "/apps/routes/list");
  EXPECT_EQ(list["count"], 1);
  EXPECT_EQ(list["routes"][0]["route"], "198.51.100.99/32");
  EXPECT_EQ(list["message"], "managed app routes list");

  json connections = call("GET", "/apps/connections");
  EXPECT_EQ(connections["ok"], true);
  EXPECT_EQ(connections["tracked_apps"], 1);
  EXPECT_EQ(connections["matched_processes"], 1);
  EXPECT_EQ(connections["count"], 2);
  EXPECT_EQ(connections["managed_routes"], 1);
  EXPECT_EQ(connections["message"], "native app monitor via IP Helper API");
  EXPECT_EQ(connections["processes"][0]["match_kind"], "exe-name");
  EXPECT_EQ(connections["connections"][1]["remote_address"], "203.0.113.10");
  EXPECT_EQ(connections["connections"][1]["route_candidate"], true);
  const json other = call("GET", "/apps/connections?target=%20other.exe%20");
  EXPECT_EQ(other["processes"][0]["process_name"], "other");
  EXPECT_EQ(call("GET", "/apps/connections?target=")["processes"][0]["process_name"], "app");

  json apply = call("POST", "/apps/routes/apply");
  EXPECT_EQ(apply["ok"], true) << apply.dump();
  EXPECT_EQ(apply["added"], 1);
  EXPECT_EQ(apply["skipped"], 1);
  EXPECT_EQ(apply["managed_routes"], 2);
  EXPECT_EQ(apply["routes"], json::array({"203.0.113.10/32"}));
  EXPECT_EQ(
      routeRuns(),
      (std::vector<Args>{{"ADD", "203.0.113.10", "MASK", "255.255.255.255", testing::kVPNGateway, "METRIC", "1"}}));

  json start = call("POST", "/apps/autoroute/start");
  EXPECT_EQ(start["ok"], true) << start.dump();
  EXPECT_EQ(start["running"], true);
  EXPECT_EQ(readConfig()["app_auto_route_enabled"], true);
  EXPECT_EQ(readConfig()["app_monitor_enabled"], true);
  json status = call("GET", "/apps/autoroute/status");
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["status"]["ok"], true);
  json stop = call("POST", "/apps/autoroute/stop");
  EXPECT_EQ(stop["ok"], true);
  EXPECT_EQ(stop["running"], false);
  EXPECT_EQ(readConfig()["app_auto_route_enabled"], false);
  EXPECT_EQ(readConfig()["app_monitor_enabled"], true);
  // The stop does not wait: the worker may still finish a pass, which would see the route again.
  ASSERT_TRUE(waitForServiceLog("App Auto-route background worker stopped"));

  json cleanup = call("POST", "/apps/routes/cleanup");
  EXPECT_EQ(cleanup["message"], "expired managed routes cleanup");
  EXPECT_EQ(cleanup["count"], 2);
  EXPECT_EQ(cleanup["routes"], json::array());
  json clear = call("POST", "/apps/routes/clear");
  EXPECT_EQ(clear["message"], "managed app routes cleared");
  EXPECT_EQ(clear["cleared"], 2) << "the old route is not in this machine's table: nothing to delete";
  EXPECT_EQ(clear["failed"], 0);
  EXPECT_EQ(clear["managed_routes"], 0);

  const json wrong = call("GET", "/apps/routes/apply", 405);
  EXPECT_EQ(wrong["message"], "method not allowed");
  ASSERT_TRUE(manager->stop(testing::kServiceNameE2E));
}

// A journal holding entries the service cannot have written: the load drops them with a log
// line, and their expiry deletes nothing, so the host routes of other programs stay. An entry
// of ours deletes only its route through its own gateway: another party's route to the same
// address stays.
TEST_F(AppRoutesE2ETest, PlantedJournalEntriesAreDroppedAtLoad) {
  writeConfig({{"gateway", testing::kVPNGateway},
               {"match_dns", "127.0.0.53"},
               {"tracked_apps", {"app.exe"}},
               {"app_auto_route_enabled", false}});
  ASSERT_TRUE(machine->withState(winsim::Doc::network, [](json& doc) {
    for (const char* other : {"198.51.100.99", "10.9.9.9", "192.168.77.7", "203.0.113.59", "203.0.113.60"}) {
      doc["routes"].push_back(testing::vpnNetworkRoute(other, 32, "127.0.20.1", testing::kEthernetIfIndex, 5));
    }
    doc["routes"].push_back(
        testing::vpnNetworkRoute("203.0.113.61", 32, testing::kVPNGateway, testing::kVPNIfIndex, 1));
    return Status{};
  }));
  const std::string expired = formatAppRouteTime(std::chrono::system_clock::now() - 1h);
  const json planted = json::array({
      {{"route", "203.0.113.50/32"}, {"ip", "198.51.100.99"}, {"expires_at", expired}},
      {{"route", "10.9.9.9/32"}, {"ip", "10.9.9.9"}, {"expires_at", expired}},
      {{"route", "192.168.77.7/32"}, {"expires_at", expired}},
      {{"route", "203.0.113.59/32"}, {"ip", "203.0.113.59"}, {"expires_at", expired}},
      // Ours: the first has only another party's route in the table now.
      {{"route", "203.0.113.60/32"},
       {"ip", "203.0.113.60"},
       {"gateway", testing::kVPNGateway},
       {"expires_at", expired}},
      {{"route", "203.0.113.61/32"},
       {"ip", "203.0.113.61"},
       {"gateway", testing::kVPNGateway},
       {"expires_at", expired}},
  });
  testing::writeFile(programData("app_routes.json"), planted.dump(2));
  startService();

  for (
      const char* line : {
          R"(Managed app routes journal entry dropped: route="203.0.113.50/32" ip="198.51.100.99": route and ip disagree)",
          R"(Managed app routes journal entry dropped: route="10.9.9.9/32" ip="10.9.9.9": not a public routable IPv4 address)",
          R"(Managed app routes journal entry dropped: route="192.168.77.7/32" ip="": not a public routable IPv4 address)",
          R"(Managed app routes journal entry dropped: route="203.0.113.59/32" ip="203.0.113.59": gateway is not an IPv4 address)",
      }) {
    EXPECT_TRUE(waitForServiceLog(line)) << line;
  }
  (void)call("POST", "/apps/routes/cleanup");
  EXPECT_EQ(call("GET", "/apps/routes/list")["count"], 0);
  EXPECT_EQ(routeRuns(),
            (std::vector<Args>{{"DELETE", "203.0.113.60", "MASK", "255.255.255.255", testing::kVPNGateway},
                               {"DELETE", "203.0.113.61", "MASK", "255.255.255.255", testing::kVPNGateway}}));
  auto network = machine->readState(winsim::Doc::network);
  ASSERT_TRUE(network);
  std::set<std::string> left;
  for (const winsim::SimRoute& r : winsim::simIPv4Routes(*network)) {
    if (r.prefixLength == 32) left.insert(formatIPv4(r.destination) + " via " + formatIPv4(r.nextHop));
  }
  EXPECT_EQ(left, (std::set<std::string>{"10.9.9.9 via 127.0.20.1", "192.168.77.7 via 127.0.20.1",
                                         "198.51.100.99 via 127.0.20.1", "203.0.113.59 via 127.0.20.1",
                                         "203.0.113.60 via 127.0.20.1"}));
  ASSERT_TRUE(manager->stop(testing::kServiceNameE2E));
}

// The user's own host route through the gateway to a tracked app's address: «Маршруты всех»
// neither changes it nor takes it into the journal, and «Удалить маршруты» leaves it; the apply
// says whose it is.
TEST_F(AppRoutesE2ETest, AUsersHostRouteIsNeitherChangedNorDeleted) {
  writeConfig({{"gateway", testing::kVPNGateway},
               {"match_dns", "127.0.0.53"},
               {"tracked_apps", {"app.exe"}},
               {"app_auto_route_enabled", false}});
  const json users = testing::vpnNetworkRoute("203.0.113.10", 32, testing::kVPNGateway, testing::kVPNIfIndex, 5);
  ASSERT_TRUE(machine->withState(winsim::Doc::network, [&users](json& doc) {
    doc["routes"].push_back(users);
    return Status{};
  }));
  startService();

  const json apply = call("POST", "/apps/routes/apply");
  EXPECT_EQ(apply["added"], 0) << apply.dump();
  EXPECT_EQ(apply["changed"], 0) << apply.dump();
  EXPECT_EQ(apply["managed_routes"], 0) << apply.dump();
  EXPECT_EQ(apply["errors"], json::array({"203.0.113.10/32: existing: маршрут 203.0.113.10/32 через 127.0.10.1 "
                                          "(интерфейс 9) проложен не службой; оставлен как есть"}))
      << apply.dump();
  const json clear = call("POST", "/apps/routes/clear");
  EXPECT_EQ(clear["failed"], 0) << clear.dump();
  EXPECT_EQ(routeRuns(), std::vector<Args>{});
  auto network = machine->readState(winsim::Doc::network);
  ASSERT_TRUE(network);
  EXPECT_NE(std::find((*network)["routes"].begin(), (*network)["routes"].end(), users), (*network)["routes"].end())
      << (*network)["routes"].dump();
  ASSERT_TRUE(manager->stop(testing::kServiceNameE2E));
}

// A tracked app's route that another program deleted is put back by the next apply: "already"
// is only the answer for a route that is in the routing table.
TEST_F(AppRoutesE2ETest, ARouteRemovedOutsideIsPutBack) {
  writeConfig({{"gateway", testing::kVPNGateway},
               {"match_dns", "127.0.0.53"},
               {"tracked_apps", {"app.exe"}},
               {"app_auto_route_enabled", false}});
  startService();
  auto summary = [](const json& r) {
    return sformat("added=%d already=%d failed=%d", r["added"].get<int>(), r["already"].get<int>(),
                   r["failed"].get<int>());
  };
  ASSERT_EQ(summary(call("POST", "/apps/routes/apply")), "added=1 already=0 failed=0");
  ASSERT_EQ(gatewayHostRoutes(), (std::set<std::string>{"203.0.113.10/32"}));

  const auto removed = runner->run({.program = machine->dir() + "/bin/route.exe",
                                    .args = {"DELETE", "203.0.113.10", "MASK", "255.255.255.255"},
                                    .timeout = 30s});
  ASSERT_EQ(removed.exitCode, 0) << removed.output;
  ASSERT_TRUE(gatewayHostRoutes().empty());

  const json again = call("POST", "/apps/routes/apply");
  EXPECT_EQ(summary(again), "added=1 already=0 failed=0") << again.dump();
  EXPECT_EQ(gatewayHostRoutes(), (std::set<std::string>{"203.0.113.10/32"}));
  // In place now: the next apply runs nothing.
  const std::size_t runs = routeRuns().size();
  EXPECT_EQ(summary(call("POST", "/apps/routes/apply")), "added=0 already=1 failed=0");
  EXPECT_EQ(routeRuns().size(), runs);
  ASSERT_TRUE(manager->stop(testing::kServiceNameE2E));
}

// The gateway changed while the service was down: a journal route that still stands through the
// gateway it was made through is the service's own and is moved to the new one; one whose
// address another party has routed since is left to it.
TEST_F(AppRoutesE2ETest, AJournalRouteIsMovedToAGatewayChangedWhileTheServiceWasDown) {
  const std::string oldGateway = "127.0.10.3";
  writeConfig({{"gateway", testing::kVPNGateway},
               {"match_dns", "127.0.0.53"},
               {"tracked_apps", {"app.exe"}},
               {"app_auto_route_enabled", false}});
  ASSERT_TRUE(winsim::setSimTCPRows(*machine, {{5, "127.0.10.2", 50000, "203.0.113.10", 443, 4100},
                                               {5, "127.0.10.2", 50003, "203.0.113.20", 443, 4100}}));
  const json others = testing::vpnNetworkRoute("203.0.113.20", 32, "127.0.10.5", testing::kVPNIfIndex, 1);
  ASSERT_TRUE(machine->withState(winsim::Doc::network, [&others, &oldGateway](json& doc) {
    doc["routes"].push_back(testing::vpnNetworkRoute("203.0.113.10", 32, oldGateway, testing::kVPNIfIndex, 1));
    doc["routes"].push_back(others);
    return Status{};
  }));
  json journal = json::array();
  for (const char* ip : {"203.0.113.10", "203.0.113.20"}) {
    ManagedAppRoute route;
    route.Route = std::string(ip) + "/32";
    route.IP = ip;
    route.Gateway = oldGateway;
    route.ExpiresAt = std::chrono::system_clock::now() + 10min;
    route.AddCount = 1;
    route.LastResult = "added";
    journal.push_back(toJSON(route));
  }
  testing::writeFile(programData("app_routes.json"), journal.dump(2));
  startService();

  const json apply = call("POST", "/apps/routes/apply");
  EXPECT_EQ(apply["changed"], 1) << apply.dump();
  EXPECT_EQ(apply["errors"], json::array({"203.0.113.20/32: existing: маршрут 203.0.113.20/32 через 127.0.10.5 "
                                          "(интерфейс 9) проложен не службой; оставлен как есть"}))
      << apply.dump();
  EXPECT_EQ(
      routeRuns(),
      (std::vector<Args>{{"CHANGE", "203.0.113.10", "MASK", "255.255.255.255", testing::kVPNGateway, "METRIC", "1"}}));
  EXPECT_EQ(gatewayHostRoutes(), (std::set<std::string>{"203.0.113.10/32"}));
  const json list = call("GET", "/apps/routes/list");
  EXPECT_EQ(list["count"], 2) << list.dump();
  for (const json& entry : list["routes"]) {
    EXPECT_EQ(entry["gateway"], entry["route"] == "203.0.113.10/32" ? testing::kVPNGateway : oldGateway)
        << entry.dump();
  }
  auto network = machine->readState(winsim::Doc::network);
  ASSERT_TRUE(network);
  EXPECT_NE(std::find((*network)["routes"].begin(), (*network)["routes"].end(), others), (*network)["routes"].end());
  ASSERT_TRUE(manager->stop(testing::kServiceNameE2E));
}

// Many clients applying and clearing at once: whatever order the requests take, a route the
// table keeps is in the routing table, and a clear afterwards removes every one of them.
TEST_F(AppRoutesE2ETest, ConcurrentApplyAndClearKeepTheTableTrue) {
  writeConfig({{"gateway", testing::kVPNGateway},
               {"match_dns", "127.0.0.53"},
               {"tracked_apps", {"app.exe"}},
               {"app_auto_route_enabled", false},
               {"app_route_ttl_minutes", 30}});
  std::vector<winsim::SimTCPRow> rows;
  std::set<std::string> keys;
  for (int i = 1; i <= 20; ++i) {
    const std::string address = sformat("203.0.113.%d", i);
    rows.push_back({5, "127.0.10.2", static_cast<std::uint16_t>(50000 + i), address, 443, 4100});
    keys.insert(address + "/32");
  }
  ASSERT_TRUE(winsim::setSimTCPRows(*machine, rows));
  startService();

  constexpr int kClients = 40;
  constexpr int kRounds = 30;
  std::atomic<int> transportErrors{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      auto client = platform::makeHTTPClient();
      for (int round = 0; round < kRounds; ++round) {
        const char* path = (c + round) % 2 == 0 ? "/apps/routes/apply" : "/apps/routes/clear";
        // Generous: a clear waits behind the route commands of every other request.
        auto reply = client->send({.method = "POST",
                                   .url = serviceAPIBaseURL() + path,
                                   .headers = {{"Content-Type", "application/json"}},
                                   .timeout = 300s});
        if (!reply || reply->status != 200) ++transportErrors;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(transportErrors, 0);

  // Every route the table still holds is in place.
  const json list = call("GET", "/apps/routes/list");
  std::set<std::string> held = gatewayHostRoutes();
  for (const json& entry : list["routes"]) {
    EXPECT_TRUE(held.contains(entry["route"].get<std::string>()))
        << entry["route"] << " is listed (last_result " << entry["last_result"] << ") but not routed";
  }

  // A pass now: each address is added or answered from the table, and each is routed.
  const json apply = call("POST", "/apps/routes/apply");
  EXPECT_EQ(apply["candidates"], 20) << apply.dump();
  EXPECT_EQ(apply["failed"], 0) << apply.dump();
  EXPECT_EQ(apply["added"].get<int>() + apply["already"].get<int>() + apply["changed"].get<int>(), 20) << apply.dump();
  held = gatewayHostRoutes();
  for (const json& key : apply["routes"]) {
    EXPECT_TRUE(held.contains(key.get<std::string>())) << key << " reported routed but not in the routing table";
  }

  // The clear after it removes everything and fails on nothing.
  const json clear = call("POST", "/apps/routes/clear");
  EXPECT_EQ(clear["failed"], 0) << clear.dump();
  EXPECT_EQ(clear["errors"], json::array()) << clear.dump();
  EXPECT_EQ(clear["cleared"], 20) << clear.dump();
  EXPECT_EQ(clear["managed_routes"], 0);
  EXPECT_EQ(call("GET", "/apps/routes/list")["count"], 0);
  for (const std::string& key : gatewayHostRoutes()) EXPECT_FALSE(keys.contains(key)) << key << " left behind";
  ASSERT_TRUE(manager->stop(testing::kServiceNameE2E));
}

}  // namespace
}  // namespace vk
