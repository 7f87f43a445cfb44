// The signed-in user's session: administrator test and the process's identity.
#pragma once

#include <cstdint>

namespace vk::platform {

// IsUserAnAdmin: the process runs with administrator rights.
bool isUserAnAdmin();
std::uint32_t currentProcessId();
// Standard output in binary mode, so CR LF and LF reach it as written.
void setStdoutBinary();

}  // namespace vk::platform
