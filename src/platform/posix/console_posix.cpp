#include "platform/console.h"

namespace vk::platform {

// A posix process keeps the streams its parent gave it.
void attachParentConsole() {}

}  // namespace vk::platform
