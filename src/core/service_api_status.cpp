/*
 * One table of JSON keys and member pointers serves both directions of the service status.
 * Encoding walks it to write the text; decoding parses the first JSON value of a body and fills a
 * fresh record through it. Either decoding step can fail, and the caller gets the error of the
 * first that does.
 */
#include "core/service_api_status.h"

#include <tuple>

#include "base/json_fields.h"

namespace vk {

template <>
struct JSONRecord<ServiceAPIStatus> {
  using S = ServiceAPIStatus;
  static constexpr std::string_view name = "ServiceAPIStatus";
  // A new member needs an entry here as well, or it is neither written nor read.
  static constexpr auto fields = std::tuple{
      jsonField("ok", &S::OK),
      jsonField("service", &S::Service),
      jsonField("app", &S::App),
      jsonField("mode", &S::Mode),
      jsonField("build", &S::Build),
      jsonField("pid", &S::PID),
      jsonField("started_at", &S::StartedAt),
      jsonField("uptime_seconds", &S::UptimeSeconds),
      jsonField("gateway", &S::Gateway).omitEmpty(),
      jsonField("gateway_required", &S::GatewayRequired),
      jsonField("gateway_checked", &S::GatewayChecked),
      jsonField("gateway_available", &S::GatewayAvailable),
      jsonField("gateway_checked_at", &S::GatewayCheckedAt).omitEmpty(),
      jsonField("gateway_fail_safe", &S::GatewayFailSafe),
      jsonField("gateway_lost_at", &S::GatewayLostAt).omitEmpty(),
      jsonField("gateway_grace_seconds", &S::GatewayGraceSec),
      jsonField("message", &S::Message),
  };
};

std::string encodeServiceAPIStatus(const ServiceAPIStatus& s) { return dumpCompactHTMLSafe(toJSON(s)); }

Result<ServiceAPIStatus> decodeServiceAPIStatus(std::string_view body) {
  auto json = parseFirstJSONValue(body, body.size());
  // Text that is no JSON stops here; a value of the wrong type is found by fromJSON below.
  if (!json) return fail(json.error());
  return fromJSON<ServiceAPIStatus>(*json);
}

}  // namespace vk
