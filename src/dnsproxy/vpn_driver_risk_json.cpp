/*
 * Writes a driver status as a JSON object and reads it back, field by field under the same keys.
 * Writing leaves out some fields while they are empty or 0, and reading gives absent keys those
 * same defaults, so both directions must agree on them. Type errors gather in the reader while
 * fields are taken and are looked at once, after the last read.
 */
#include "dnsproxy/vpn_driver_risk_json.h"

#include <limits>

namespace vk {

JSON vpnDriverRiskStatusJSON(const VPNDriverRiskStatus& s) {
  JSON j = JSON::object();
  j["detected"] = s.Detected;
  j["risky"] = s.Risky;
  j["service_name"] = s.ServiceName;
  j["display_name"] = s.DisplayName;
  j["state"] = s.State;
  j["path"] = s.Path;
  j["file_version"] = s.FileVersion;
  j["company"] = s.Company;
  j["description"] = s.Description;
  j["driver_date"] = s.DriverDate;
  // An omitted key reads back as the empty string, so leaving it out loses nothing.
  if (!s.DriverSHA256.empty()) j["driver_sha256"] = s.DriverSHA256;
  if (!s.GatewayAdapterGUID.empty()) j["gateway_adapter_guid"] = s.GatewayAdapterGUID;
  if (!s.Gateway.empty()) j["gateway"] = s.Gateway;
  // Index 0 is the struct's default and counts as unset.
  if (s.GatewayInterfaceIndex != 0) j["gateway_interface_index"] = s.GatewayInterfaceIndex;
  if (!s.GatewayInterfaceAlias.empty()) j["gateway_interface_alias"] = s.GatewayInterfaceAlias;
  if (!s.GatewayAdapterName.empty()) j["gateway_adapter_name"] = s.GatewayAdapterName;
  if (!s.GatewayAdapterService.empty()) j["gateway_adapter_service"] = s.GatewayAdapterService;
  j["applies_to_gateway"] = s.AppliesToGateway;
  j["risk_reason"] = s.RiskReason;
  if (!s.InspectError.empty()) j["inspect_error"] = s.InspectError;
  return j;
}

Result<VPNDriverRiskStatus> decodeVPNDriverRiskStatus(const JSON& value) {
  VPNDriverRiskStatus s;
  JSONObjectReader r(value, "VPNDriverRiskStatus");
  s.Detected = r.getBool("detected").value_or(false);
  s.Risky = r.getBool("risky").value_or(false);
  // Pairs a key with the member of s that receives it. A new text field needs an entry here as
  // well as a line in the writer above.
  struct Text {
    const char* key;
    std::string* out;
  };
  for (const Text& t :
       {Text{"service_name", &s.ServiceName}, Text{"display_name", &s.DisplayName}, Text{"state", &s.State},
        Text{"path", &s.Path}, Text{"file_version", &s.FileVersion}, Text{"company", &s.Company},
        Text{"description", &s.Description}, Text{"driver_date", &s.DriverDate}, Text{"driver_sha256", &s.DriverSHA256},
        Text{"gateway_adapter_guid", &s.GatewayAdapterGUID}, Text{"gateway", &s.Gateway},
        Text{"gateway_interface_alias", &s.GatewayInterfaceAlias}, Text{"gateway_adapter_name", &s.GatewayAdapterName},
        Text{"gateway_adapter_service", &s.GatewayAdapterService}, Text{"risk_reason", &s.RiskReason},
        Text{"inspect_error", &s.InspectError}}) {
    *t.out = r.getString(t.key).value_or("");
  }
  // The bounds handed to getInt are the range of the 32-bit member, which keeps the narrowing cast
  // lossless.
  s.GatewayInterfaceIndex = static_cast<std::uint32_t>(
      r.getInt("gateway_interface_index", 0, std::numeric_limits<std::uint32_t>::max()).value_or(0));
  s.AppliesToGateway = r.getBool("applies_to_gateway").value_or(false);
  // The value_or calls above turn a failed read into a default, so without this check a field of
  // the wrong type would pass as an empty one.
  if (Status st = r.finish(); !st) return fail(st.error());
  return s;
}

}  // namespace vk
