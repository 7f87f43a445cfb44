// Stands in for the service's proxy start and stop in the crash tests: one switch of the system
// DNS to the proxy, or one restore from the backup, in a process of its own, so that a test can
// kill it at any step. Exit code 0: switched (or restored) and verified; 1: not; 2: bad usage.
//
//   vk_dns_switch_driver switch <local address>
//   vk_dns_switch_driver restore <reason>
#include <cstdio>
#include <string>

#include "platform/process.h"
#include "systemdns/dns_switch.h"
#include "systemdns/system_dns_state.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: vk_dns_switch_driver switch <local address> | restore <reason>\n", stderr);
    return 2;
  }
  const std::string command = argv[1], argument = argv[2];
  vk::SystemDNSState state;
  auto runner = vk::platform::makeProcessRunner();
  vk::SystemDNSSwitch dns(state, *runner, {});
  if (command == "switch") return dns.switchSystemDNSToLocal(argument) ? 0 : 1;
  if (command == "restore") return dns.ensureSystemDNSRestored(argument) ? 0 : 1;
  std::fprintf(stderr, "vk_dns_switch_driver: unknown command %s\n", command.c_str());
  return 2;
}
