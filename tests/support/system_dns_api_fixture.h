// The service API over a simulated machine of its own: the API fixture's server with the system
// DNS's state, the machine's outside programs and TCP/IPv6 bindings. Tests change `ctx` (and
// the machine) before start().
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "support/api_test_support.h"
#include "support/dns_machine_fixture.h"
#include "systemdns/dns_ipv6_bindings.h"
#include "systemdns/system_dns_state.h"
#include "winsim/state.h"

namespace vk::testing {

class SystemDNSAPIFixture : public APIServerFixture {
 protected:
  SystemDNSAPIFixture() {
    auto m = winsim::Machine::open(dir.file("machine"));
    EXPECT_TRUE(m) << m.error().message();
    if (m) machine = *m;
    ctx.systemDNS = &systemDNS;
    ctx.runner = runner.get();
    ctx.serviceStopping = &stopping;
    ctx.serviceOperationMu = &operationMu;
    ctx.ipv6Bindings = &ipv6;
  }
  // DNS server addresses of the simulated machine are data only: nothing is sent to them.
  void setNetwork(const SimJSON& network) {
    ASSERT_TRUE(machine.withState(winsim::Doc::network, [&](SimJSON& doc) -> Status {
      doc = network;
      return {};
    }));
  }
  void setAdapter(const SimAdapterSpec& adapter) { setNetwork(simNetwork({adapter})); }

  ScopedEnv machineEnv{winsim::stateDirEnv, dir.file("machine")};
  winsim::Machine machine = winsim::Machine::at("");
  std::unique_ptr<platform::ProcessRunner> runner = platform::makeProcessRunner();
  SystemDNSState systemDNS{clock};
  DNSIPv6Bindings ipv6{
      systemDNS.rememberedSystemDNS,
      *runner,
      {.rememberDNSIPv6Support = [this](const DNSIPv6SupportStatus& s) { runState.rememberDNSIPv6Support(s); }},
      clock};
  std::atomic<int> stopping{0};
  std::mutex operationMu;
};

}  // namespace vk::testing
