/*
 * Sets and removes variables of this process's own environment, replacing an existing value, and
 * reports a failure with the call, the variable's name and errno's text.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/environment.h"

namespace vk::platform {

Status setEnv(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return fail("setenv " + name + ": " + std::strerror(errno));
  return {};
}

Status unsetEnv(const std::string& name) {
  if (::unsetenv(name.c_str()) != 0) return fail("unsetenv " + name + ": " + std::strerror(errno));
  return {};
}

}  // namespace vk::platform
