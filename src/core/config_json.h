// The wire and file forms of the configuration record.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "core/config.h"

namespace vk {

// Largest configuration document accepted from a file or a request.
inline constexpr std::size_t kMaxConfigBytes = 4 << 20;

// Keys in the record's order; "other_dns", "allow_risky_vpn_driver",
// "risky_vpn_driver_consent" and the two layer lists are left out when empty.
std::string encodeConfigIndented(const VeskConfig& config);
std::string encodeConfigCompact(const VeskConfig& config);

// Decodes a document over `base`: a missing key keeps base's value, unknown keys are ignored,
// a null list empties the list, a value of the wrong type fails the whole decode.
Result<VeskConfig> decodeConfigOver(std::string_view document, const VeskConfig& base);

}  // namespace vk
