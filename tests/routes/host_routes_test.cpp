// The proxy's host routes as Windows would see them: route.exe and the route choice answered
// by the simulated machine, every outside run checked in the call journal.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/format.h"
#include "base/text.h"
#include "dnsproxy/dns_domain_reconcile.h"
#include "dnsproxy/dns_matched_route_hooks.h"
#include "dnsproxy/dns_proxy_routes.h"
#include "dnsproxy/gateway_safety.h"
#include "platform/process.h"
#include "routes/vpn_network.h"
#include "support/fake_clock.h"
#include "support/machine_fixture.h"
#include "support/proxy_phase.h"
#include "winsim/journal.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using testing::kVPNGateway;
using testing::vpnNetworkRoute;
using Args = std::vector<std::string>;

// The exact argument list the journal must hold for an added host route. The mask of four 255s
// limits the route to one address, and interface 9 is the adapter on which the tests expect the
// VPN gateway. Tests compare the whole list, so a changed order, metric or interface in the
// proxy's command fails them.
Args addArgs(const std::string& address) {
  return {"ADD", address, "MASK", "255.255.255.255", kVPNGateway, "METRIC", "1", "IF", "9"};
}

// The fixture wires the real route code to a simulated machine and a fake clock. Members are built
// in declaration order and destroyed in reverse, so each one must stay below those its initialiser
// uses: cache_ needs state_ and clock_, routes_ needs the cache, the live configuration and the
// runner, and reconciler_ needs routes_. Time in the route code moves only when a test advances
// clock_.
class HostRoutesTest : public winsim::MachineTest {
 protected:
  // GoogleTest calls this after the members are constructed, so routes_ and reconciler_ already
  // exist before the machine is opened. Their constructors must therefore not depend on the
  // machine. A fatal assertion here keeps the test body from running against a half-prepared
  // network.
  void SetUp() override {
    machine_ = openMachine();
    ASSERT_TRUE(testing::writeVPNNetwork(machine_));
    config_ = defaultConfig();
    config_.Gateway = kVPNGateway;
    config_.MatchDNS = "203.0.113.53";
    config_.DomainSuffixes = {"example.com"};
  }

  // Writes straight into the stored network document instead of going through route.exe. The
  // journal stays empty, so a test can still assert that the proxy ran nothing. An ASSERT in this
  // helper leaves only the helper; the calling test goes on with its failure recorded.
  void addStoredRoute(const json& route) {
    ASSERT_TRUE(machine_.withState(winsim::Doc::network, [&](json& doc) {
      doc["routes"].push_back(route);
      return Status{};
    }));
  }
  // Sets how later outside programs misbehave. Tests end a fault by writing an empty rules list,
  // and a rule without args_contains or nth applies to the named program's runs in general.
  void faults(const std::string& rules) { vk::testing::writeFile(machine_.faultsPath(), rules); }

  // Reads the journal afresh and keeps the argument lists of one program in journal order. The
  // list grows over the whole test, so sizes are running totals: one failed ADD and one later
  // successful ADD give 2, not 1.
  std::vector<Args> runs(const std::string& program = "route.exe") {
    std::vector<Args> out;
    auto entries = winsim::readJournal(machine_);
    EXPECT_TRUE(entries) << entries.error().message();
    // EXPECT does not stop the function, so this return keeps the failed result from being
    // dereferenced below. The empty list cannot hide the problem from a test that expects no runs,
    // because the expectation above has already failed it.
    if (!entries) return out;
    for (const auto& e : *entries) {
      if (e.program == program) out.push_back(e.args);
    }
    return out;
  }
  // The route the simulated system chooses now, as "nextHop/if".
  std::string chosen(const std::string& address) {
    auto route = nativeDNSSelectedRoute(address);
    if (!route) return route.error().message();
    return route->nextHop + "/" + std::to_string(route->interfaceIndex);
  }
  std::string text(const std::string& address, const DNSRouteOutcome& outcome) {
    return dnsRouteResultText(address, outcome);
  }

  // Only a starting value so that the member can be constructed; SetUp assigns the opened machine
  // before a test body uses it.
  winsim::Machine machine_ = winsim::Machine::at("");
  VeskConfig config_;
  vk::testing::FakeClock clock_;
  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
  DNSProxyRunState state_;
  DNSDomainCache cache_{state_, clock_};
  ActiveDNSProxyConfig live_{clock_};
  std::vector<std::string> logs_;
  // The log hook captures this and appends to logs_, which is why logs_ is declared above. The
  // route.exe hook uses the real process runner with the production timeout, so hangs and exit
  // codes take the same way as outside the tests.
  DNSProxyRoutes routes_{state_, cache_, live_, clock_,
                         DNSProxyRoutesHooks{.routeExe = routeExeRunner(*runner_, kDNSRouteCommandTimeout),
                                             .log = [this](const std::string& l) { logs_.push_back(l); }}};
  DNSDomainReconciler reconciler_{cache_, routes_};
};

// The words the events, the status and the log show for each route result.
TEST(DNSRouteResultTest, EachResultIsShownByItsWord) {
  // These words are compared as text by many tests below and shown to users, so renaming one is a
  // visible change. A new result needs its own row here.
  const std::pair<DNSRouteResult, const char*> words[] = {
      {DNSRouteResult::added, "added"},
      {DNSRouteResult::already, "already"},
      {DNSRouteResult::existing, "existing"},
      {DNSRouteResult::skipped, "skipped"},
      {DNSRouteResult::failed, "failed"},
      {DNSRouteResult::retryLater, "retry_later"},
      {DNSRouteResult::retainedUpstream, "retained_upstream"},
      {DNSRouteResult::retainedApp, "retained_app"},
      {DNSRouteResult::retainedShared, "retained_shared"},
      {DNSRouteResult::absent, "absent"},
      {DNSRouteResult::removed, "removed"},
      {DNSRouteResult::gatewayUnavailable, "gateway_unavailable"},
  };
  for (const auto& [result, word] : words) EXPECT_EQ(dnsRouteResultWord(result), word);
  EXPECT_EQ(dnsRouteResultText("203.0.113.10", {DNSRouteResult::retryLater, Error("held")}),
            "203.0.113.10=retry_later:held");
}

