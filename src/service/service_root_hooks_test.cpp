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
#include "support/hook_check.h"
#include "support/machine_fixture.h"
#include "systemdns/dns_ipv6_bindings.h"
#include "systemdns/dns_reconcile.h"
#include "systemdns/dns_switch.h"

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

}  // namespace
}  // namespace vk
