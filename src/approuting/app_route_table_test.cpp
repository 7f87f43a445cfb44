// Route passes and clean-ups through the route.exe stand-in of the simulated machine, checked
// in its call journal and routing table.
#include "approuting/app_route_table.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "approuting/app_records_json.h"
#include "base/format.h"
#include "platform/process.h"
#include "platform/routing.h"
#include "routes/vpn_network.h"
#include "support/fake_clock.h"
#include "support/machine_fixture.h"
#include "support/temp_dir.h"
#include "winsim/journal.h"
#include "winsim/process_table.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using Args = std::vector<std::string>;
using testing::kVPNGateway;
using winsim::SimTCPRow;

// Arguments of an ADD or a CHANGE. The all-ones mask is what makes it a /32 host route. A DELETE
// carries no METRIC pair, so the clean-up tests spell its arguments out instead of using this.
Args hostRoute(const char* verb, const std::string& address, const std::string& gateway = kVPNGateway) {
  return {verb, address, "MASK", "255.255.255.255", gateway, "METRIC", "1"};
}

// Wires the hooks to the simulated machine. The hooks read config_, gatewayUp_, retained_ and
// routeTimeout_ at the moment they are called, so a test changes one of these between two passes
// and the same table sees the new value.
class AppRouteTableTest : public winsim::MachineTest {
 protected:
  // The two tests that loop over cases call this again for each case, so members are assigned
  // here, never appended to. It leaves gatewayUp_, retained_, routeTimeout_ and logs_ alone; a
  // case that depends on one of them sets it after this call.
  void SetUp() override {
    machine_ = openMachine();
    ASSERT_TRUE(testing::writeVPNNetwork(machine_));
    // The TCP rows of the tests name 4100 as their owner. Without this process a row could not be
    // traced to the tracked "app.exe".
    ASSERT_TRUE(winsim::setSimProcesses(machine_, {{4100, "app.exe", R"(C:\Apps\app.exe)"}}));
    config_ = defaultConfig();
    config_.Gateway = kVPNGateway;
    config_.TrackedApps = {"app.exe"};
    // Within 1 to 1440, so it is used as it stands: an expiry is the sighting plus 60 minutes, and
    // the log lines say "ttl=60m".
    config_.AppRouteTTLMinutes = 60;
    hooks_.loadServiceConfig = [this] { return config_; };
    hooks_.gatewayAvailable = [this](const std::string&, std::chrono::nanoseconds) { return gatewayUp_; };
    hooks_.gatewayUnavailableMessage = [](const VeskConfig& c) { return "gateway " + c.Gateway + " silent"; };
    hooks_.retainRouteForDNS = [this](const std::string& address) { return retained_.contains(address); };
    // Answers from the simulated routing table without running a program, so a look-up leaves no
    // trace in routeRuns(). A route without a next hop is handed on with an empty gateway.
    hooks_.bestRoute = [](const std::string& address) -> Result<AppRouteChoice> {
      auto route = platform::bestRouteTo(*parseIPv4(address));
      if (!route) return fail(route.error());
      return AppRouteChoice{route->prefixLength, route->nextHop ? formatIPv4(*route->nextHop) : "",
                            route->interfaceIndex};
    };
    // Runs go through the real process runner, so exit codes, output and time-outs reach the table
    // as they would from route.exe.
    hooks_.routeExe = [this](const Args& args) {
      return runHiddenCommandWithTimeout(*runner_, routeTimeout_, "route.exe", args);
    };
    hooks_.journalPath = [this] { return journalPath(); };
    hooks_.log = [this](const std::string& l) { logs_.push_back(l); };
    // Has to follow the assignment of hooks_.log, whose value it takes.
    hooks_.system.log = hooks_.log;
    hooks_.processID = 77;
  }