TEST_F(HostRoutesTest, NewAddressIsAddedProvenAndOwned) {
  EXPECT_EQ(chosen("203.0.113.10"), "127.0.20.1/6");
  EXPECT_EQ(text("203.0.113.10", routes_.addRouteForIP("203.0.113.10", "www.example.com", config_)),
            "203.0.113.10=added");
  EXPECT_EQ(runs(), std::vector<Args>{addArgs("203.0.113.10")});
  EXPECT_EQ(chosen("203.0.113.10"), "127.0.10.1/9");
  // Ownership is keyed by address and prefix, not by the bare address. Only owned routes may later
  // be deleted, so this set decides what the proxy is allowed to take away.
  EXPECT_EQ(routes_.ownedRoutes(), std::set<std::string>{"203.0.113.10/32"});
  ASSERT_FALSE(logs_.empty());
  EXPECT_EQ(logs_.back(), "DNS Proxy route verified: www.example.com -> 203.0.113.10/32 via 127.0.10.1 result=added");

  // A repeated answer finds the route in place and runs nothing.
  EXPECT_EQ(routes_.addRouteForIP("203.0.113.10", "www.example.com", config_).result, DNSRouteResult::already);
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(HostRoutesTest, RouteThroughTheVPNDefaultRouteIsAlreadyThereAndNeverOwned) {
  // The VPN client's two halves of the default route.
  addStoredRoute(vpnNetworkRoute("0.0.0.0", 1, kVPNGateway, testing::kVPNIfIndex, 1));
  addStoredRoute(vpnNetworkRoute("128.0.0.0", 1, kVPNGateway, testing::kVPNIfIndex, 1));
  EXPECT_EQ(text("203.0.113.10", routes_.addRouteForIP("203.0.113.10", "a.example.com", config_)),
            "203.0.113.10=already");
  EXPECT_EQ(text(kVPNGateway, routes_.ensureActualDNSRoute(kVPNGateway, kVPNGateway)), "127.0.10.1=already");
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(routes_.currentDNSProxyRoutesCount(), 0u);
  // The route was found in place rather than made by the proxy, so there is no ownership to act
  // on. The removal answers absent and leaves the VPN client's routes alone.
  EXPECT_EQ(routes_.removeDNSProxyRouteIfUnused("203.0.113.10", "a.example.com", config_).result,
            DNSRouteResult::absent);
  EXPECT_TRUE(runs().empty());
}

// Host routes the proxy did not make: on the gateway's adapter through another next hop, on
// another adapter, and through the gateway itself. None is changed or owned, nothing runs, and
// the removal that follows deletes none of them.
TEST_F(HostRoutesTest, HostRoutesOfOthersAreLeftAsTheyStand) {
  addStoredRoute(vpnNetworkRoute("203.0.113.20", 32, "127.0.10.5", testing::kVPNIfIndex, 1));
  addStoredRoute(vpnNetworkRoute("203.0.113.21", 32, "127.0.20.1", testing::kEthernetIfIndex, 10));
  addStoredRoute(vpnNetworkRoute("203.0.113.22", 32, kVPNGateway, testing::kVPNIfIndex, 5));
  // The three answers differ by where the present route leads. The gateway's adapter with another
  // next hop gives existing, another adapter gives skipped, and the gateway itself gives already.
  // Only the first two carry an explanation in the text.
  const std::pair<const char*, const char*> cases[] = {
      {"203.0.113.20",
       "203.0.113.20=existing:маршрут 203.0.113.20/32 через 127.0.10.5 (интерфейс 9) проложен не DNS-прокси; оставлен "
       "как есть"},
      {"203.0.113.21",
       "203.0.113.21=skipped:203.0.113.21 уже направлен маршрутом 203.0.113.21/32 через 127.0.20.1 (интерфейс 6); "
       "через VPN-шлюз не направляется"},
      {"203.0.113.22", "203.0.113.22=already"},
  };
  for (const auto& [address, result] : cases) {
    EXPECT_EQ(text(address, routes_.addRouteForIP(address, "a.example.com", config_)), result);
    // Removal directly after the add attempt must answer absent for each row. Had the attempt
    // recorded one of these routes as owned, this call would have run a DELETE on a route that
    // belongs to someone else.
    EXPECT_EQ(text(address, routes_.removeDNSProxyRouteIfUnused(address, "a.example.com", config_)),
              std::string(address) + "=absent");
  }
  EXPECT_TRUE(runs().empty());
  EXPECT_TRUE(routes_.ownedRoutes().empty());
  EXPECT_EQ(chosen("203.0.113.20"), "127.0.10.5/9");
  EXPECT_EQ(chosen("203.0.113.21"), "127.0.20.1/6");
}

TEST_F(HostRoutesTest, FailedFixIsHeldBackForTenSecondsThenTriedAgain) {
  // route.exe says OK and changes nothing: the proof fails.
  faults(R"({"rules":[{"program":"route.exe","action":"noop"}]})");
  DNSRouteOutcome first = routes_.addRouteForIP("203.0.113.30", "a.example.com", config_);
  EXPECT_EQ(text("203.0.113.30", first),
            "203.0.113.30=failed:Windows всё ещё направляет 203.0.113.30 через 127.0.20.1, интерфейс 6");
  EXPECT_EQ(runs().size(), 1u);

  // Nine seconds after the failure is still inside the hold-back, so the call answers retry_later
  // without starting route.exe. This keeps repeated queries for one name from launching a failing
  // command each time.
  clock_.advance(9s);
  EXPECT_EQ(text("203.0.113.30", routes_.addRouteForIP("203.0.113.30", "a.example.com", config_)),
            "203.0.113.30=retry_later:повтор исправления маршрута 203.0.113.30 отложен после ошибки");
  EXPECT_EQ(runs().size(), 1u);  // nothing run

  // 9 s + 1 s reaches exactly 10 s, so the boundary itself already permits a new try. The fault is
  // cleared before the call so that this try can succeed.
  clock_.advance(1s);
  faults(R"({"rules":[]})");
  EXPECT_EQ(text("203.0.113.30", routes_.addRouteForIP("203.0.113.30", "a.example.com", config_)),
            "203.0.113.30=added");
  // The two runs are the failed one at 0 s and the good one at 10 s; the held-back call at 9 s
  // added none.
  EXPECT_EQ(runs().size(), 2u);
  EXPECT_EQ(routes_.currentDNSProxyRoutesCount(), 1u);
}

// Three different ways to fail: the command reports success without effect, it exceeds its time
// limit, or it returns a non-zero code with output. Each must end as failed with a telling message
// and leave nothing owned, since an owned entry would claim a route that was not proven.
TEST_F(HostRoutesTest, RouteExeFaultsFailTheFix) {
  struct Case {
    std::string rules;
    std::string error;
  } cases[] = {
      {R"({"rules":[{"program":"route.exe","action":"noop"}]})",
       "Windows всё ещё направляет 203.0.113.40 через 127.0.20.1, интерфейс 6"},
      {R"({"rules":[{"program":"route.exe","action":"hang"}]})", "route.exe exceeded 3s"},
      {R"({"rules":[{"program":"route.exe","action":"fail","exit_code":1,"output":"Access is denied.\r\n"}]})",
       "маршрут 203.0.113.40: exit status 1 Access is denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    faults(c.rules);
    clock_.advance(11s);  // past the hold-back of the case before
    DNSRouteOutcome out = routes_.addRouteForIP("203.0.113.40", "a.example.com", config_);
    EXPECT_EQ(out.result, DNSRouteResult::failed);
    ASSERT_TRUE(out.error);
    // Searches for a part of the message because the cases give the telling fragment, not the
    // complete text. The full message is printed when the search fails.
    EXPECT_NE(out.error->message().find(c.error), std::string::npos) << out.error->message();
    EXPECT_EQ(routes_.currentDNSProxyRoutesCount(), 0u);
  }
}

TEST_F(HostRoutesTest, RouteLookupErrors) {
  // Empties the stored route list, which takes away the default route too. Addresses outside the
  // adapters' own networks then have no way out, while on-link addresses can still be resolved, as
  // the second check shows.
  ASSERT_TRUE(machine_.withState(winsim::Doc::network, [](json& doc) {
    doc["routes"] = json::array();
    return Status{};
  }));
  EXPECT_EQ(chosen("203.0.113.10"),
            "GetBestRoute2(203.0.113.10): The network location cannot be reached. For information about network "
            "troubleshooting, see Windows Help.");
  // The IPv4-mapped form is accepted by the lookup and treated as 127.0.10.1. That address is on
  // the link of interface 9, so the next hop is 0.0.0.0. The plain IPv6 address in the next check
  // is refused instead.
  EXPECT_EQ(chosen("::ffff:127.0.10.1"), "0.0.0.0/9");
  EXPECT_EQ(chosen("fd00::1"), "неверный IPv4-адрес: fd00::1");
  // The lookup error is passed on unchanged as the reason for the failed result. Without knowing
  // the present route the proxy does not try an ADD, so the journal stays empty.
  EXPECT_EQ(text("203.0.113.10", routes_.addRouteForIP("203.0.113.10", "a.example.com", config_)),
            "203.0.113.10=failed:" + chosen("203.0.113.10"));
  EXPECT_TRUE(runs().empty());
}

TEST_F(HostRoutesTest, AppRoutesKeepTheirRoutes) {
  ASSERT_EQ(routes_.addRouteForIP("203.0.113.10", "a.example.com", config_).result, DNSRouteResult::added);
  std::vector<std::string> asked;
  // Stands in for the part that manages application routes and claims every key it is asked about.
  // It records the keys to show that the question is put in the "/32" form, which the answering
  // side has to match.
  routes_.setAppRouteManaged([&](const std::string& key) {
    asked.push_back(key);
    return true;
  });
  EXPECT_EQ(routes_.removeDNSProxyRouteIfUnused("203.0.113.10", "a.example.com", config_).result,
            DNSRouteResult::retainedApp);
  EXPECT_EQ(asked, std::vector<std::string>{"203.0.113.10/32"});
  // The single run is the ADD from the start. A route that an application route also relies on
  // must not be deleted when DNS stops needing it.
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(HostRoutesTest, GatewayBehindARouterFailsWithoutRunningRouteExe) {
  config_.Gateway = "127.0.30.1";
  DNSRouteOutcome out = routes_.addRouteForIP("203.0.113.10", "a.example.com", config_);
  EXPECT_EQ(text("203.0.113.10", out),
            "203.0.113.10=failed:VPN-шлюз 127.0.30.1 не подключён непосредственно к интерфейсу");
  EXPECT_TRUE(runs().empty());
}

TEST_F(HostRoutesTest, GatewayThatIsNoAddressNeverReachesAnOutsideProgram) {
  // The values look like command options, a host name, an IPv4-mapped address and an address with
  // trailing words. None is a plain dotted IPv4 address, so each must be refused before it can
  // become an argument of route.exe or ping.exe.
  for (const std::string gateway : {"-t", "/f", "vpn.example.com", "::ffff:127.0.10.1", "127.0.10.1 -t"}) {
    SCOPED_TRACE(gateway);
    config_.Gateway = gateway;
    const std::string refused = sformat("VPN-шлюз %q не является IPv4-адресом", gateway);
    DNSRouteOutcome add = routes_.addRouteForIP("203.0.113.10", "a.example.com", config_);
    EXPECT_EQ(text("203.0.113.10", add), "203.0.113.10=failed:" + refused);
    // The same bad gateway is taken through the other entry points: the match DNS route, the
    // readiness verdict, the stored status and the gateway probe. Each path has to refuse it,
    // because a check in addRouteForIP alone would not cover them.
    DNSRouteOutcome upstream = routes_.ensureDNSProxyMatchUpstreamRoute(config_);
    EXPECT_EQ(upstream.result, DNSRouteResult::failed);
    Status verdict = routes_.dnsProxyUpstreamReadinessError(upstream, config_);
    ASSERT_FALSE(verdict);
    EXPECT_NE(verdict.error().message().find(refused), std::string::npos) << verdict.error().message();
    EXPECT_EQ(routes_.currentDNSUpstreamRouteStatus().error, refused);
    EXPECT_FALSE(checkGatewayQuiet(*runner_, gateway));
  }
  EXPECT_TRUE(runs().empty());
  EXPECT_TRUE(runs("ping.exe").empty());
}

TEST_F(HostRoutesTest, RemovalKeepsWhatIsStillNeededAndDeletesOnlyOwnedRoutes) {
  // The name is given with capitals and a final dot, and later calls use "a.example.com" for the
  // same entry. The addresses are given out of order and one of them is the match DNS server; the
  // results below come back sorted.
  auto a = reconciler_.reconcileDNSDomainCache("A.Example.com.", {"203.0.113.11", "203.0.113.10", "203.0.113.53"}, 300,
                                               config_);
  EXPECT_EQ(a.routeResults,
            (std::vector<std::string>{"203.0.113.10=added", "203.0.113.11=added", "203.0.113.53=added"}));
  auto b = reconciler_.reconcileDNSDomainCache("b.example.com", {"203.0.113.11"}, 300, config_);
  EXPECT_EQ(b.routeResults, std::vector<std::string>{"203.0.113.11=already"});

  clock_.advance(300s);  // the first answer's TTL has run out
  auto moved = reconciler_.reconcileDNSDomainCache("a.example.com", {"10.0.0.5"}, 300, config_);
  EXPECT_TRUE(moved.changed);
  EXPECT_EQ(moved.added, std::vector<std::string>{"10.0.0.5"});
  EXPECT_EQ(moved.routeResults,
            (std::vector<std::string>{"10.0.0.5=skipped", "203.0.113.10=removed", "203.0.113.11=retained_shared",
                                      "203.0.113.53=retained_upstream"}));
  const std::vector<Args> all = runs();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), (Args{"DELETE", "203.0.113.10", "MASK", "255.255.255.255", kVPNGateway}));
  EXPECT_EQ(chosen("203.0.113.10"), "127.0.20.1/6");
  EXPECT_EQ(routes_.ownedRoutes(), (std::set<std::string>{"203.0.113.11/32", "203.0.113.53/32"}));
  EXPECT_EQ(routes_.removeDNSProxyRouteIfUnused("10.0.0.5", "a.example.com", config_).result, DNSRouteResult::skipped);
}

// A reconciliation gives way to others between its turns. A later turn routes only addresses
// that the cache still holds: one that a newer reconciliation took out (finding no route to
// delete yet) would otherwise get a route nobody owns a reason for.
TEST_F(HostRoutesTest, LaterTurnsRouteOnlyWhatTheCacheStillHolds) {
  std::vector<std::string> answer;
  for (std::size_t i = 1; i <= kDNSReconcileStepsPerTurn + 2; ++i) answer.push_back(sformat("203.0.113.%d", 100 + i));
  auto job = reconciler_.beginReconciliation("big.example.com", answer, 300);
  // A false return means that the job is unfinished and must be given another turn. The cache
  // already holds the complete answer, while only the first turn's addresses have routes.
  ASSERT_FALSE(reconciler_.reconcileTurn(job, config_));
  EXPECT_EQ(runs().size(), kDNSReconcileStepsPerTurn) << "one turn's worth of route fixes";

  // Meanwhile the name stops matching: its addresses leave at once, and the routes made go.
  const auto gone = reconciler_.reconcileDNSDomainCache("big.example.com", {}, 0, config_, DNSCacheHold::none);
  // The hold none makes the addresses leave at once, although their TTL of 300 s has not passed.
  // The removed list covers the complete answer, including the two addresses that were not routed
  // yet.
  EXPECT_EQ(gone.removed, answer);
  EXPECT_TRUE(routes_.ownedRoutes().empty());

  // The second turn reaches the last two addresses, finds them gone from the cache and finishes
  // the job. Were the limit 4, there would be 6 addresses, 4 ADDs in the first turn, 4 DELETEs by
  // the newer reconciliation and 2 skips here, hence 8 runs.
  EXPECT_TRUE(reconciler_.reconcileTurn(job, config_));
  const std::vector<std::string>& results = job.result().routeResults;
  ASSERT_EQ(results.size(), answer.size());
  // Results already written by the first turn are kept as they were, so the front still says added
  // although that route has since been deleted.
  EXPECT_EQ(results.front(), answer.front() + "=added");
  EXPECT_EQ(results.back(), answer.back() + "=skipped:адрес уже не в кэше доменов");
  EXPECT_EQ(runs().size(), 2 * kDNSReconcileStepsPerTurn) << "the deletions; nothing added after them";
  EXPECT_TRUE(routes_.ownedRoutes().empty());
}

TEST_F(HostRoutesTest, RemovalThatHangsFailsAfterThreeSecondsAndStaysOwned) {
  ASSERT_EQ(routes_.addRouteForIP("203.0.113.10", "a.example.com", config_).result, DNSRouteResult::added);
  // The rule matches only runs whose arguments contain DELETE, so the route can be added normally
  // first and the hang affects the removal alone.
  faults(R"({"rules":[{"program":"route.exe","args_contains":["DELETE"],"action":"hang"}]})");
  DNSRouteOutcome out = routes_.removeDNSProxyRouteIfUnused("203.0.113.10", "a.example.com", config_);
  EXPECT_EQ(out.result, DNSRouteResult::failed);
  ASSERT_TRUE(out.error);
  // rfind with position 0 tests for a prefix: 0 means that the message begins with this text.
  // Whatever follows the timeout notice is left open.
  EXPECT_EQ(out.error->message().rfind("DELETE: route.exe exceeded 3s", 0), 0u) << out.error->message();
  // The route may still stand after a failed DELETE. Dropping the ownership here would leave it in
  // the system with nobody to remove it.
  EXPECT_EQ(routes_.ownedRoutes(), std::set<std::string>{"203.0.113.10/32"});
  ASSERT_FALSE(logs_.empty());
  EXPECT_EQ(logs_.back().rfind("DNS Proxy stale route remove failed a.example.com -> 203.0.113.10/32: DELETE: ", 0),
            0u);

  faults(R"({"rules":[]})");
  // No time has passed on the fake clock since the failure, yet this direct removal runs again at
  // once. It succeeds now that the fault is gone, and only then does the ownership end.
  EXPECT_EQ(routes_.removeDNSProxyRouteIfUnused("203.0.113.10", "a.example.com", config_).result,
            DNSRouteResult::removed);
  EXPECT_EQ(routes_.currentDNSProxyRoutesCount(), 0u);
}

// The expected removal command. Unlike the ADD it has no metric and no interface; destination,
// mask and gateway identify the route.
Args deleteArgs(const std::string& address, const std::string& gateway = kVPNGateway) {
  return {"DELETE", address, "MASK", "255.255.255.255", gateway};
}

TEST_F(HostRoutesTest, FailedRemovalIsRetriedByLaterReconcilesUntilTheRouteIsGone) {
  ASSERT_TRUE(reconciler_.reconcileDNSDomainCache("a.example.com", {"203.0.113.10"}, 60, config_).changed);
  // With nth set to 1 only the first DELETE fails. The later retry therefore reaches the simulated
  // system without the test having to change the rules in between.
  faults(R"({"rules":[{"program":"route.exe","args_contains":["DELETE"],"nth":1,"action":"fail","exit_code":1,)"
         R"("output":"The route deletion failed: Access is denied.\r\n"}]})");
  clock_.advance(60s);
  auto gone = reconciler_.reconcileDNSDomainCache("a.example.com", {"203.0.113.20"}, 60, config_);
  EXPECT_EQ(gone.removed, std::vector<std::string>{"203.0.113.10"});
  ASSERT_EQ(gone.routeResults.size(), 2u);
  EXPECT_EQ(gone.routeResults[1],
            "203.0.113.10=failed:DELETE: exit status 1 The route deletion failed: Access is denied.");
  // The address left every set, yet the route is still owned and listed for another try.
  EXPECT_EQ(routes_.staleRoutes(), std::set<std::string>{"203.0.113.10/32"});
  EXPECT_EQ(routes_.ownedRoutes(), (std::set<std::string>{"203.0.113.10/32", "203.0.113.20/32"}));
  EXPECT_EQ(chosen("203.0.113.10"), "127.0.10.1/9");
  EXPECT_FALSE(routes_.staleRouteDue()) << "within the hold-back";

  // Within the hold-back a reconcile of another domain leaves it; after it, one deletes it.
  reconciler_.reconcileDNSDomainCache("b.example.com", {"203.0.113.30"}, 60, config_);
  // The newest run is the ADD for the other domain, which shows that no DELETE was tried while the
  // retry was held back.
  EXPECT_EQ(runs().back(), addArgs("203.0.113.30"));
  clock_.advance(10s);
  EXPECT_TRUE(routes_.staleRouteDue());
  // The quick reconcile of the I/O threads leaves a due retry to the full one.
  EXPECT_FALSE(reconciler_.reconcileWithoutWaiting("b.example.com", {"203.0.113.30"}, 60, config_));
  reconciler_.reconcileDNSDomainCache("b.example.com", {"203.0.113.30"}, 60, config_);
  const std::vector<Args> all = runs();
  // Two DELETEs in total: the one that failed at 60 s and the retry at 70 s. The reconcile that
  // triggered the retry belongs to b.example.com, whose own addresses did not change.
  EXPECT_EQ(std::count(all.begin(), all.end(), deleteArgs("203.0.113.10")), 2);
  EXPECT_EQ(all.back(), deleteArgs("203.0.113.10"));
  EXPECT_EQ(chosen("203.0.113.10"), "127.0.20.1/6");
  EXPECT_TRUE(routes_.staleRoutes().empty());
  EXPECT_FALSE(routes_.staleRouteDue());
  EXPECT_EQ(routes_.ownedRoutes(), (std::set<std::string>{"203.0.113.20/32", "203.0.113.30/32"}));
  // The log names a.example.com although b.example.com's reconcile did the work, so the domain is
  // remembered together with the stale route.
  EXPECT_EQ(logs_.back(), "DNS Proxy stale route removed: a.example.com -> 203.0.113.10/32 via 127.0.10.1");

  // Nothing left to retry: later reconciles run no DELETE.
  clock_.advance(10s);
  reconciler_.reconcileDNSDomainCache("b.example.com", {"203.0.113.30"}, 60, config_);
  EXPECT_EQ(runs().size(), all.size());
}

TEST_F(HostRoutesTest, RetryKeepsARouteThatIsNeededAgain) {
  ASSERT_TRUE(reconciler_.reconcileDNSDomainCache("a.example.com", {"203.0.113.10"}, 60, config_).changed);
  faults(R"({"rules":[{"program":"route.exe","args_contains":["DELETE"],"nth":1,"action":"fail"}]})");
  clock_.advance(60s);
  // An empty answer after the TTL takes the last address out of the domain. The DELETE then fails
  // once, so the route stays in the system and goes on the stale list.
  reconciler_.reconcileDNSDomainCache("a.example.com", {}, 60, config_);
  ASSERT_EQ(routes_.staleRoutes(), std::set<std::string>{"203.0.113.10/32"});
  // Another domain resolves to it before the retry: it stays, owned, and is off the list.
  clock_.advance(10s);
  // The hold-back is over, so a retry would be permitted now. The new need has to be seen before
  // the stale list is worked off; otherwise the route would be deleted just as another domain
  // starts to use it. The result is already because the failed DELETE left it standing.
  EXPECT_EQ(reconciler_.reconcileDNSDomainCache("b.example.com", {"203.0.113.10"}, 60, config_).routeResults,
            std::vector<std::string>{"203.0.113.10=already"});
  EXPECT_TRUE(routes_.staleRoutes().empty());
  EXPECT_EQ(routes_.ownedRoutes(), std::set<std::string>{"203.0.113.10/32"});
  EXPECT_EQ(chosen("203.0.113.10"), "127.0.10.1/9");
  const std::vector<Args> all = runs();
  // The one DELETE is the earlier failed attempt. A second would mean that the retry ran in spite
  // of the new use.
  EXPECT_EQ(std::count(all.begin(), all.end(), deleteArgs("203.0.113.10")), 1);
}

TEST_F(HostRoutesTest, RemovalNamesTheGatewayTheRouteWasAddedWith) {
  ASSERT_EQ(routes_.addRouteForIP("203.0.113.10", "a.example.com", config_).result, DNSRouteResult::added);
  // A reconcile still carrying another gateway removes the route through its own one.
  VeskConfig other = config_;
  other.Gateway = "127.0.10.7";
  EXPECT_EQ(routes_.removeDNSProxyRouteIfUnused("203.0.113.10", "a.example.com", other).result,
            DNSRouteResult::removed);
  EXPECT_EQ(runs().back(), deleteArgs("203.0.113.10"));
  EXPECT_EQ(chosen("203.0.113.10"), "127.0.20.1/6");
}

TEST_F(HostRoutesTest, ConfigurationChangeDuringAReconcileLeavesNoRouteBehind) {
  // Effects with only a log are set first, because the configuration must be installed before the
  // local routes object exists. The effects that refer to that object are set once it has been
  // built.
  live_.setEffects({.log = [](const std::string&) {}});
  live_.applyServiceDNSProxyConfig("test", config_);
  VeskConfig moved = config_;
  moved.Gateway = "127.0.10.7";
  // The new configuration is installed while route.exe adds the old one's route.
  bool changed = false;
  // A separate routes object is used because its route.exe hook has to change the configuration in
  // the middle of an ADD, which the fixture's hook does not do.
  DNSProxyRoutes routes{state_, cache_, live_, clock_,
                        DNSProxyRoutesHooks{.routeExe =
                                                [&](const std::vector<std::string>& args) {
                                                  // The command runs first and the configuration
                                                  // changes afterwards, before the result is handed
                                                  // back. At that moment the route already exists in
                                                  // the system, while the caller does not yet know
                                                  // that the ADD succeeded.
                                                  CommandRun run =
                                                      routeExeRunner(*runner_, kDNSRouteCommandTimeout)(args);
                                                  // The flag permits a single switch. The DELETE that
                                                  // follows and the ADD of the second reconcile must
                                                  // run without another change of configuration.
                                                  if (!changed && args[0] == "ADD") {
                                                    changed = true;
                                                    live_.applyServiceDNSProxyConfig("test", moved);
                                                  }
                                                  return run;
                                                },
                                            .log = [this](const std::string& l) { logs_.push_back(l); }}};
  // Installing a configuration now clears the ownership records. A route still being added is not
  // among them yet, so the adding side must notice the change itself and take its route down.
  live_.setEffects(
      {.forgetOwnedRoutesAndRecheck = [&](auto) { routes.forgetOwnedRoutes(); }, .log = [](const std::string&) {}});
  DNSDomainReconciler reconciler{cache_, routes};
  auto result = reconciler.reconcileDNSDomainCache("a.example.com", {"203.0.113.10"}, 300, config_);
  ASSERT_EQ(result.routeResults.size(), 1u);
  EXPECT_EQ(result.routeResults[0],
            "203.0.113.10=failed:конфигурация сменилась во время сверки: маршрут 203.0.113.10/32 через 127.0.10.1 "
            "снят");
  // The DELETE names the old gateway because the route was made through it. Together with the
  // empty ownership below, this shows that neither the system nor the records keep a trace.
  EXPECT_EQ(runs(), (std::vector<Args>{addArgs("203.0.113.10"), deleteArgs("203.0.113.10")}));
  EXPECT_EQ(chosen("203.0.113.10"), "127.0.20.1/6");
  EXPECT_TRUE(routes.ownedRoutes().empty());

  // A reconcile that carries the installed configuration owns again.
  live_.applyServiceDNSProxyConfig("back", config_);
  // The clock has not moved since the failed outcome, yet the same address is added at once. A
  // route withdrawn because of a configuration change is therefore not subject to the ten-second
  // hold-back.
  EXPECT_EQ(reconciler.reconcileDNSDomainCache("a.example.com", {"203.0.113.10"}, 300, config_).routeResults,
            std::vector<std::string>{"203.0.113.10=added"});
  EXPECT_EQ(routes.ownedRoutes(), std::set<std::string>{"203.0.113.10/32"});
}

TEST_F(HostRoutesTest, RoundRobinAddressKeepsItsRouteUntilItsTTLEnds) {
  const std::string a = "203.0.113.1", b = "203.0.113.2", c = "203.0.113.3";
  reconciler_.reconcileDNSDomainCache("rr.example.com", {a, b}, 300, config_);
  // The fake clock does not move by itself, so this is the exact time of the first answer. The
  // hold of a ends at start + 300 s, while b is renewed by the answer at 1 s.
  const auto start = clock_.steadyNow();
  clock_.advance(1s);
  auto second = reconciler_.reconcileDNSDomainCache("rr.example.com", {b, c}, 300, config_);
  EXPECT_EQ(second.added, std::vector<std::string>{c});
  EXPECT_TRUE(second.removed.empty());
  // Although a is missing from the second answer, it still appears in the results because the
  // cache holds it. Results cover the held addresses as well as the new ones.
  EXPECT_EQ(second.routeResults, (std::vector<std::string>{a + "=already", b + "=already", c + "=added"}));
  // Due again when A's hold ends, not at the newer answer's TTL.
  EXPECT_EQ(cache_.entry("rr.example.com")->NextCheckAt, start + 300s);

  // 1 s + 298 s = 299 s, one second before the hold of a ends. The reconcile must still keep it,
  // so that connections opened with the earlier answer stay on the VPN.
  clock_.advance(298s);  // 299 s after A's last answer
  EXPECT_TRUE(reconciler_.reconcileDNSDomainCache("rr.example.com", {b, c}, 300, config_).removed.empty());
  EXPECT_EQ(chosen(a), "127.0.10.1/9");
  for (const Args& run : runs()) EXPECT_NE(run[0], "DELETE");

  clock_.advance(1s);  // A's TTL has run out
  // At exactly 300 s the hold is over. The repeated answers renewed b and c only, so a alone
  // leaves the set and its route is deleted.
  auto expired = reconciler_.reconcileDNSDomainCache("rr.example.com", {b, c}, 300, config_);
  EXPECT_EQ(expired.removed, std::vector<std::string>{a});
  EXPECT_EQ(expired.routeResults.back(), a + "=removed");
  EXPECT_EQ(runs().back(), deleteArgs(a));
  EXPECT_EQ(chosen(a), "127.0.20.1/6");
  EXPECT_EQ(cache_.entry("rr.example.com")->IPs, (std::set<std::string>{b, c}));
}

TEST_F(HostRoutesTest, MatchDNSRouteAndReadinessVerdict) {
  // The flag says that the gateway is not available. The outcome then carries no error of its own,
  // and the readiness text is made from the gateway in the configuration. No route is tried.
  DNSRouteOutcome blocked = routes_.ensureDNSProxyMatchUpstreamRouteWithGateway(false, config_);
  EXPECT_EQ(blocked.result, DNSRouteResult::gatewayUnavailable);
  EXPECT_FALSE(blocked.error);
  EXPECT_EQ(routes_.dnsProxyUpstreamReadinessError(blocked, config_).error().message(),
            "VPN-шлюз 127.0.10.1 недоступен; локальный DNS не включён");
  EXPECT_TRUE(runs().empty());

  DNSRouteOutcome added = routes_.ensureDNSProxyMatchUpstreamRouteWithGateway(true, config_);
  EXPECT_EQ(added.result, DNSRouteResult::added);
  EXPECT_TRUE(routes_.dnsProxyUpstreamReadinessError(added, config_));
  EXPECT_EQ(routes_.ownedRoutes(), std::set<std::string>{"203.0.113.53/32"});
  EXPECT_EQ(routes_.currentDNSUpstreamRouteStatus().result, "added");
  // Outcomes are passed in by hand here to check the wording. Without an error the message names
  // the result word; with one, as in the next check, the error text takes its place.
  EXPECT_EQ(routes_.dnsProxyUpstreamReadinessError({DNSRouteResult::absent, std::nullopt}, config_).error().message(),
            "маршрут к DNS совпадений 203.0.113.53 через VPN-шлюз 127.0.10.1 не готов (результат: absent); "
            "локальный DNS не включён");
  EXPECT_EQ(
      routes_.dnsProxyUpstreamReadinessError({DNSRouteResult::retryLater, Error("held")}, config_).error().message(),
      "не удалось направить DNS совпадений 203.0.113.53 через VPN-шлюз 127.0.10.1: held");
}

// The match DNS server on the machine's own network gets no route through the VPN by any path:
// the start's and the check's fix, a matched query's proof without waiting, its readiness.
TEST_F(HostRoutesTest, MatchDNSServerOnTheMachinesOwnNetworkIsRefused) {
  // A host route of the machine's own to 8.8.8.8 on the Ethernet adapter.
  addStoredRoute(vpnNetworkRoute("8.8.8.8", 32, "127.0.20.1", testing::kEthernetIfIndex, 10));
  struct Case {
    const char* matchDNS;
    std::string reason;
    const char* example;  // never the refused address
  } cases[] = {
      {"127.0.20.1", "127.0.20.1 в локальной сети этого компьютера (интерфейс 6)", "8.8.8.8"},  // the LAN's router
      {"127.0.20.2", "127.0.20.2 — адрес этого компьютера", "8.8.8.8"},
      {"8.8.8.8", "8.8.8.8 уже направлен маршрутом 8.8.8.8/32 через 127.0.20.1 (интерфейс 6)", "1.1.1.1"},
  };
  std::atomic<int> stopping{0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.matchDNS);
    VeskConfig config = config_;
    config.MatchDNS = c.matchDNS;
    const std::string reason = c.reason + "; через VPN-шлюз не направляется";
    const DNSRouteOutcome fixed = routes_.ensureDNSProxyMatchUpstreamRouteWithGateway(true, config);
    EXPECT_EQ(dnsRouteResultText(c.matchDNS, fixed), std::string(c.matchDNS) + "=skipped:" + reason);
    EXPECT_EQ(errorText(routes_.dnsProxyUpstreamReadinessError(fixed, config)),
              sformat("DNS совпадений «%s» не подходит: %s; нужен адрес DNS-сервера, доступного через VPN-шлюз, "
                      "например %s; локальный DNS не включён",
                      c.matchDNS, reason, c.example));
    // The readiness of a matched query must give the same words as the check at the start. No
    // gateway safety object is passed, so the verdict rests on the route alone.
    EXPECT_EQ(errorText(matchedQueryReadiness(routes_, nullptr, stopping, config)),
              errorText(routes_.dnsProxyUpstreamReadinessError(fixed, config)));
    // The path without waiting can answer here because a refusal changes no route. An empty
    // optional would send the caller to the full path merely to be refused there.
    auto quick = routes_.ensureDNSProxyMatchUpstreamRouteWithoutWaiting(config);
    ASSERT_TRUE(quick);
    EXPECT_EQ(dnsRouteResultText(c.matchDNS, *quick), std::string(c.matchDNS) + "=skipped:" + reason);
  }
  EXPECT_TRUE(runs().empty());
  EXPECT_TRUE(routes_.ownedRoutes().empty());
}

