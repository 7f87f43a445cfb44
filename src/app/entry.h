// What the process does once its command line is known.
#pragma once

namespace vk {

// Runs the role the command line selects and returns the process's exit code.
int runProcess();

}  // namespace vk
