// The wire and file forms of the configuration record.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "core/config.h"

namespace vk {

// Keys in the record's order; "other_dns", "allow_risky_vpn_driver",
// "risky_vpn_driver_consent" and the two layer lists are left out when empty. Both forms
// escape <, > and & as the API's replies do, so the file and the wire carry the same text.
std::string encodeConfigIndented(const VeskConfig& config);
std::string encodeConfigCompact(const VeskConfig& config);

// Decodes a document over `base`: a missing key keeps base's value, unknown keys are ignored,
// a null list empties the list, a value of the wrong type fails the whole decode. Bytes that
// are not UTF-8 and unpaired surrogate escapes read as U+FFFD, a leading byte-order mark is
// dropped. A file is read whole; a reply of the service by its first value.
Result<VeskConfig> decodeConfigOver(std::string_view document, const VeskConfig& base,
                                    JSONExtent extent = JSONExtent::whole);

// The message of a configuration document over kMaxConfigBytes.
std::string configTooLargeMessage(std::size_t bytes);

}  // namespace vk
