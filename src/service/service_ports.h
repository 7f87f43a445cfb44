// The ports of the service: what the proxy's start, the recovery check and the API reach of the world,
// each implemented once over the service root and made before the parts that use them.
#pragma once

#include <cstdint>

#include "service/service_api_root_port.h"
#include "service/service_gateway_guard.h"
#include "service/service_proxy_control.h"
#include "service/service_proxy_run.h"
#include "service/service_proxy_socket.h"
#include "service/service_route_work.h"
#include "service/service_system_dns_port.h"
#include "service/service_vpn_driver_guard.h"

namespace vk {

struct ServicePorts {
  ServicePorts(ServiceRoot& root, std::uint16_t dnsProxyPort)
      : systemDNS(root),
        vpnDriver(root),
        gateway(root),
        routes(root),
        socket(root, dnsProxyPort),
        run(root),
        proxy(root),
        api(root) {}
  ServiceSystemDNSPort systemDNS;
  ServiceVPNDriverGuard vpnDriver;
  ServiceGatewayGuard gateway;
  ServiceRouteWork routes;
  ServiceProxySocket socket;
  ServiceProxyRun run;
  ServiceProxyControl proxy;
  ServiceAPIRootPort api;
};

}  // namespace vk
