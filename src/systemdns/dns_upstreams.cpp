/*
 * Holds the system's DNS servers with the alias of their interface, and picks the servers a
 * proxied query is sent to. Writers replace the state under an exclusive lock and notify
 * serverCopies_ before releasing it; readers take a shared lock or go through those copies. The
 * functions at the end choose between the configured match server and this stored list.
 */
#include "systemdns/dns_upstreams.h"

#include <mutex>

#include "base/ip_address.h"
#include "base/text.h"

namespace vk {

void SystemDNSUpstreams::rememberSystemDNSUpstreams(std::vector<std::string> servers, std::string alias) {
  std::unique_lock lock(systemDNSUpstreamsMu);
  // Taken before the move below, after which the argument can no longer be asked.
  const bool known = !servers.empty();
  servers_ = std::move(servers);
  serverCopies_.changed();
  alias_ = std::move(alias);
  // An empty list does not start the clock here; only storeDNSLinkSelection does that.
  if (known) noUpstreamSince_ = {};
}

// Both values are read under one lock, so the alias belongs to the servers it comes with.
std::pair<std::vector<std::string>, std::string> SystemDNSUpstreams::currentSystemDNSUpstreams() const {
  std::shared_lock lock(systemDNSUpstreamsMu);
  return {servers_, alias_};
}

std::vector<std::string> SystemDNSUpstreams::currentSystemDNSServers() const {
  std::shared_lock lock(systemDNSUpstreamsMu);
  return servers_;
}

// Called without the lock held, since the loader passed to read takes it itself.
std::shared_ptr<const std::vector<std::string>> SystemDNSUpstreams::threadSystemDNSServers() const {
  return serverCopies_.read([this] { return currentSystemDNSServers(); });
}

SystemDNSUpstreams::LinkSelectionStore SystemDNSUpstreams::storeDNSLinkSelection(
    const std::vector<std::string>& servers, const std::string& alias, const std::string& parallelLANs,
    std::chrono::system_clock::time_point now) {
  std::unique_lock lock(systemDNSUpstreamsMu);
  LinkSelectionStore out;
  // Compared before the members are overwritten; the same servers in another order count as a
  // change.
  out.changed = alias != alias_ || servers != servers_;
  out.lanChanged = parallelLANs != parallelLAN_;
  servers_ = servers;
  serverCopies_.changed();
  alias_ = alias;
  parallelLAN_ = parallelLANs;
  if (!servers.empty()) {
    noUpstreamSince_ = {};
  } else {
    // The clock starts at the first empty selection and later ones keep it: empty at 10:00:00
    // gives 0 s, empty again at 10:00:05 gives 5 s. A selection with servers resets it to the zero
    // time, which means not running.
    if (noUpstreamSince_ == std::chrono::system_clock::time_point{}) noUpstreamSince_ = now;
    out.noUpstreamFor = now - noUpstreamSince_;
  }
  return out;
}

std::string SystemDNSUpstreams::currentParallelLANs() const {
  std::shared_lock lock(systemDNSUpstreamsMu);
  return parallelLAN_;
}

std::string dnsProxyMatchUpstreamIP(const VeskConfig& config) {
  // Never an address the proxy must not forward to or route, whatever record it is given.
  return normalizedMatchDNS(config);
}

std::shared_ptr<const std::vector<std::string>> dnsProxySharedUpstreamServers(bool matched, const VeskConfig& config,
                                                                              const SystemDNSUpstreams& upstreams) {
  // A count and a value in parentheses: a list holding that one address.
  if (matched) return std::make_shared<const std::vector<std::string>>(1, dnsProxyMatchUpstreamIP(config));
  return upstreams.threadSystemDNSServers();
}

std::vector<std::string> dnsProxyUpstreamServers(bool matched, const VeskConfig& config,
                                                 const SystemDNSUpstreams& upstreams) {
  return *dnsProxySharedUpstreamServers(matched, config, upstreams);
}

// Gives an empty string when no system server is known, so callers must check for it.
std::string dnsProxyFirstUpstreamServer(bool matched, const VeskConfig& config, const SystemDNSUpstreams& upstreams) {
  if (matched) return dnsProxyMatchUpstreamIP(config);
  const std::shared_ptr<const std::vector<std::string>> servers = upstreams.threadSystemDNSServers();
  return servers->empty() ? std::string() : servers->front();
}

}  // namespace vk
