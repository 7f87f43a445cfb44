// The machine `scripts/run` starts: a PC after an ordinary start. Its Ethernet adapter takes
// its DNS by DHCP from the router, and the SoftEther VPN Client is connected, its adapter on the
// VPN gateway's link with a current driver. A messenger runs, connected to a public server (and
// to a helper of its own on loopback), so the applications page has a program to route. The
// addresses are documentation ones: the run holds
// them on the loopback device of a network namespace of its own, where the router's DNS server
// and the match DNS server answer, so nothing on this machine points off the computer.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "winsim/state.h"

namespace vk::winsim {

inline constexpr const char* kDemoRouterDNS = "192.0.2.53";
inline constexpr const char* kDemoEthernetAddress = "192.0.2.2";  // on 192.0.2.0/24
inline constexpr const char* kDemoEthernetGateway = "192.0.2.1";
inline constexpr const char* kDemoVPNAddress = "198.51.100.2";  // on 198.51.100.0/24
inline constexpr const char* kDemoVPNGateway = "198.51.100.1";

// The running program: its image on the machine (a file there, for the window's file dialog),
// and the public peer it holds a TCP connection to. Only the simulated TCP table holds that
// address: nothing is ever sent to it.
inline constexpr const char* kDemoAppImage = R"(C:\Program Files\Messenger\Messenger.exe)";
inline constexpr std::uint32_t kDemoAppPid = 5200;
inline constexpr const char* kDemoAppPeer = "203.0.113.40";

// Turns a fresh machine into the demo machine: the network document (Ethernet with its default
// route, the router and the VPN gateway answering pings), the VPN client and the messenger.
Status makeDemoMachine(const Machine& machine);

}  // namespace vk::winsim