  // A new table loads whatever lies here. The looped tests therefore delete or overwrite the file
  // before they build the next table, or entries of an earlier case would come back.
  std::string journalPath() const { return temp_.file("app_routes.json"); }
  // A failed ASSERT in a void helper ends only the helper, not the test that called it; the test
  // goes on with the failure recorded.
  void rows(const std::vector<SimTCPRow>& r) { ASSERT_TRUE(winsim::setSimTCPRows(machine_, r)); }
  void faults(const std::string& rules) { vk::testing::writeFile(machine_.faultsPath(), rules); }
  // Puts a /32 straight into the routing table. No route.exe runs, so the route is there for
  // look-ups but routeRuns() does not list it.
  void storedRoute(const std::string& destination, const std::string& nextHop) {
    ASSERT_TRUE(machine_.withState(winsim::Doc::network, [&](json& doc) {
      doc["routes"].push_back(testing::vpnNetworkRoute(destination, 32, nextHop, testing::kVPNIfIndex, 1));
      return Status{};
    }));
  }
  // The route the simulated system picks now, as "nextHop/prefix".
  std::string chosen(const std::string& address) {
    auto route = platform::bestRouteTo(*parseIPv4(address));
    if (!route) return route.error().message();
    return formatIPv4(route->nextHop.value_or(IPv4Bytes{})) + "/" + std::to_string(route->prefixLength);
  }
  // All route.exe runs so far, in journal order. The list grows over a whole test, so a later
  // check counts the earlier runs too. An unreadable journal gives a recorded failure and an empty
  // list; ASSERT cannot be used in a function that returns a value.
  std::vector<Args> routeRuns() {
    std::vector<Args> out;
    auto entries = winsim::readJournal(machine_);
    EXPECT_TRUE(entries) << entries.error().message();
    if (!entries) return out;
    for (const auto& e : *entries) {
      if (e.program == "route.exe") out.push_back(e.args);
    }
    return out;
  }
  // Reads the file anew at each call, so it shows what the table has written by then, not what it
  // holds in memory.
  json journal() { return json::parse(vk::testing::readFile(journalPath())); }
  void writeJournal(const json& routes) { vk::testing::writeFile(journalPath(), routes.dump(2)); }
  // One entry as an earlier run of the service would have left it, last seen an hour ago. Only the
  // expiry and the gateway vary, as these decide whether a clean-up takes the entry and which
  // route it deletes.
  json journalEntry(const std::string& ip, std::chrono::system_clock::time_point expires,
                    const std::string& gateway = kVPNGateway) {
    ManagedAppRoute r;
    r.Route = ip + "/32";
    // Must equal the address in the key: the load drops an entry where the two differ, and the
    // test would then run on an empty table.
    r.IP = ip;
    r.Gateway = gateway;
    r.AddedAt = clock_.now() - 1h;
    r.LastSeenAt = clock_.now() - 1h;
    r.ExpiresAt = expires;
    r.AddCount = 1;
    r.LastResult = "added";
    return toJSON(r);
  }
  // Puts the counters into one string, so a failed comparison shows them all at once.
  std::string summary(const ServiceAppRoutesResponse& r) {
    return sformat("ok=%v connections=%d candidates=%d added=%d already=%d changed=%d skipped=%d failed=%d managed=%d",
                   r.OK, r.Connections, r.Candidates, r.Added, r.Already, r.Changed, r.Skipped, r.Failed,
                   r.ManagedRoutes);
  }

  winsim::Machine machine_ = winsim::Machine::at("");
  VeskConfig config_;
  bool gatewayUp_ = true;
  // Addresses the DNS proxy still needs; a clean-up drops the entry of such an address but leaves
  // its route.
  std::set<std::string> retained_;
  // Shortened by the tests with a "hang" rule, which would otherwise wait out the full default.
  std::chrono::milliseconds routeTimeout_ = kAppRouteCommandTimeout;
  std::vector<std::string> logs_;
  // Expiries are compared for equality with clock_.now() plus a duration, so time may move only
  // where a test advances it.
  vk::testing::FakeClock clock_;
  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
  // The hooks capture the fixture and the table keeps a reference to this member. Each table is a
  // local of its test and so is gone before the fixture is.
  AppRoutingHooks hooks_;
};

