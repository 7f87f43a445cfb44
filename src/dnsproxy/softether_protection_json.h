// The JSON form of SoftEtherProtectionStatus, embedded in the proxy status.
#pragma once

#include "base/json.h"
#include "dnsproxy/softether_protection.h"

namespace vk {

JSON softEtherProtectionStatusJSON(const SoftEtherProtectionStatus& status);
// Unknown keys are ignored, a missing one stays zero, a value of the wrong type fails.
Result<SoftEtherProtectionStatus> decodeSoftEtherProtectionStatus(const JSON& value);

}  // namespace vk
