// The ports of the service: what the proxy's start and the recovery check reach of the world,
// each implemented once over the service root and made before the parts that use them.
#pragma once

#include "service/service_gateway_guard.h"
#include "service/service_system_dns_port.h"
#include "service/service_vpn_driver_guard.h"

namespace vk {

struct ServicePorts {
  explicit ServicePorts(ServiceRoot& root) : systemDNS(root), vpnDriver(root), gateway(root) {}
  ServiceSystemDNSPort systemDNS;
  ServiceVPNDriverGuard vpnDriver;
  ServiceGatewayGuard gateway;
};

}  // namespace vk
