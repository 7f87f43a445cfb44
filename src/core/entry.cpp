#include "core/entry.h"

#include <cstdio>

namespace vk {

int runProcess() {
  std::fputs("Vardelkin: no role is built yet\n", stderr);
  return 1;
}

}  // namespace vk
