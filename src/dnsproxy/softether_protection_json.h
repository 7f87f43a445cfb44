// The JSON form of SoftEtherProtectionStatus, embedded in the proxy status: the unset details
// are left out; read back with unknown keys ignored, a missing one zero, a value of the wrong
// type failing.
#pragma once

#include <tuple>

#include "base/json_fields.h"
#include "dnsproxy/softether_protection.h"

namespace vk {

template <>
struct JSONRecord<SoftEtherProtectionStatus> {
  using S = SoftEtherProtectionStatus;
  static constexpr std::string_view name = "SoftEtherProtectionStatus";
  static constexpr auto fields = std::tuple{
      jsonField("required", &S::Required),
      jsonField("active", &S::Active),
      jsonField("driver_version", &S::DriverVersion).omitEmpty(),
      jsonField("service_name", &S::ServiceName).omitEmpty(),
      jsonField("process_id", &S::ProcessID).omitEmpty(),
      jsonField("minimum_working_set", &S::MinimumWorkingSet).omitEmpty(),
      jsonField("maximum_working_set", &S::MaximumWorkingSet).omitEmpty(),
      jsonField("hard_minimum", &S::HardMinimum),
      jsonField("dns_concurrency_limit", &S::DNSConcurrencyLimit).omitEmpty(),
      jsonField("checked_at", &S::CheckedAt).omitEmpty(),
      jsonField("message", &S::Message),
      jsonField("error", &S::Error).omitEmpty(),
  };
};

inline JSON softEtherProtectionStatusJSON(const SoftEtherProtectionStatus& status) { return toJSON(status); }
inline Result<SoftEtherProtectionStatus> decodeSoftEtherProtectionStatus(const JSON& value) {
  return fromJSON<SoftEtherProtectionStatus>(value);
}

}  // namespace vk
