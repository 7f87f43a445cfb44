// The system-DNS record of the API (GET /dns/status, and the "dns" part of the diagnostics
// report with its own fixed texts).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "systemdns/dns_backup_item.h"
#include "systemdns/service_dns_response.h"

namespace vk {

// The record of the interfaces read, with the backup file's existence, this service's build
// and process id.
ServiceDNSResponse serviceDNSResponseFor(const std::vector<DNSBackupItem>& interfaces, std::string operation,
                                         std::string message);

}  // namespace vk
