// The JSON form of DNSPortBinding; read back with the port within 0 to 65535, a bare null
// refused.
#pragma once

#include <tuple>
#include <vector>

#include "base/json_fields.h"
#include "systemdns/dns_port_bindings.h"

namespace vk {

template <>
struct JSONRecord<DNSPortBinding> {
  static constexpr std::string_view name = "binding";
  static constexpr bool nullIsError = true;
  static constexpr auto fields = std::tuple{
      jsonField("address", &DNSPortBinding::Address),
      jsonField("port", &DNSPortBinding::Port).limits(0, 65535),
      jsonField("pid", &DNSPortBinding::PID),
      jsonField("current_proxy", &DNSPortBinding::CurrentProxy),
  };
};

}  // namespace vk
