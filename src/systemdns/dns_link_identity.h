// The identity of the network one adapter is attached to.
#pragma once

#include "platform/network.h"
#include "systemdns/dns_backup_item.h"

namespace vk {

// Empty unless the adapter is up, of type Ethernet or Wi-Fi and a hardware interface.
dnsLinkIdentity readDNSLinkIdentity(const platform::NetworkAdapter& adapter);

}  // namespace vk
