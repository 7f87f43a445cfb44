/*
 * Writes the protection status as JSON and reads it back, field by field. Both directions repeat
 * the same key names, so a key must be changed in both; a detail left out when writing reads back
 * as the zero or empty value it stood for.
 */
#include "dnsproxy/softether_protection_json.h"

#include <cstdint>
#include <limits>

namespace vk {

JSON softEtherProtectionStatusJSON(const SoftEtherProtectionStatus& s) {
  JSON j = JSON::object();
  // The three flags and the message are written even when false or empty, so a reader can tell
  // "false" from "not told".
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

Result<SoftEtherProtectionStatus> decodeSoftEtherProtectionStatus(const JSON& value) {
  SoftEtherProtectionStatus s;
  // A null value is an unset status, not an error.
  if (value.is_null()) return s;
  JSONObjectReader r(value, "SoftEtherProtectionStatus");
  s.Required = r.getBool("required").value_or(false);
  s.Active = r.getBool("active").value_or(false);
  s.DriverVersion = r.getString("driver_version").value_or("");
  s.ServiceName = r.getString("service_name").value_or("");
  // The upper bound makes the narrowing cast lossless: 4294967295 still fits.
  s.ProcessID =
      static_cast<std::uint32_t>(r.getUint("process_id", std::numeric_limits<std::uint32_t>::max()).value_or(0));
  s.MinimumWorkingSet = r.getUint("minimum_working_set").value_or(0);
  s.MaximumWorkingSet = r.getUint("maximum_working_set").value_or(0);
  s.HardMinimum = r.getBool("hard_minimum").value_or(false);
  s.DNSConcurrencyLimit = static_cast<int>(
      r.getInt("dns_concurrency_limit", std::numeric_limits<int>::min(), std::numeric_limits<int>::max()).value_or(0));
  s.CheckedAt = r.getString("checked_at").value_or("");
  s.Message = r.getString("message").value_or("");
  s.Error = r.getString("error").value_or("");
  // The defaults above hide a reading that failed, so this check must come before s is returned.
  if (Status st = r.finish(); !st) return fail(st.error());
  return s;
}

}  // namespace vk