// The match DNS server is also the server of the names that match no rule (8.8.8.8 from the
// router): it is routed through the gateway while the proxy runs, an answer naming it moves
// nothing, and the stop's halt takes its route out, so the PC's ordinary DNS is reached as
// before once the VPN is gone.
TEST_F(HostRoutesTest, AMatchDNSServerThatIsAlsoTheOrdinaryOneIsRoutedOnlyWhileTheProxyRuns) {
  DNSProxyRoutes routes(state_, cache_, live_, clock_,
                        {.routeExe = routeExeRunner(*runner_, kDNSRouteCommandTimeout),
                         .systemDNSServer = [](const std::string& a) { return a == "203.0.113.99"; },
                         .log = [](const std::string&) {}});
  VeskConfig config = config_;
  config.MatchDNS = "203.0.113.99";
  live_.applyServiceDNSProxyConfig("test", config);
  EXPECT_EQ(dnsRouteResultText("203.0.113.99", routes.ensureDNSProxyMatchUpstreamRouteWithGateway(true, config)),
            "203.0.113.99=added");
  EXPECT_EQ(chosen("203.0.113.99"), "127.0.10.1/9");
  EXPECT_EQ(dnsRouteResultText("203.0.113.99", routes.addRouteForIP("203.0.113.99", "a.example.com", config)),
            "203.0.113.99=skipped:203.0.113.99 — системный DNS-сервер этого компьютера; через VPN-шлюз не "
            "направляется");
  // The halt deletes the owned routes itself; no separate removal call follows. The two runs
  // checked at the end also show that the skipped answer started no command.
  routes.haltRouteWork();
  EXPECT_EQ(chosen("203.0.113.99"), "127.0.20.1/6");
  EXPECT_TRUE(routes.ownedRoutes().empty());
  Args removal = {"DELETE", "203.0.113.99", "MASK", "255.255.255.255", kVPNGateway};
  EXPECT_EQ(runs(), (std::vector<Args>{addArgs("203.0.113.99"), removal}));
}

