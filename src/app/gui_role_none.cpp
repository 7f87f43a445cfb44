#include "app/pending_roles.h"

namespace vk {

// This build has no window toolkit.
int runGUI() { return reportNotBuilt("the GUI"); }

}  // namespace vk
