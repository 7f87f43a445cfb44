// The Windows service's state and start mode in the window's words. Both trim the input and
// compare it without regard to case; a word they do not know comes back as it was given.
#pragma once

#include <string>
#include <string_view>

#include "core/service_info.h"

namespace vk {

std::string localizedServiceState(std::string_view state);
std::string localizedServiceStartMode(std::string_view mode);

// What the window says of a service that the information does not show installed: "не
// установлена" only when the service manager said so; a query that failed, or none yet, is
// worded as that state.
std::string serviceNotInstalledWords(const WindowsServiceInfo& info);

}  // namespace vk
