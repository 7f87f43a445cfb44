// The system-DNS record of the API (GET /dns/status, and the "dns" part of the diagnostics
// report with its own fixed texts).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "systemdns/dns_backup_item.h"

namespace vk {

struct ServiceDNSResponse {
  bool RestorePending = false;
  bool OK = true;
  std::string Operation;
  std::string Service;
  std::string Build;
  std::int64_t PID = 0;
  std::string Message;
  bool SystemDNSLocalhost = false;
  std::string Summary;
  std::vector<DNSBackupItem> Interfaces;  // null on the wire when nothing was read
};

// The record of the interfaces read, with the backup file's existence, this service's build
// and process id.
ServiceDNSResponse serviceDNSResponseFor(const std::vector<DNSBackupItem>& interfaces, std::string operation,
                                         std::string message);
JSON serviceDNSResponseJSON(const ServiceDNSResponse& response);

}  // namespace vk
