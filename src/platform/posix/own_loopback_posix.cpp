#include "platform/own_loopback.h"

namespace vk::platform {

bool isOwnLoopbackIPv4(const IPv4Bytes& ip) { return ip == IPv4Bytes{127, 0, 0, 1}; }

}  // namespace vk::platform
