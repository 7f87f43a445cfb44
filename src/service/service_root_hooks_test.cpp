// Every hook the real service wires is set: an empty one would be a step of the running
// service that silently does nothing (a fail-safe that stops nothing, a restore that never
// runs but counts as done).
#include <gtest/gtest.h>

#include "dnsproxy/dns_proxy_graph.h"
#include "service/api_server.h"
#include "service/dns_proxy_service.h"
#include "service/service_host.h"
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

using vk::testing::emptyHooks;
using vk::testing::hookCount;

class ServiceRootHooksTest : public winsim::MachineTest {
 protected:
  template <class T>
  void expectAllSet(const T& record, const char* name) {
    EXPECT_GT(hookCount(record), 0u) << name;
    for (const std::string& empty : emptyHooks(record, name)) ADD_FAILURE() << empty << " is empty";
  }
};

TEST_F(ServiceRootHooksTest, EveryHookOfTheRealServiceIsSet) {
  (void)openMachine();
  ServiceRoot root;
  expectAllSet(serviceHostHooks(root), "ServiceHostHooks");
  expectAllSet(root.dnsProxy().serviceGatewaySafety.hooks(), "GatewayFailSafeHooks");
  expectAllSet(root.dnsProxy().dnsProxyRoutes.hooks(), "DNSProxyRoutesHooks");
  expectAllSet(root.dnsProxy().queryHandler.hooks(), "DNSQueryHandlerHooks");
  expectAllSet(root.systemDNSSwitch().hooks(), "SystemDNSSwitchHooks");
  expectAllSet(root.dnsReconciler().hooks(), "DNSReconcileHooks");
  expectAllSet(root.dnsIPv6Bindings().hooks(), "DNSIPv6BindingHooks");
  expectAllSet(root.serviceRecovery().deps(), "ServiceRecoveryDeps");
  expectAllSet(root.appRouting.hooks(), "AppRoutingHooks");
  expectAllSet(root.dnsProxyControl().lifecycle.hooks(), "DNSProxyStartHooks");
  expectAllSet(root.dnsProxyControl().statusProbes, "DNSProxyStatusProbes");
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
  auto first = root.dnsProxyControl().softEtherProtection.ensureSoftEtherProtection(false, config);
  ASSERT_TRUE(first.second) << first.second.error().message();
  ASSERT_TRUE(first.first.Active);

  auto minimumWorkingSet = [&]() -> nlohmann::ordered_json {
    const nlohmann::ordered_json doc = machine.readState(winsim::Doc::processes).value();
    for (const auto& p : doc["processes"]) {
      if (p["pid"] == client.clientPid)
        return p.value("workingSet", nlohmann::ordered_json::object()).value("minimum", 0);
    }
    return nullptr;
  };
  const nlohmann::ordered_json protectedMinimum = minimumWorkingSet();
  ASSERT_NE(protectedMinimum, 204800);
  ASSERT_TRUE(machine.withState(winsim::Doc::processes, [&](nlohmann::ordered_json& doc) -> Status {
    for (auto& p : doc["processes"]) {
      if (p["pid"] == client.clientPid) p["workingSet"]["minimum"] = 204800;
    }
    return {};
  }));
  clock.advance(std::chrono::seconds(3));
  auto started = root.appRouting.hooks().ensureSoftEtherProtection(config);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(minimumWorkingSet(), protectedMinimum);
}

}  // namespace
}  // namespace vk