TEST_F(AppRouteTableTest, PassAddsOnceAndThenAnswersFromTheTable) {
  // Two connections share one public address, one goes to a private address, and one to a second
  // public address.
  rows({{5, "127.0.0.1", 50000, "203.0.113.10", 443, 4100},
        {5, "127.0.0.1", 50001, "203.0.113.10", 443, 4100},
        {5, "127.0.0.1", 50002, "192.168.1.10", 445, 4100},
        {5, "127.0.0.1", 50003, "198.51.100.7", 443, 4100}});
  AppRouteTable table(clock_, hooks_);
  ServiceAppRoutesResponse r = table.applyAppRoutesForTargets({});
  EXPECT_EQ(summary(r), "ok=true connections=4 candidates=2 added=2 already=1 changed=0 skipped=1 failed=0 managed=2");
  EXPECT_EQ(r.Routes, (std::vector<std::string>{"198.51.100.7/32", "203.0.113.10/32"}));
  EXPECT_TRUE(r.Errors.empty());
  EXPECT_EQ(r.Message, "app routes apply completed");
  EXPECT_EQ(r.Gateway, kVPNGateway);
  EXPECT_EQ(routeRuns(), (std::vector<Args>{hostRoute("ADD", "198.51.100.7"), hostRoute("ADD", "203.0.113.10")}));
  EXPECT_EQ(chosen("203.0.113.10"), std::string(kVPNGateway) + "/32");
  // Only the two new routes are logged; the repeated address and the private one leave no line.
  EXPECT_EQ(logs_, (std::vector<std::string>{"App route added: 198.51.100.7/32 via 127.0.10.1 ttl=60m",
                                             "App route added: 203.0.113.10/32 via 127.0.10.1 ttl=60m"}));

  // Enough to tell a renewed expiry from the first one, and far less than the time to live, so
  // both entries are still valid.
  clock_.advance(10min);
  r = table.applyAppRoutesForTargets({});
  EXPECT_EQ(summary(r), "ok=true connections=4 candidates=2 added=0 already=3 changed=0 skipped=1 failed=0 managed=2");
  // Still the two ADDs of the first pass.
  EXPECT_EQ(routeRuns().size(), 2u) << "known addresses run no command";
  const json stored = journal();
  ASSERT_EQ(stored.size(), 2u);
  for (const json& e : stored) {
    EXPECT_EQ(e["add_count"], 2);
    EXPECT_EQ(e["last_result"], "already");
    EXPECT_EQ(e["gateway"], kVPNGateway);
    EXPECT_EQ(e["process_name"], "app");
    EXPECT_EQ(e["exe_path"], R"(C:\Apps\app.exe)");
    EXPECT_EQ(e["state"], "ESTABLISHED/iphlpapi");
    // With the first pass at T, the expiry was T+60 and is now T+70, while "added_at" stays at T.
    EXPECT_EQ(*parseAppRouteTime(e["expires_at"].get<std::string>()), clock_.now() + 60min);
    EXPECT_EQ(*parseAppRouteTime(e["added_at"].get<std::string>()), clock_.now() - 10min);
  }
}

