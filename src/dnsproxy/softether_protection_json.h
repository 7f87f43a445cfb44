// The JSON form of SoftEtherProtectionStatus, embedded in the proxy status.
#pragma once

#include "base/json.h"
#include "dnsproxy/softether_protection.h"

namespace vk {

JSON softEtherProtectionStatusJSON(const SoftEtherProtectionStatus& status);

}  // namespace vk
