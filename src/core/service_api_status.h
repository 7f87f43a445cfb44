// The reply of the service API's GET /status: which service answers, since when, and how its
// gateway stands. The GUI decodes it; the service encodes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vk {

struct ServiceAPIStatus {
  bool OK = false;                   // "ok"
  std::string Service;               // "service"
  std::string App;                   // "app"
  std::string Mode;                  // "mode"
  std::string Build;                 // "build"
  std::int64_t PID = 0;              // "pid"
  std::string StartedAt;             // "started_at", RFC 3339 UTC
  std::int64_t UptimeSeconds = 0;    // "uptime_seconds"
  std::string Gateway;               // "gateway", left out when empty
  bool GatewayRequired = false;      // "gateway_required"
  bool GatewayChecked = false;       // "gateway_checked"
  bool GatewayAvailable = false;     // "gateway_available"
  std::string GatewayCheckedAt;      // "gateway_checked_at", left out when empty
  bool GatewayFailSafe = false;      // "gateway_fail_safe"
  std::string GatewayLostAt;         // "gateway_lost_at", left out when empty
  std::int64_t GatewayGraceSec = 0;  // "gateway_grace_seconds"
  std::string Message;               // "message"

  bool operator==(const ServiceAPIStatus&) const = default;
};

// Compact JSON with the keys in the order above, <, > and & escaped as \u003c, \u003e,
// \u0026 (as every reply of the API is written); no line feed.
std::string encodeServiceAPIStatus(const ServiceAPIStatus& status);

// Reads the first JSON value of a reply body into a fresh record, as a stream decoder does:
// keys the record lacks are ignored, keys match without regard to case, null keeps the
// default, and whatever follows the first value is not read. Fails on an empty body, invalid
// JSON, a value that is not an object (null aside, which gives the empty record), and a field
// of the wrong type (the error names the key).
Result<ServiceAPIStatus> decodeServiceAPIStatus(std::string_view body);

}  // namespace vk