TEST_F(AppRouteTableTest, RouteCommandOutcomes) {
  struct Case {
    const char* title;
    std::string faults;  // faults.json, or empty
    bool routeExists;    // another program's host route to the address is in the table
    std::string wantSummary;
    // The reason for leaving another program's route goes here too, although that case counts as
    // skipped and not as failed.
    std::vector<std::string> wantErrors;
    std::vector<Args> wantRuns;
  };
  const std::string addr = "203.0.113.10";
  // "ok" is true in all three cases, even with failed=1: it says that the pass was carried out,
  // not that each route was made. No failed address becomes a managed route.
  const Case cases[] = {
      {"another program's route: left as it stands",
       "",
       true,
       "ok=true connections=1 candidates=1 added=0 already=0 changed=0 skipped=1 failed=0 managed=0",
       {"203.0.113.10/32: existing: маршрут 203.0.113.10/32 через 127.0.10.9 (интерфейс 9) проложен не службой; "
        "оставлен как есть"},
       {}},
      {"add failing: nothing else is tried",
       R"({"rules": [{"program": "route.exe", "action": "fail", "exit_code": 1, "output": "boom\r\n"}]})",
       false,
       "ok=true connections=1 candidates=1 added=0 already=0 changed=0 skipped=0 failed=1 managed=0",
       {"203.0.113.10/32: ADD: exit status 1 boom"},
       {hostRoute("ADD", addr)}},
      {"hung add",
       R"({"rules": [{"program": "route.exe", "nth": 1, "action": "hang"}]})",
       false,
       "ok=true connections=1 candidates=1 added=0 already=0 changed=0 skipped=0 failed=1 managed=0",
       {"203.0.113.10/32: ADD: route.exe exceeded 3s"},
       {hostRoute("ADD", addr)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    SetUp();
    // Bounds the hung case, and the expected text "exceeded 3s" is made from it.
    routeTimeout_ = 3s;
    ASSERT_TRUE(machine_.withState(winsim::Doc::network, [](json&) { return Status{}; }));
    // Without this, routeRuns() would also list the runs of the case before.
    std::filesystem::remove(machine_.journalPath());
    std::filesystem::remove(journalPath());
    if (!c.faults.empty()) faults(c.faults);
    if (c.routeExists) storedRoute(addr, "127.0.10.9");
    rows({{5, "127.0.0.1", 50000, addr, 443, 4100}});
    logs_.clear();
    // A table loads the journal once and keeps its routes in memory, so each case needs its own.
    AppRouteTable table(clock_, hooks_);
    const ServiceAppRoutesResponse r = table.applyAppRoutesForTargets({});
    EXPECT_EQ(summary(r), c.wantSummary);
    EXPECT_EQ(r.Errors, c.wantErrors);
    EXPECT_EQ(routeRuns(), c.wantRuns);
    if (c.routeExists) {
      EXPECT_EQ(logs_, (std::vector<std::string>{"App route existing: 203.0.113.10/32: маршрут 203.0.113.10/32 через "
                                                 "127.0.10.9 (интерфейс 9) проложен не службой; оставлен как есть"}));
      // The look-up still ends at the other program's next hop, so the pass has not moved the
      // route.
      EXPECT_EQ(chosen(addr), "127.0.10.9/32");
    }
    // A case with no rules writes no file, so rules left here would apply to it.
    std::filesystem::remove(machine_.faultsPath());
  }
}

TEST_F(AppRouteTableTest, PrivateAndRefusedPasses) {
  // Both addresses are private, so the connections are counted and skipped but none becomes a
  // candidate.
  rows({{5, "127.0.0.1", 50000, "10.1.2.3", 443, 4100}, {5, "127.0.0.1", 50001, "172.16.0.1", 443, 4100}});
  AppRouteTable table(clock_, hooks_);
  EXPECT_EQ(summary(table.applyAppRoutesForTargets({})),
            "ok=true connections=2 candidates=0 added=0 already=0 changed=0 skipped=2 failed=0 managed=0");
  // An unavailable gateway stops the pass before connections are counted: the row set below is
  // there, yet the answer says connections=0 and ok=false.
  gatewayUp_ = false;
  rows({{5, "127.0.0.1", 50000, "203.0.113.10", 443, 4100}});
  const ServiceAppRoutesResponse refused = table.applyAppRoutesForTargets({});
  EXPECT_EQ(summary(refused),
            "ok=false connections=0 candidates=0 added=0 already=0 changed=0 skipped=0 failed=0 managed=0");
  EXPECT_EQ(refused.Message, "app routes blocked: VPN gateway unavailable");
  EXPECT_EQ(refused.Errors, (std::vector<std::string>{"gateway 127.0.10.1 silent"}));
  EXPECT_TRUE(routeRuns().empty());

  // One named target: only it is looked for, and it names the routes it makes.
  gatewayUp_ = true;
  // The quotes around a target are stripped before it is used, as the Target of the answer shows.
  const ServiceAppRoutesResponse other = table.applyAppRoutesForTargets({"\"other.exe\""});
  EXPECT_EQ(other.Target, "other.exe");
  EXPECT_EQ(other.Connections, 0);
  // Targets match without regard to case and without ".exe". The two spellings are one target, and
  // the first one given is the name that is kept.
  const ServiceAppRoutesResponse named = table.applyAppRoutesForTargets({"APP", "app"});
  EXPECT_EQ(named.Target, "APP");
  EXPECT_EQ(named.Added, 1);
  EXPECT_EQ(table.appRoutesSnapshot().at(0).Target, "APP");
}

TEST_F(AppRouteTableTest, JournalEntriesAreCheckedAgainstTheRoutingTable) {
  // After a Windows restart the journal still lists both; only 198.51.100.7 kept its route.
  storedRoute("198.51.100.7", kVPNGateway);
  // Both expire in 30 minutes, so what differs between them is only whether the route is really in
  // the table.
  writeJournal(json::array(
      {journalEntry("203.0.113.10", clock_.now() + 30min), journalEntry("198.51.100.7", clock_.now() + 30min)}));
  rows({{5, "127.0.0.1", 50000, "203.0.113.10", 443, 4100}, {5, "127.0.0.1", 50001, "198.51.100.7", 443, 4100}});
  AppRouteTable table(clock_, hooks_);
  EXPECT_EQ(summary(table.applyAppRoutesForTargets({})),
            "ok=true connections=2 candidates=2 added=1 already=1 changed=0 skipped=0 failed=0 managed=2");
  EXPECT_EQ(routeRuns(), (std::vector<Args>{hostRoute("ADD", "203.0.113.10")}));
  EXPECT_EQ(chosen("203.0.113.10"), std::string(kVPNGateway) + "/32");

  // Both in place: the next pass runs nothing.
  EXPECT_EQ(table.applyAppRoutesForTargets({}).Already, 2);
  EXPECT_EQ(routeRuns().size(), 1u);

  // Removed by another program: every later sighting looks again and puts them back.
  ASSERT_TRUE(machine_.withState(winsim::Doc::network, [](json& doc) {
    // Keeps only the first route of the document, which drops both host routes behind the table's
    // back.
    doc["routes"] = json::array({doc["routes"][0]});
    return Status{};
  }));
  EXPECT_EQ(summary(table.applyAppRoutesForTargets({})),
            "ok=true connections=2 candidates=2 added=2 already=0 changed=0 skipped=0 failed=0 managed=2");
  // One ADD from the first pass and two runs now, one for each lost route.
  EXPECT_EQ(routeRuns().size(), 3u);
  EXPECT_EQ(chosen("198.51.100.7"), std::string(kVPNGateway) + "/32");
  EXPECT_EQ(chosen("203.0.113.10"), std::string(kVPNGateway) + "/32");
}

TEST_F(AppRouteTableTest, NewGatewayMovesTheRoute) {
  rows({{5, "127.0.0.1", 50000, "203.0.113.10", 443, 4100}});
  AppRouteTable table(clock_, hooks_);
  ASSERT_EQ(table.applyAppRoutesForTargets({}).Added, 1);
  // The table asks for the configuration again at the next pass, so no new table is needed.
  config_.Gateway = "127.0.10.3";
  const ServiceAppRoutesResponse r = table.applyAppRoutesForTargets({});
  // The address was managed already, so a single CHANGE moves its route: it counts as changed, not
  // added, and managed stays 1.
  EXPECT_EQ(summary(r), "ok=true connections=1 candidates=1 added=0 already=0 changed=1 skipped=0 failed=0 managed=1");
  EXPECT_EQ(routeRuns(),
            (std::vector<Args>{hostRoute("ADD", "203.0.113.10"), hostRoute("CHANGE", "203.0.113.10", "127.0.10.3")}));
  EXPECT_EQ(chosen("203.0.113.10"), "127.0.10.3/32");
  EXPECT_EQ(journal()[0]["gateway"], "127.0.10.3");
  EXPECT_EQ(journal()[0]["last_result"], "changed");
}

TEST_F(AppRouteTableTest, CleanUpDeletesHandsOverOrKeeps) {
  storedRoute("203.0.113.10", kVPNGateway);
  storedRoute("203.0.113.11", kVPNGateway);
  storedRoute("203.0.113.13", kVPNGateway);
  storedRoute("203.0.113.14", kVPNGateway);
  writeJournal(json::array({
      journalEntry("203.0.113.10", clock_.now() - 1min),  // expired, deletable
      journalEntry("203.0.113.11", clock_.now() - 1min),  // expired, the DNS proxy needs it
      journalEntry("203.0.113.12", clock_.now() - 1min),  // expired, its route is gone already
      journalEntry("203.0.113.13", clock_.now() + 1min),  // not due
      journalEntry("203.0.113.14", clock_.now() - 1min),  // expired, its deletion is refused
  }));
  faults(R"({"rules": [{"program": "route.exe", "args_contains": "203.0.113.14", "action": "fail",
                        "exit_code": 1, "output": "The route deletion failed: Access is denied.\r\n"}]})");
  retained_ = {"203.0.113.11"};
  AppRouteTable table(clock_, hooks_);
  const ServiceManagedRoutesResponse r = table.cleanupExpiredAppRoutes(false);
  EXPECT_EQ(sformat("expired=%d cleared=%d failed=%d count=%d", r.Expired, r.Cleared, r.Failed, r.Count),
            "expired=3 cleared=3 failed=1 count=2");
  std::vector<std::string> removed;
  for (const ManagedAppRoute& route : r.Routes) removed.push_back(route.Route);
  EXPECT_EQ(removed, (std::vector<std::string>{"203.0.113.10/32", "203.0.113.11/32", "203.0.113.12/32"}));
  EXPECT_EQ(r.Errors,
            (std::vector<std::string>{"203.0.113.14/32: exit status 1 The route deletion failed: Access is denied."}));
  EXPECT_EQ(routeRuns(), (std::vector<Args>{{"DELETE", "203.0.113.10", "MASK", "255.255.255.255", kVPNGateway},
                                            {"DELETE", "203.0.113.12", "MASK", "255.255.255.255", kVPNGateway},
                                            {"DELETE", "203.0.113.14", "MASK", "255.255.255.255", kVPNGateway}}));
  EXPECT_EQ(chosen("203.0.113.11"), std::string(kVPNGateway) + "/32") << "the proxy's route stays";
  EXPECT_NE(chosen("203.0.113.10"), std::string(kVPNGateway) + "/32");
  std::vector<std::string> left;
  for (const json& e : journal()) left.push_back(e["route"]);
  EXPECT_EQ(left, (std::vector<std::string>{"203.0.113.14/32", "203.0.113.13/32"}));

  const ServiceAppRoutesResponse cleared = table.clearAppRoutes();
  EXPECT_EQ(cleared.Message, "managed app routes cleared");
  EXPECT_EQ(cleared.Cleared, 1);
  EXPECT_EQ(cleared.Failed, 1) << "the refused deletion stays";
  EXPECT_EQ(cleared.ManagedRoutes, 1);
  EXPECT_EQ(cleared.Routes, (std::vector<std::string>{"203.0.113.13/32"}));
  EXPECT_TRUE(cleared.OK);
}

