// A network namespace of the test process's own (root only), with its loopback up: the service
// API's fixed port never meets another service on the machine. Programs the test starts
// inherit it.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <span>
#include <string>

namespace vk::testing {

inline bool enterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  return up;
}

// Each address held by the private network's loopback device (one label each), so that a server
// of the test can stand for a machine's outside server there.
inline bool holdOnLoopback(std::span<const char* const> addresses) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  bool held = true;
  int label = 0;
  for (const char* address : addresses) {
    ifreq ifr{};
    const std::string name = "lo:" + std::to_string(++label);
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    auto* in = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
    in->sin_family = AF_INET;
    held = held && ::inet_pton(AF_INET, address, &in->sin_addr) == 1 && ::ioctl(fd, SIOCSIFADDR, &ifr) == 0;
    ::inet_pton(AF_INET, "255.255.255.255", &in->sin_addr);
    held = held && ::ioctl(fd, SIOCSIFNETMASK, &ifr) == 0;
  }
  ::close(fd);
  return held;
}

}  // namespace vk::testing