// PPPoE, mobile broadband: the default route is on the link (next hop 0.0.0.0). It leads
// everywhere and is no local network; the machine's own subnet still is.
TEST_F(HostRoutesTest, AnOnLinkDefaultRouteIsNoLocalNetwork) {
  ASSERT_TRUE(machine_.withState(winsim::Doc::network, [](json& doc) {
    // The table now has a single /0 route whose next hop is 0.0.0.0. If an on-link next hop alone
    // counted as a sign of a local network, this entry would make each outside address look local
    // and refuse it.
    doc["routes"] = json::array({vpnNetworkRoute("0.0.0.0", 0, "0.0.0.0", testing::kEthernetIfIndex, 0)});
    return Status{};
  }));
  EXPECT_EQ(chosen("203.0.113.10"), "0.0.0.0/6");
  EXPECT_EQ(text("203.0.113.10", routes_.addRouteForIP("203.0.113.10", "www.example.com", config_)),
            "203.0.113.10=added");
  EXPECT_EQ(routes_.ensureDNSProxyMatchUpstreamRouteWithGateway(true, config_).result, DNSRouteResult::added);
  EXPECT_EQ(runs(), (std::vector<Args>{addArgs("203.0.113.10"), addArgs("203.0.113.53")}));
  EXPECT_EQ(routes_.ensureActualDNSRoute("127.0.20.9", kVPNGateway).result, DNSRouteResult::skipped);
  EXPECT_EQ(runs().size(), 2u);
}

