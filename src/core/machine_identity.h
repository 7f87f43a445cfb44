// The machine identity that stored consents are bound to: a SHA-256 over a fixed label and the
// lower-cased Windows machine GUID.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace vk {

// Computed on the first call and kept for the process, error included.
Result<std::string> machineConsentFingerprint();

// The computation itself, over a reader of the "MachineGuid" value.
Result<std::string> computeMachineConsentFingerprint(const std::function<Result<std::string>()>& readMachineGuid);

}  // namespace vk
