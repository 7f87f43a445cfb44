// Every hook the real service wires is set: an empty one would be a step of the running
// service that silently does nothing (a fail-safe that stops nothing, a restore that never
// runs but counts as done).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "dnsproxy/dns_proxy_graph.h"
#include "service/api_server.h"
#include "service/dns_proxy_service.h"
#include "service/service_host.h"
#include "service/service_ports.h"
#include "service/service_recovery.h"
#include "service/service_root.h"
#include "support/fake_clock.h"
#include "support/hook_check.h"
#include "support/machine_fixture.h"
#include "systemdns/dns_ipv6_bindings.h"
#include "systemdns/dns_reconcile.h"
#include "systemdns/dns_switch.h"
#include "winsim/vpn_client.h"

namespace vk {
namespace {

using vk::testing::aggregateFieldCount;
using vk::testing::emptyHooks;
using vk::testing::hookCount;

// A record shaped like the real ones: a reference first (no value-initialisation), values that
// are no hooks, a nested record.
struct CheckedInnerHooks {
  std::function<void()> set;
  std::function<int(int)> left;
};
struct CheckedHooks {
  int& bound;
  std::function<void()> first;
  const char* name = nullptr;
  int plain = 0;
  CheckedInnerHooks inner;
  std::function<void()> last;
};
// The move-only member shows that counting the fields never needs to copy the record.
struct CheckedMoveOnlyHooks {
  std::unique_ptr<int> owned;
  std::function<void()> hook;
};
struct CheckedNoHooks {};
// The reference and the plain int are counted as well, and the nested record counts as one field:
// bound, first, name, plain, inner and last make 6.
static_assert(aggregateFieldCount<CheckedHooks>() == 6);
static_assert(aggregateFieldCount<const CheckedInnerHooks>() == 2);
static_assert(aggregateFieldCount<CheckedMoveOnlyHooks>() == 2);
static_assert(aggregateFieldCount<CheckedNoHooks>() == 0);

// Only bound is given a value, so the other members start from their defaults: empty functions and
// a null name. Two hooks are then filled, which leaves one empty function, one null pointer and
// one empty function in the nested record to be reported.
TEST(ServiceRootHooksCheck, NamesEveryEmptyHookThroughNestedRecords) {
  int value = 0;
  CheckedHooks record{value};
  record.inner.set = [] {};
  record.last = [] {};
  // Pointers count as hooks and the nested record is entered: first, name, inner.set, inner.left
  // and last make 5, while bound and plain are left out.
  EXPECT_EQ(hookCount(record), 5u);
  // Positions are counted from zero over all fields, hooks or not, so first is #1 behind the
  // reference, and inner.left is member #1 of member #4.
  EXPECT_THAT(
      emptyHooks(record, "CheckedHooks"),
      ::testing::ElementsAre("CheckedHooks member #1 (std::function<void ()>)", "CheckedHooks member #2 (char const*)",
                             "CheckedHooks member #4 member #1 (std::function<int (int)>)"));

  record.first = [] {};
  record.name = "set";
  record.inner.left = [](int x) { return x; };
  EXPECT_THAT(emptyHooks(record, "CheckedHooks"), ::testing::IsEmpty());
  EXPECT_EQ(hookCount(CheckedNoHooks{}), 0u);
}

class ServiceRootHooksTest : public winsim::MachineTest {
 protected:
  // Adds a failure for each empty hook instead of stopping at the first, so one run names them
  // all.
  template <class T>
  void expectAllSet(const T& record, const char* name) {
    // A record in which no hook is recognised would also give an empty list of empty hooks and
    // pass unnoticed, so at least one must be found.
    EXPECT_GT(hookCount(record), 0u) << name;
    for (const std::string& empty : emptyHooks(record, name)) ADD_FAILURE() << empty << " is empty";
  }
};

TEST_F(ServiceRootHooksTest, EveryHookOfTheRealServiceIsSet) {
  (void)openMachine();
  ServiceRoot root;
  expectAllSet(root.dnsProxy().serviceGatewaySafety.hooks(), "GatewayFailSafeHooks");
  expectAllSet(root.dnsProxy().dnsProxyRoutes.hooks(), "DNSProxyRoutesHooks");
  expectAllSet(root.dnsProxy().queryHandler.hooks(), "DNSQueryHandlerHooks");
  expectAllSet(root.systemDNSSwitch().hooks(), "SystemDNSSwitchHooks");
  expectAllSet(root.dnsIPv6Bindings().hooks(), "DNSIPv6BindingHooks");
  expectAllSet(root.serviceRecovery().deps(), "ServiceRecoveryDeps");
  expectAllSet(root.appRouting.hooks(), "AppRoutingHooks");
  expectAllSet(root.dnsProxyControl().statusProbes, "DNSProxyStatusProbes");
  // The context holds a bare pointer to the diagnostics; keeping the whole wiring in a local keeps
  // both alive during the check.
  const ServiceAPIWiring api = wireServiceAPI(root);
  expectAllSet(*api.context, "ServiceAPIContext");
}

// The auto-route worker's start asks for the VPN client's protection afresh, as the proxy's start
// does: limits the system lost a few seconds after the last application are applied again.
TEST_F(ServiceRootHooksTest, TheAutoRouteStartAppliesTheProtectionAfresh) {
  const winsim::Machine machine = openMachine();
  const winsim::VPNClientOptions client;
  ASSERT_TRUE(winsim::installVPNClient(machine, client));
  testing::FakeClock clock;
  ServiceRoot root{clock};
  VeskConfig config = defaultConfig();
  config.Gateway = "127.0.101.1";
  config.AllowRiskyVPNDriver = true;
  // The first application, without the demand for a fresh one, sets the limits that the rest of
  // the test compares with.
  auto first = root.dnsProxyControl().softEtherProtection.ensureSoftEtherProtection(false, config);
  ASSERT_TRUE(first.second) << first.second.error().message();
  ASSERT_TRUE(first.first.Active);

  // Reads the machine's state anew on each call. A client process without a stored minimum gives 0
  // and a missing process gives null, so the two can be told apart.
  auto minimumWorkingSet = [&]() -> nlohmann::ordered_json {
    const nlohmann::ordered_json doc = machine.readState(winsim::Doc::processes).value();
    for (const auto& p : doc["processes"]) {
      if (p["pid"] == client.clientPid)
        return p.value("workingSet", nlohmann::ordered_json::object()).value("minimum", 0);
    }
    return nullptr;
  };
  const nlohmann::ordered_json protectedMinimum = minimumWorkingSet();
  // The value written below as the lost limit must differ from the protected one, or the last
  // comparison would hold even if nothing were applied again.
  ASSERT_NE(protectedMinimum, 204800);
  // Changes the simulated process directly, so the service is not told that its limit is gone.
  ASSERT_TRUE(machine.withState(winsim::Doc::processes, [&](nlohmann::ordered_json& doc) -> Status {
    for (auto& p : doc["processes"]) {
      if (p["pid"] == client.clientPid) p["workingSet"]["minimum"] = 204800;
    }
    return {};
  }));
  // Moves only the fake clock, so the test does not wait; the second request comes 3 seconds after
  // the first.
  clock.advance(std::chrono::seconds(3));
  auto started = root.ports().vpnDriver.protectAfresh(config);
  ASSERT_TRUE(started) << started.error().message();
  // A successful reply alone would not prove that the limit was set again, so the process state
  // itself is compared.
  EXPECT_EQ(minimumWorkingSet(), protectedMinimum);
}

}  // namespace
}  // namespace vk
