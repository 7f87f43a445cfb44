// The Windows DNS record of the API (GET /dns/status), shared by the service, which fills it,
// and the GUI, which reads it back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace vk
