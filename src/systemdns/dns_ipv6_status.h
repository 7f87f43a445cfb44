// What an inspection or an enabling of TCP/IPv6 found on the interfaces used for DNS. Plain
// records: the proxy's run state keeps the last one for its status reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vk {

// The TCP/IPv6 binding (ms_tcpip6) of one interface.
struct DNSIPv6InterfaceStatus {
  std::int64_t InterfaceIndex = 0;
  std::string InterfaceAlias;  // the adapter's name, else the DNS client's alias, else "#" and the index
  std::string AdapterStatus;   // "Up", ...; "Не найден" without an adapter
  bool Detected = false;       // the adapter has the binding
  bool Enabled = false;        // and it is on
  // The adapter's GUID: the binding record names the adapter by it too, since Windows may give
  // the index to another adapter after a re-enumeration. Not part of the status replies.
  std::string InterfaceGUID;
  bool operator==(const DNSIPv6InterfaceStatus&) const = default;
};

struct DNSIPv6SupportStatus {
  bool AutoEnableAllowed = false;  // a valid saved consent exists; set by the callers
  bool OK = false;
  bool Required = false;  // the caller needs "::1"
  bool Ready = false;     // at least one interface, and every one has the binding on
  std::vector<DNSIPv6InterfaceStatus> Interfaces;
  std::vector<std::string> Errors;
  std::string Message;
  bool operator==(const DNSIPv6SupportStatus&) const = default;
};

}  // namespace vk
