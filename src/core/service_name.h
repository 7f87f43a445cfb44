// The name the service is registered under with the service manager.
#pragma once

namespace vk {

inline constexpr const char* kServiceName = "VardelkinService";

}  // namespace vk
