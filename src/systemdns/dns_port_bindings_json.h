// The JSON form of DNSPortBinding.
#pragma once

#include <vector>

#include "base/json.h"
#include "systemdns/dns_port_bindings.h"

namespace vk {

JSON dnsPortBindingJSON(const DNSPortBinding& binding);
JSON dnsPortBindingsJSON(const std::vector<DNSPortBinding>& bindings);

}  // namespace vk
