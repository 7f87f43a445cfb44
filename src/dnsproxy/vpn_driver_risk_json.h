// The JSON form of VPNDriverRiskStatus: what the inspection script prints and what status
// records embed.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "dnsproxy/vpn_driver_risk.h"

namespace vk {

JSON vpnDriverRiskStatusJSON(const VPNDriverRiskStatus& status);
// Unknown keys are ignored; a key of the wrong type fails naming it.
Result<VPNDriverRiskStatus> decodeVPNDriverRiskStatus(const JSON& value);

}  // namespace vk