TEST_F(HostRoutesTest, MatchedQueriesWaitWhileTheServiceStopsOrTheGatewayIsBlocked) {
  std::atomic<int> stopping{0};
  // The probe given here reports failure each time. Two updates ten seconds apart follow, after
  // which the safety object no longer lets matched queries through.
  ServiceGatewaySafety safety(state_, stopping, clock_, [](const std::string&) { return false; },
                              {.log = [](const std::string&) {}});
  safety.updateServiceGatewaySafety(kVPNGateway, true, false, true);
  clock_.advance(10s);
  safety.updateServiceGatewaySafety(kVPNGateway, true, false, true);
  for (int variant = 0; variant < 2; ++variant) {
    stopping = variant;
    // The two causes are tried separately. Variant 0 has the blocked gateway and stopping 0;
    // variant 1 has no safety object and stopping 1. Both must give the same message, and neither
    // may touch a route.
    Status verdict = matchedQueryReadiness(routes_, variant == 0 ? &safety : nullptr, stopping, config_);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error().message(), "VPN недоступен или служба останавливается");
  }
  EXPECT_TRUE(runs().empty());
  stopping = 0;
  EXPECT_TRUE(matchedQueryReadiness(routes_, nullptr, stopping, config_));  // the route was added
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(HostRoutesTest, RetainRouteForDNSOnlyWhileTheProxyRunsAndNeedsIt) {
  live_.setEffects({.log = [](const std::string&) {}});
  live_.applyServiceDNSProxyConfig("test", config_);
  // Puts the domain into the cache directly, without a reconcile, so no route has been made for
  // its address.
  cache_.replace({.Domain = "a.example.com", .IPs = {"203.0.113.10"}});
  // The address is cached, but the proxy is not serving yet, so there is no reason for DNS to keep
  // the route. The same call succeeds once the state says that it serves.
  EXPECT_FALSE(routes_.retainRouteForDNS("203.0.113.10"));
  testing::serveForTest(state_);
  EXPECT_FALSE(routes_.retainRouteForDNS("203.0.113.99"));
  EXPECT_TRUE(routes_.retainRouteForDNS("203.0.113.10"));
  EXPECT_TRUE(routes_.retainRouteForDNS("203.0.113.53"));
  EXPECT_EQ(routes_.ownedRoutes(), (std::set<std::string>{"203.0.113.10/32", "203.0.113.53/32"}));
  EXPECT_TRUE(runs().empty());
}