// An expiry deletes the route through the gateway its entry recorded, and nothing else: a host
// route to the same address through another next hop belongs to someone else and stays.
TEST_F(AppRouteTableTest, CleanUpDeletesOnlyTheRouteThroughTheRecordedGateway) {
  constexpr const char* kOtherHop = "127.0.10.9";
  storedRoute("203.0.113.20", kVPNGateway);
  storedRoute("203.0.113.21", kOtherHop);
  writeJournal(json::array({
      journalEntry("203.0.113.20", clock_.now() - 1min),  // ours
      journalEntry("203.0.113.21", clock_.now() - 1min),  // ours once; the table now holds another's
  }));
  AppRouteTable table(clock_, hooks_);
  const ServiceManagedRoutesResponse r = table.cleanupExpiredAppRoutes(false);
  EXPECT_EQ(sformat("expired=%d cleared=%d failed=%d count=%d", r.Expired, r.Cleared, r.Failed, r.Count),
            "expired=2 cleared=2 failed=0 count=0");
  // The gateway as last argument is what limits each DELETE to the route of the entry; the address
  // and mask alone would also fit the other party's route.
  EXPECT_EQ(routeRuns(), (std::vector<Args>{{"DELETE", "203.0.113.20", "MASK", "255.255.255.255", kVPNGateway},
                                            {"DELETE", "203.0.113.21", "MASK", "255.255.255.255", kVPNGateway}}));
  EXPECT_EQ(chosen("203.0.113.21"), std::string(kOtherHop) + "/32") << "the other party's route stays";
  EXPECT_NE(chosen("203.0.113.20"), std::string(kVPNGateway) + "/32");
}

