/*
 * Turns port-owner records into JSON objects or an array of them, in input order; an empty list
 * gives an empty array.
 */
#include "systemdns/dns_port_bindings_json.h"

namespace vk {

JSON dnsPortBindingJSON(const DNSPortBinding& b) {
  return JSON{{"address", b.Address}, {"port", b.Port}, {"pid", b.PID}, {"current_proxy", b.CurrentProxy}};
}

JSON dnsPortBindingsJSON(const std::vector<DNSPortBinding>& bindings) {
  JSON list = JSON::array();
  for (const DNSPortBinding& b : bindings) list.push_back(dnsPortBindingJSON(b));
  return list;
}

}  // namespace vk