TEST_F(HostRoutesTest, GatewayProbeNeedsAnEchoReplyFromTheGatewayInEveryLanguage) {
  // Pairs a reachability value of the simulated network with the verdict the probe must reach. A
  // null value stands for a gateway with no entry at all.
  struct Reach {
    json reachability;
    bool available;
  } reaches[] = {{true, true}, {"reply", true}, {"unreachable", false}, {false, false}, {nullptr, false}};
  std::size_t probes = 0;
  // The output of ping.exe is translated by Windows, so a probe that looks for English words would
  // fail elsewhere. Each language is tried with all the reachability values.
  for (const char* language : {"en-US", "de-DE", "ru-RU", "fr-FR", "zh-CN", "ja-JP", "ko-KR", "tr-TR"}) {
    ASSERT_TRUE(machine_.withState(winsim::Doc::machine, [&](json& doc) {
      doc["uiLanguage"] = language;
      return Status{};
    }));
    for (const Reach& r : reaches) {
      SCOPED_TRACE(std::string(language) + " " + r.reachability.dump());
      ASSERT_TRUE(machine_.withState(winsim::Doc::network, [&](json& doc) {
        doc["reachability"] = json::object();
        if (!r.reachability.is_null()) doc["reachability"][kVPNGateway] = r.reachability;
        return Status{};
      }));
      // The spaces around the gateway must be removed before the call. The argument check at the
      // end compares with the bare address, so leftover spaces would show there.
      EXPECT_EQ(checkGatewayQuiet(*runner_, std::string("  ") + kVPNGateway + " "), r.available);
      ++probes;
    }
  }
  // Each probe is one ping run with two echo requests and a wait of 1500 ms for each. Eight
  // languages times five reachability values make 40 runs.
  for (const Args& args : runs("ping.exe")) EXPECT_EQ(args, (Args{"-n", "2", "-w", "1500", kVPNGateway}));
  EXPECT_EQ(runs("ping.exe").size(), probes);
}

