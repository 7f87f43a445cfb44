// A proxy for a Windows DNS left on the proxy's address that cannot be given back.
#include "base/format.h"
#include "dnsproxy/dns_proxy_start.h"

namespace vk {

bool DNSProxyLifecycle::keepAnsweringLeftoverDNS(const std::string& address) {
  std::lock_guard lock(stopMu_);
  if (serviceStopping()) return false;
  // Without the servers Windows had, a proxy could only answer SERVFAIL, and it would stand in
  // the way of the user's own restore.
  if (!ports_.systemDNS.rememberOriginalUpstreams()) return false;
  // A start or a socket that answers already has the proxy's address.
  if (!state_.claimDNSProxyStart()) return state_.running();
  auto bound = ports_.socket.bind(address);
  if (!bound) {
    const std::string text =
        sformat("Windows осталась на DNS %s, но DNS-прокси не может на нём отвечать: %v", address, bound.error());
    state_.setDNSProxyLastError(text);
    log(sformat("DNS Proxy for the DNS left on %s not started: %v", address, bound.error()));
    state_.finishDNSProxyStart();
    return false;
  }
  state_.publishDNSProxySocket(
      {.socket = *bound,
       .address = address,
       .mode = address == "::1" ? DNSProxyListenMode::ipv6Compatible : DNSProxyListenMode::ipv4});
  state_.setDNSProxyStartStage("Работает");
  log(sformat("DNS Proxy listening on %s for the DNS left on it", address));
  ports_.socket.startReader(*bound);
  // Kept from its first answer: it forwards every name to the ordinary servers and changes no
  // route, and the next check that can restore the Windows DNS closes it.
  keepServing("");
  state_.finishDNSProxyStart();
  return true;
}

}  // namespace vk
