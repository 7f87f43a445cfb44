#include "dnsproxy/softether_protection_json.h"

namespace vk {

JSON softEtherProtectionStatusJSON(const SoftEtherProtectionStatus& s) {
  JSON j = JSON::object();
  j["required"] = s.Required;
  j["active"] = s.Active;
  if (!s.DriverVersion.empty()) j["driver_version"] = s.DriverVersion;
  if (!s.ServiceName.empty()) j["service_name"] = s.ServiceName;
  if (s.ProcessID != 0) j["process_id"] = s.ProcessID;
  if (s.MinimumWorkingSet != 0) j["minimum_working_set"] = s.MinimumWorkingSet;
  if (s.MaximumWorkingSet != 0) j["maximum_working_set"] = s.MaximumWorkingSet;
  j["hard_minimum"] = s.HardMinimum;
  if (s.DNSConcurrencyLimit != 0) j["dns_concurrency_limit"] = s.DNSConcurrencyLimit;
  if (!s.CheckedAt.empty()) j["checked_at"] = s.CheckedAt;
  j["message"] = s.Message;
  if (!s.Error.empty()) j["error"] = s.Error;
  return j;
}

}  // namespace vk