TEST_F(HostRoutesTest, RouteResultsAndLogLinesOfARussianMachineReadAsCyrillic) {
  ASSERT_TRUE(machine_.withState(winsim::Doc::machine, [](json& doc) {
    doc["uiLanguage"] = "ru-RU";
    return Status{};
  }));
  // An entry of the VPN interface without a next hop: the route choice passes it by, and
  // route.exe refuses the ADD for it, in Russian.
  addStoredRoute(vpnNetworkRoute("203.0.113.30", 32, "", testing::kVPNIfIndex, 1));
  DNSRouteOutcome refused = routes_.addRouteForIP("203.0.113.30", "a.example.com", config_);
  // The failed ADD keeps the line ends of the program's output in its text, while the failed
  // DELETE further down ends without them. Both texts are compared exactly, so a change in
  // trimming shows up here.
  EXPECT_EQ(text("203.0.113.30", refused),
            "203.0.113.30=failed:маршрут 203.0.113.30: exit status 1 Ошибка добавления маршрута: Объект уже "
            "существует.\r\n\r\n");

  // An owned route that vanished behind the proxy's back: the failed DELETE is logged in Russian.
  ASSERT_EQ(routes_.addRouteForIP("203.0.113.10", "b.example.com", config_).result, DNSRouteResult::added);
  // Rebuilds the route list without the owned destination. The proxy still counts the route as its
  // own while the system no longer has it, which is what makes the DELETE fail.
  ASSERT_TRUE(machine_.withState(winsim::Doc::network, [](json& doc) {
    json kept = json::array();
    for (const json& r : doc["routes"]) {
      if (r["destination"] != "203.0.113.10") kept.push_back(r);
    }
    doc["routes"] = kept;
    return Status{};
  }));
  DNSRouteOutcome removal = routes_.removeDNSProxyRouteIfUnused("203.0.113.10", "b.example.com", config_);
  EXPECT_EQ(text("203.0.113.10", removal),
            "203.0.113.10=failed:DELETE: exit status 1 Ошибка удаления маршрута: Элемент не найден.");
  ASSERT_FALSE(logs_.empty());
  EXPECT_EQ(logs_.back(),
            "DNS Proxy stale route remove failed b.example.com -> 203.0.113.10/32: DELETE: exit status 1 Ошибка "
            "удаления маршрута: Элемент не найден.");
  // Console programs on a Russian Windows do not write UTF-8 by default, so their output must be
  // converted before it is logged. A line holding unconverted bytes would generally not pass as
  // UTF-8.
  for (const std::string& line : logs_) EXPECT_TRUE(isValidUTF8(line)) << line;
}

// route.exe runs held until released: what must not wait is seen not to wait for them.
class HeldRouteExe {
 public:
  explicit HeldRouteExe(DNSRouteExeRunnerFn inner) : inner_(std::move(inner)) {}
  // The returned function captures this, so the object must outlive the runs that go through it.
  // Release is permanent: runs that start after it pass straight through.
  DNSRouteExeRunnerFn runner() {
    return [this](const Args& args) {
      {
        // The lock covers only the signal and the wait. Waiting on the condition gives the mutex
        // up, so waitEntered and release can get in, and the real run starts after the block has
        // ended.
        std::unique_lock lock(mu_);
        ++entered_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
      }
      return inner_(args);
    };
  }
  // Blocks the test until a run has arrived in route.exe. The counter is checked under the lock,
  // so a run that came before this call is noticed as well.
  void waitEntered() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return entered_ > 0; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  DNSRouteExeRunnerFn inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool released_ = false;
};

TEST_F(HostRoutesTest, ProofWithoutWaitingGivesOnlyAlreadyAndRunsNothing) {
  addStoredRoute(vpnNetworkRoute("203.0.113.20", 32, kVPNGateway, testing::kVPNIfIndex, 1));
  const DNSRouteLookupFn lookup = [](const std::string& a) { return nativeDNSSelectedRoute(a); };
  // An empty result means that the quick way cannot decide, not that something failed. Unusable
  // addresses and gateways also give it, and the full path is then the one to report the error.
  struct Case {
    const char* what;
    std::string address, gateway;
    std::optional<DNSRouteResult> result;  // none: the full ensure() is the way
  } cases[] = {
      {"routed through the gateway", "203.0.113.20", kVPNGateway, DNSRouteResult::already},
      {"the gateway itself", kVPNGateway, kVPNGateway, DNSRouteResult::already},
      {"routed elsewhere: a fix is due", "203.0.113.10", kVPNGateway, std::nullopt},
      {"gateway behind a router", "203.0.113.20", "127.0.30.1", std::nullopt},
      {"gateway without a route", "203.0.113.20", "198.18.0.1", std::nullopt},
      {"no address", "203.0.113", kVPNGateway, std::nullopt},
      {"gateway that is no address", "203.0.113.20", "-p", std::nullopt},
  };
  dnsRouteMaintainer maintainer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<DNSRouteOutcome> out = maintainer.ensureWithoutWaiting(lookup, c.address, c.gateway);
    EXPECT_EQ(out ? std::optional(out->result) : std::nullopt, c.result);
    if (out) {
      EXPECT_FALSE(out->error);
    }
  }
  // An address that takes no route and one already routed can both be answered at once. The third
  // address would need an ADD, so its result is empty and nothing is run.
  EXPECT_EQ(routes_.addRouteForIPWithoutWaiting("10.1.2.3", config_)->result, DNSRouteResult::skipped);
  EXPECT_EQ(routes_.addRouteForIPWithoutWaiting("203.0.113.20", config_)->result, DNSRouteResult::already);
  EXPECT_FALSE(routes_.addRouteForIPWithoutWaiting("203.0.113.10", config_));
  EXPECT_TRUE(runs().empty());
  EXPECT_TRUE(routes_.ownedRoutes().empty()) << "an already route is never owned";
}

TEST_F(HostRoutesTest, AnAlreadyDoesNotWaitForARunningFix) {
  addStoredRoute(vpnNetworkRoute("203.0.113.20", 32, kVPNGateway, testing::kVPNIfIndex, 1));
  const DNSRouteLookupFn lookup = [](const std::string& a) { return nativeDNSSelectedRoute(a); };
  HeldRouteExe held(routeExeRunner(*runner_, kDNSRouteCommandTimeout));
  dnsRouteMaintainer maintainer;
  DNSRouteOutcome fixed;
  // The fix runs in its own thread and stops inside route.exe, where a slow command would be. The
  // result is written by that thread and may be read only after the join.
  std::thread fix([&] { fixed = maintainer.ensure(lookup, held.runner(), "203.0.113.10", kVPNGateway, clock_); });
  held.waitEntered();
  // The lookup alone proves this answer. If the quick path waited for the running fix, the test
  // would hang here, because the fix is released only further down.
  EXPECT_EQ(maintainer.ensureWithoutWaiting(lookup, "203.0.113.20", kVPNGateway)->result, DNSRouteResult::already);
  EXPECT_FALSE(maintainer.ensureWithoutWaiting(lookup, "203.0.113.10", kVPNGateway)) << "its route is not there yet";
  // The release must come before the join; the other way round, the test would wait for a thread
  // that waits for the test.
  held.release();
  fix.join();
  EXPECT_EQ(fixed.result, DNSRouteResult::added);
  EXPECT_EQ(maintainer.ensureWithoutWaiting(lookup, "203.0.113.10", kVPNGateway)->result, DNSRouteResult::already);
  EXPECT_EQ(runs(), std::vector<Args>{addArgs("203.0.113.10")});
}

TEST_F(HostRoutesTest, ReconcileWithoutWaitingOnlyWhenNoRouteChanges) {
  const std::string a = "203.0.113.1", b = "203.0.113.2";
  // Both addresses need a new route, so the quick path declines and leaves the work to the full
  // reconcile. The journal confirms that it did not start half of it.
  EXPECT_FALSE(reconciler_.reconcileWithoutWaiting("a.example.com", {a, b}, 300, config_)) << "routes to add";
  EXPECT_TRUE(runs().empty());
  // The full reconciliation that follows stores the same answer again and adds its routes.
  EXPECT_EQ(reconciler_.reconcileDNSDomainCache("a.example.com", {a, b}, 300, config_).routeResults,
            (std::vector<std::string>{a + "=added", b + "=added"}));
  EXPECT_EQ(cache_.entry("a.example.com")->IPs, (std::set<std::string>{a, b}));
  clock_.advance(1s);
  // The name differs in case and final dot and the addresses come in reverse order, yet it is the
  // same entry and no route changes. The results are sorted as in the full path.
  auto again = reconciler_.reconcileWithoutWaiting("A.example.com.", {b, a}, 300, config_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->routeResults, (std::vector<std::string>{a + "=already", b + "=already"}));
  EXPECT_FALSE(again->changed);
  EXPECT_EQ(cache_.entry("a.example.com")->LastCheckedAt, clock_.now()) << "the answer is stored";

  // An address that leaves the set once its hold ends: its route may have to go.
  clock_.advance(300s);
  // The last answer with a came at 1 s, and the clock now stands at 301 s, so its hold has ended.
  // Removing it may need a DELETE, so the quick path declines and, as the next line shows, leaves
  // the cache unchanged.
  EXPECT_FALSE(reconciler_.reconcileWithoutWaiting("a.example.com", {b}, 300, config_));
  EXPECT_EQ(cache_.entry("a.example.com")->IPs, (std::set<std::string>{a, b}));
  EXPECT_EQ(reconciler_.reconcileDNSDomainCache("a.example.com", {b}, 300, config_).removed, std::vector{a});

  // Addresses that take no route are stored and reported as the full path would.
  auto local = reconciler_.reconcileWithoutWaiting("lan.example.com", {"10.0.0.5"}, 60, config_);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->routeResults, std::vector<std::string>{"10.0.0.5=skipped"});
  EXPECT_EQ(local->added, std::vector<std::string>{"10.0.0.5"});
  EXPECT_TRUE(local->changed);
  // A blank name yields a present but empty result, not an empty optional, so the caller has no
  // reason to start the full path for it.
  EXPECT_EQ(reconciler_.reconcileWithoutWaiting(" ", {a}, 60, config_)->routeResults, std::vector<std::string>{});
  EXPECT_EQ(runs(), (std::vector<Args>{addArgs(a), addArgs(b), deleteArgs(a)}));
}

