#include "core/build_info.h"

#ifndef VK_BUILD_LABEL
#define VK_BUILD_LABEL "15.13.35-network-link-changes"
#endif

namespace vk {

// Constant-initialised: readable from any static initialiser.
constexpr std::string_view buildLabel = VK_BUILD_LABEL;

}  // namespace vk
