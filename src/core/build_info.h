// The label of this build. Builds are compared by exact, case-sensitive equality of labels:
// it is the "build" of every status record and of the version line.
#pragma once

#include <string_view>

namespace vk {

inline constexpr std::string_view buildLabel = "15.13.35-network-link-changes";

}  // namespace vk