// A deletion that finds no route has done its work, in the words of either Windows; any other
// failure keeps the entry.
TEST_F(AppRouteTableTest, DeletionOfAMissingRouteCountsAsDone) {
  struct Case {
    const char* language;
    std::string faults;  // faults.json, or empty: the stand-in's own answer
    // 1 or 0. Each case has a single entry, so the failed and the still managed count are both 1
    // less this.
    int wantCleared;
  };
  const Case cases[] = {
      {"en-US", "", 1},
      {"ru-RU", "", 1},
      // The same words however route.exe ends.
      {"en-US", R"({"rules": [{"program": "route.exe", "action": "fail", "exit_code": 2,
                    "output": "The route deletion failed: ELEMENT NOT FOUND.\r\n"}]})",
       1},
      {"en-US", R"({"rules": [{"program": "route.exe", "action": "fail", "exit_code": 1,
                    "output": "The route deletion failed: The parameter is incorrect.\r\n"}]})",
       0},
      {"ru-RU", R"({"rules": [{"program": "route.exe", "action": "fail", "exit_code": 1,
                    "output": "Ошибка удаления маршрута: Отказано в доступе.\r\n"}]})",
       0},
      {"en-US", R"({"rules": [{"program": "route.exe", "action": "hang"}]})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.faults);
    SetUp();
    routeTimeout_ = 2s;
    ASSERT_TRUE(machine_.withState(winsim::Doc::machine, [&](json& doc) {
      doc["uiLanguage"] = c.language;
      return Status{};
    }));
    // Takes away the rules of the case before, which would otherwise also hold for a case that has
    // none.
    std::filesystem::remove(machine_.faultsPath());
    if (!c.faults.empty()) faults(c.faults);
    writeJournal(json::array({journalEntry("203.0.113.12", clock_.now() + 30min)}));
    AppRouteTable table(clock_, hooks_);
    const ServiceAppRoutesResponse r = table.clearAppRoutes();
    EXPECT_EQ(r.Cleared, c.wantCleared);
    EXPECT_EQ(r.Failed, 1 - c.wantCleared) << (r.Errors.empty() ? "" : r.Errors[0]);
    EXPECT_EQ(r.ManagedRoutes, 1 - c.wantCleared);
  }
  // The last case leaves its "hang" rule behind, since the loop removes the file only at the start
  // of a case.
  std::filesystem::remove(machine_.faultsPath());
}

}  // namespace
}  // namespace vk