TEST_F(HostRoutesTest, ReconcileWithoutWaitingStandsAsideWhileRoutesChange) {
  addStoredRoute(vpnNetworkRoute("203.0.113.20", 32, kVPNGateway, testing::kVPNIfIndex, 1));
  HeldRouteExe held(routeExeRunner(*runner_, kDNSRouteCommandTimeout));
  DNSProxyRoutes routes{state_, cache_, live_, clock_,
                        DNSProxyRoutesHooks{.routeExe = held.runner(), .log = [](const std::string&) {}}};
  DNSDomainReconciler reconciler{cache_, routes};
  // This full reconcile stops inside route.exe while it holds the reconciler's lock, which gives
  // the quick call below a fixed state to meet.
  std::thread full([&] { reconciler.reconcileDNSDomainCache("new.example.com", {"203.0.113.30"}, 300, config_); });
  held.waitEntered();
  // The answer would change no route and could be proven at once, but the quick path must not
  // enter while a full one is at work. It returns empty instead of blocking, and the cache check
  // that follows shows that it stored nothing.
  EXPECT_FALSE(reconciler.reconcileWithoutWaiting("old.example.com", {"203.0.113.20"}, 300, config_))
      << "a reconciliation that changes routes holds the lock";
  EXPECT_FALSE(cache_.entry("old.example.com"));
  held.release();
  full.join();
  EXPECT_EQ(reconciler.reconcileWithoutWaiting("old.example.com", {"203.0.113.20"}, 300, config_)->routeResults,
            std::vector<std::string>{"203.0.113.20=already"});
}

// A route look-up that stops, when asked for one address, until released.
class HeldLookup {
 public:
  explicit HeldLookup(std::string address) : address_(std::move(address)) {}
  // Only a lookup for the chosen address stops; others go straight to the system's route choice.
  // The function captures this, so the object has to outlive the threads that use it.
  DNSRouteLookupFn lookup() {
    return [this](const std::string& a) {
      if (a == address_) {
        std::unique_lock lock(mu_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
      }
      return nativeDNSSelectedRoute(a);
    };
  }
  void waitEntered() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::string address_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
};

TEST_F(HostRoutesTest, AFullReconcileWaitsForTheQuickOnesInsideAndTheNextGiveWayToIt) {
  addStoredRoute(vpnNetworkRoute("203.0.113.20", 32, kVPNGateway, testing::kVPNIfIndex, 1));
  addStoredRoute(vpnNetworkRoute("203.0.113.21", 32, kVPNGateway, testing::kVPNIfIndex, 1));
  // The quick reconcile for this address stops in the middle of its proof, so it stays inside
  // while the full one arrives.
  HeldLookup held("203.0.113.21");
  DNSProxyRoutes routes{state_, cache_, live_, clock_,
                        DNSProxyRoutesHooks{.lookup = held.lookup(),
                                            .routeExe = routeExeRunner(*runner_, kDNSRouteCommandTimeout),
                                            .log = [](const std::string&) {}}};
  DNSDomainReconciler reconciler{cache_, routes};
  std::optional<dnsDomainReconcileResult> inside;
  std::thread quick(
      [&] { inside = reconciler.reconcileWithoutWaiting("held.example.com", {"203.0.113.21"}, 300, config_); });
  held.waitEntered();
  std::thread full([&] { reconciler.reconcileDNSDomainCache("new.example.com", {"203.0.113.30"}, 300, config_); });
  // Once the full reconciliation queues, later quick ones stand aside for it.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The moment at which the full thread queues cannot be observed directly, so quick calls are
  // repeated until one is refused. They succeed as long as only the held quick reconcile is
  // inside. The deadline uses the real clock because the fake one does not advance.
  while (reconciler.reconcileWithoutWaiting("old.example.com", {"203.0.113.20"}, 300, config_)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the full reconciliation never queued";
    std::this_thread::yield();
  }
  EXPECT_TRUE(runs().empty()) << "no route changes while a quick reconciliation is inside";
  // Lets the held quick reconcile finish, which in turn lets the full one begin. After both joins
  // the result and the journal can be read without a race.
  held.release();
  quick.join();
  full.join();
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->routeResults, std::vector<std::string>{"203.0.113.21=already"});
  EXPECT_EQ(runs(), std::vector<Args>{addArgs("203.0.113.30")});
  EXPECT_EQ(reconciler.reconcileWithoutWaiting("old.example.com", {"203.0.113.20"}, 300, config_)->routeResults,
            std::vector<std::string>{"203.0.113.20=already"})
      << "open again once it is done";
}

TEST_F(HostRoutesTest, MatchedReadinessWithoutWaitingNeedsAFreshProbeAndTheRoute) {
  std::atomic<int> stopping{0};
  std::atomic<int> pings{0};
  // The probe counts its calls and always succeeds. The count shows at the end how often the
  // gateway was really asked.
  ServiceGatewaySafety safety(state_, stopping, clock_,
                              [&](const std::string&) {
                                ++pings;
                                return true;
                              },
                              {.log = [](const std::string&) {}});
  DNSProxyRoutes routes{state_, cache_, live_, clock_,
                        DNSProxyRoutesHooks{.routeExe = routeExeRunner(*runner_, kDNSRouteCommandTimeout),
                                            .gatewayAvailable =
                                                [&](const std::string& g, std::chrono::nanoseconds age) {
                                                  return safety.serviceGatewayAvailable(g, age);
                                                },
                                            .gatewayAvailableWithoutWaiting =
                                                [&](const std::string& g, std::chrono::nanoseconds age) {
                                                  return safety.serviceGatewayAvailableWithoutWaiting(g, age);
                                                },
                                            .log = [](const std::string&) {}}};
  // The path without waiting may use a probe result but must not start a probe. None exists yet,
  // so it cannot decide and returns empty.
  EXPECT_FALSE(matchedQueryReadinessWithoutWaiting(routes, &safety, stopping, config_)) << "no probe yet";
  EXPECT_TRUE(safety.serviceGatewayAvailable(kVPNGateway, 10s));
  EXPECT_FALSE(matchedQueryReadinessWithoutWaiting(routes, &safety, stopping, config_)) << "the route is missing";
  EXPECT_TRUE(runs().empty());
  EXPECT_TRUE(matchedQueryReadiness(routes, &safety, stopping, config_));
  EXPECT_EQ(runs(), std::vector<Args>{addArgs("203.0.113.53")});

  // The result has two layers. An empty optional says that the full check is needed; a present one
  // holds the verdict, which may itself be an error. That is why the optional and the Status are
  // checked one after the other.
  std::optional<Status> ready = matchedQueryReadinessWithoutWaiting(routes, &safety, stopping, config_);
  ASSERT_TRUE(ready);
  EXPECT_TRUE(*ready);
  EXPECT_EQ(routes.currentDNSUpstreamRouteStatus().result, "already");
  // One millisecond past ten seconds is enough to make the probe result too old, although the
  // route is still in place.
  clock_.advance(10s + 1ms);
  EXPECT_FALSE(matchedQueryReadinessWithoutWaiting(routes, &safety, stopping, config_)) << "the probe is too old";
  stopping = 1;
  // Stopping is a definite verdict, so it is returned even though the probe is out of date; no
  // full check could change it.
  ready = matchedQueryReadinessWithoutWaiting(routes, &safety, stopping, config_);
  ASSERT_TRUE(ready);
  ASSERT_FALSE(*ready);
  EXPECT_EQ(ready->error().message(), "VPN недоступен или служба останавливается");
  // A single probe served the whole test: the full readiness check reused the fresh result, and
  // the quick calls started none. The one route.exe run is the ADD for the match DNS server.
  EXPECT_EQ(pings, 1);
  EXPECT_EQ(runs().size(), 1u);
}

}  // namespace
}  // namespace vk
