// Starting a program of the simulated machine detached from its starter, as Windows starts a
// service or a process whose creator does not wait: a session of its own, never the starter's
// child, standard input from /dev/null and its output appended to a file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace vk::winsim {

struct Spawned {
  pid_t pid = -1;
};

// argv[0] is the image as the program sees it; env holds "NAME=value" entries. A missing image
// fails with the Windows "file not found" error.
Result<Spawned> spawnDetached(const std::string& image, std::vector<std::string> argv, std::vector<std::string> env,
                              const std::string& cwd, const std::string& logPath);

}  // namespace vk::winsim
