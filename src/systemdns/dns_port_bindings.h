// Which processes own UDP port 53 on an address that collides with the proxy's, read from the
// system's UDP owner tables of both families. Nothing is remembered between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "systemdns/udp_owner_table.h"

namespace vk {

struct DNSPortBinding {
  std::string Address;
  int Port = 53;
  std::int64_t PID = 0;
  bool CurrentProxy = false;
  bool operator==(const DNSPortBinding&) const = default;
};

// GetExtendedUdpTable for one family (see platform/udp_table.h).
using UDPTableCallFn = std::function<std::uint32_t(int family, std::uint8_t* buffer, std::uint32_t& size)>;

// The owners of port 53 in both families, each address and pid once, sorted by pid and then
// by address. A family whose table does not read gives no rows.
std::vector<DNSPortBinding> readDNSPort53Bindings(std::int64_t proxyPID, const UDPTableCallFn& call = {});

// Another process (pid above 0) on 0.0.0.0, 127.0.0.1, :: or ::1.
bool isDNSPortBindingConflict(std::string_view address, std::int64_t ownerPID, std::int64_t proxyPID);
// Owners that keep the proxy from its listening address: "::" and "::1" for "::1", else
// "0.0.0.0" and "127.0.0.1".
std::vector<DNSPortBinding> dnsPortConflictBindingsForAddress(std::int64_t proxyPID, std::string_view listenAddress,
                                                              const UDPTableCallFn& call = {});
std::vector<DNSPortBinding> dnsPortConflictBindings(std::int64_t proxyPID, const UDPTableCallFn& call = {});
// "127.0.0.1:53 PID=4", "[::]:53 PID=4", sorted and joined by ", ".
std::string dnsConflictBindingKey(const std::vector<DNSPortBinding>& bindings);

}  // namespace vk
