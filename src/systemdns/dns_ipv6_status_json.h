// The JSON forms of the TCP/IPv6 records: the status replies' and the binding record's.
#pragma once

#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "systemdns/dns_ipv6_status.h"

namespace vk {

// "interface_index", "interface_alias", "adapter_status", "detected", "enabled".
JSON dnsIPv6InterfaceStatusJSON(const DNSIPv6InterfaceStatus& status);
// The same with "interface_guid" last: one element of the binding record file.
JSON dnsIPv6BindingRecordJSON(const DNSIPv6InterfaceStatus& status);
// "interfaces" always a list; "errors" only when there are some.
JSON dnsIPv6SupportStatusJSON(const DNSIPv6SupportStatus& status);

// One object of the inspection script or of the record file ("interface_guid" optional);
// unknown keys are ignored, a key of the wrong type fails.
Result<DNSIPv6InterfaceStatus> decodeDNSIPv6InterfaceStatus(const JSON& value);
// A list of such objects; anything else fails.
Result<std::vector<DNSIPv6InterfaceStatus>> decodeDNSIPv6InterfaceList(const JSON& value);
// A status reply as dnsIPv6SupportStatusJSON writes it; unknown keys are ignored, a key of the
// wrong type fails.
Result<DNSIPv6SupportStatus> decodeDNSIPv6SupportStatus(const JSON& value);

}  // namespace vk
