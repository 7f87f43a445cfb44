// The JSON form of VPNDriverRiskStatus: what the inspection script prints and what status
// records embed. The gateway's adapter details and the hash are left out when unset; read back
// with unknown keys ignored and a key of the wrong type failing, a bare null refused.
#pragma once

#include <tuple>

#include "base/json_fields.h"
#include "base/result.h"
#include "dnsproxy/vpn_driver_risk.h"

namespace vk {

template <>
struct JSONRecord<VPNDriverRiskStatus> {
  using S = VPNDriverRiskStatus;
  static constexpr std::string_view name = "VPNDriverRiskStatus";
  static constexpr bool nullIsError = true;
  static constexpr auto fields = std::tuple{
      jsonField("detected", &S::Detected),
      jsonField("risky", &S::Risky),
      jsonField("service_name", &S::ServiceName),
      jsonField("display_name", &S::DisplayName),
      jsonField("state", &S::State),
      jsonField("path", &S::Path),
      jsonField("file_version", &S::FileVersion),
      jsonField("company", &S::Company),
      jsonField("description", &S::Description),
      jsonField("driver_date", &S::DriverDate),
      jsonField("driver_sha256", &S::DriverSHA256).omitEmpty(),
      jsonField("gateway_adapter_guid", &S::GatewayAdapterGUID).omitEmpty(),
      jsonField("gateway", &S::Gateway).omitEmpty(),
      jsonField("gateway_interface_index", &S::GatewayInterfaceIndex).omitEmpty(),
      jsonField("gateway_interface_alias", &S::GatewayInterfaceAlias).omitEmpty(),
      jsonField("gateway_adapter_name", &S::GatewayAdapterName).omitEmpty(),
      jsonField("gateway_adapter_service", &S::GatewayAdapterService).omitEmpty(),
      jsonField("applies_to_gateway", &S::AppliesToGateway),
      jsonField("risk_reason", &S::RiskReason),
      jsonField("inspect_error", &S::InspectError).omitEmpty(),
  };
};

}  // namespace vk
