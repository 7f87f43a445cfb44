#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "platform/net_guard.h"

namespace vk::platform {

Status checkOutboundDestination(std::string_view ip) {
  const std::string text(ip);
  in_addr v4{};
  in6_addr v6{};
  bool loopback = false;
  if (text.find('\0') != std::string::npos) {
    loopback = false;
  } else if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    loopback = (ntohl(v4.s_addr) >> 24) == 127;
  } else if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    static constexpr unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    loopback = IN6_IS_ADDR_LOOPBACK(&v6) || (std::memcmp(v6.s6_addr, mappedPrefix, 12) == 0 && v6.s6_addr[12] == 127);
  }
  if (!loopback) return fail("winsim: destination " + text + " is outside loopback; refused");
  return {};
}

}  // namespace vk::platform
