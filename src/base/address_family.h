// Windows' address family numbers (AF_INET, AF_INET6), which the IP Helper records and the
// socket tables keep on every build.
#pragma once

namespace vk {

inline constexpr int kAFInet = 2;
inline constexpr int kAFInet6 = 23;

}  // namespace vk
