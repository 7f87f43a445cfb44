// The ports of the service API's context as fakes, each noted call named to one note, and a
// context over them.
#pragma once

#include <cstdint>

#include "service/api_server.h"
#include "support/fake_gateway_guard.h"
#include "support/fake_ports.h"
#include "support/fake_proxy_work.h"
#include "support/fake_service_api_port.h"

namespace vk::testing {

struct FakeAPIPorts {
  explicit FakeAPIPorts(const PortNoteFn& note = {}) : proxy(note), gateway(note), systemDNSPort(note), service(note) {}

  // A context over the state given and these ports; port 0: any free port.
  ServiceAPIContext context(ActiveDNSProxyConfig& live, DNSProxyEventLog& events, DNSProxyRunState& runState,
                            dnsHealthTracker& health, SystemDNSUpstreams& upstreams, const Clock& clock,
                            std::uint16_t port = 0) {
    return {.liveConfig = live,
            .events = events,
            .runState = runState,
            .health = health,
            .upstreams = upstreams,
            .proxy = proxy,
            .gateway = gateway,
            .systemDNSPort = systemDNSPort,
            .service = service,
            .clock = clock,
            .port = port};
  }

  FakeProxyControl proxy;
  FakeGatewayGuard gateway;
  FakeSystemDNSPort systemDNSPort;
  FakeServiceAPIPort service;
};

}  // namespace vk::testing
