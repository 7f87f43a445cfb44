/*
 * Turns the recovery record into JSON and back through a single field table that the writer and
 * the reader share. The specialisation sits in this source, so callers elsewhere use the two
 * functions at the end.
 */
#include "systemdns/service_recovery_status.h"

#include <tuple>

#include "base/json_fields.h"

namespace vk {

// The guard keeps its own decoder's messages (bareErrors).
template <>
struct JSONRecord<ServiceRecoveryStatus> {
  using S = ServiceRecoveryStatus;
  // Prefixes decode errors, as in "ServiceRecoveryStatus.errors"; a bad guard is named by
  // DNSGuardState alone.
  static constexpr std::string_view name = "ServiceRecoveryStatus";
  // Keys are written in this order. Renaming one changes both directions at once, so a round trip
  // still passes while existing readers lose the field.
  static constexpr auto fields = std::tuple{
      jsonField("ok", &S::OK),
      jsonField("build", &S::Build),
      jsonField("pid", &S::PID),
      jsonField("checked_at", &S::CheckedAt),
      jsonField("reason", &S::Reason),
      jsonField("dns_proxy_enabled", &S::DNSProxyEnabled),
      jsonField("dns_proxy_running", &S::DNSProxyRunning),
      jsonField("system_dns_localhost", &S::SystemDNSLocalhost),
      jsonField("dns_guard_active", &S::DNSGuardActive),
      jsonField("app_auto_route_enabled", &S::AppAutoRouteEnabled),
      jsonField("app_auto_route_running", &S::AppAutoRouteRunning),
      jsonField("managed_routes", &S::ManagedRoutes),
      jsonField("expired_cleared", &S::ExpiredCleared),
      jsonField("expired_failed", &S::ExpiredFailed),
      jsonField("actions", &S::Actions),
      jsonField("errors", &S::Errors),
      jsonField("guard", &S::Guard).as(dnsGuardStateToJSON, decodeDNSGuardState).bareErrors(),
      jsonField("message", &S::Message),
  };
};

JSON serviceRecoveryStatusToJSON(const ServiceRecoveryStatus& s) { return toJSON(s); }

Result<ServiceRecoveryStatus> decodeServiceRecoveryStatus(const JSON& value) {
  return fromJSON<ServiceRecoveryStatus>(value);
}

}  // namespace vk
