#include "app/pending_roles.h"
#include "platform/console.h"

namespace vk {

// This build has no window toolkit.
int runGUI() {
  platform::attachParentConsole();
  return reportNotBuilt("the GUI");
}

}  // namespace vk
