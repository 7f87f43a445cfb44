// The UDP tables with owning process ids, as Windows hands them out: the core reads the bytes.
#pragma once

#include <cstdint>

namespace vk::platform {

// One GetExtendedUdpTable call: the family (2 or 23), UDP_TABLE_OWNER_PID, unsorted. `buffer`
// may be null (the size query); `size` is the buffer's size going in and the size Windows
// reports coming out. Returns the call's return code (0 on success).
std::uint32_t extendedUDPTableOwnerPID(int family, std::uint8_t* buffer, std::uint32_t& size);

}  // namespace vk::platform
