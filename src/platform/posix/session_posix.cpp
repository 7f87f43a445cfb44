#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/session.h"
#include "winsim/state.h"

namespace vk::platform {

// The simulated machine decides; an unreadable machine counts as a plain user.
bool isUserAnAdmin() {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return false;
  auto doc = machine->readState(winsim::Doc::machine);
  if (!doc) return false;
  const auto it = doc->find("administrator");
  return it != doc->end() && it->is_boolean() && it->get<bool>();
}

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

void setStdoutBinary() {}

}  // namespace vk::platform
