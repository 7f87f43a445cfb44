// The Windows DNS record of the API (GET /dns/status), shared by the service, which fills it,
// and the GUI, which reads it back.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/result.h"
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
  bool operator==(const ServiceDNSResponse&) const = default;
};

nlohmann::ordered_json serviceDNSResponseJSON(const ServiceDNSResponse& response);
// One value as the service writes it: unknown keys are ignored, keys match without regard to
// case, a missing or null key stays zero (so "ok" is false), a value of the wrong type fails
// naming its key.
Result<ServiceDNSResponse> decodeServiceDNSResponse(const nlohmann::ordered_json& value);

}  // namespace vk
