/*
 * Recognises the machine's own IPv4 loopback addresses by their first byte.
 */
#include "platform/own_loopback.h"

namespace vk::platform {

bool isOwnLoopbackIPv4(const IPv4Bytes& ip) { return ip[0] == 127; }

}  // namespace vk::platform
