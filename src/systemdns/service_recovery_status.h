// The record of the service's last recovery check as GET /recovery/status sends it, shared by
// the service, which fills it, and the GUI, which reads it back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "systemdns/dns_switch.h"

namespace vk {

struct ServiceRecoveryStatus {
  bool OK = false;
  std::string Build;
  std::int64_t PID = 0;
  std::string CheckedAt;
  std::string Reason;
  bool DNSProxyEnabled = false;
  bool DNSProxyRunning = false;
  bool SystemDNSLocalhost = false;
  bool DNSGuardActive = false;
  bool AppAutoRouteEnabled = false;
  bool AppAutoRouteRunning = false;
  std::int64_t ManagedRoutes = 0;
  std::int64_t ExpiredCleared = 0;
  std::int64_t ExpiredFailed = 0;
  std::vector<std::string> Actions;
  std::vector<std::string> Errors;
  DNSGuardState Guard;
  std::string Message;
  bool operator==(const ServiceRecoveryStatus&) const = default;
};

JSON serviceRecoveryStatusToJSON(const ServiceRecoveryStatus& status);
// One value as the service writes it: unknown keys are ignored, keys match without regard to
// case, a missing or null key stays zero, a value of the wrong type fails naming its key.
Result<ServiceRecoveryStatus> decodeServiceRecoveryStatus(const JSON& value);

}  // namespace vk
