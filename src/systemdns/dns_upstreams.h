// The upstream servers of the DNS proxy: the match DNS server for matched names, and for every
// other name the servers the primary interface had before the switch, remembered here.
#pragma once

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/thread_copy.h"
#include "core/config.h"

namespace vk {

class SystemDNSUpstreams {
 public:
  // Stored after every successful switch or re-application of the local DNS.
  void rememberSystemDNSUpstreams(std::vector<std::string> servers, std::string alias);
  // (servers, alias), copied.
  std::pair<std::vector<std::string>, std::string> currentSystemDNSUpstreams() const;
  // The servers alone, copied.
  std::vector<std::string> currentSystemDNSServers() const;
  // The servers as the calling thread's own copy, made again after each change: asked for
  // every DNS query by the I/O threads, which would otherwise share the lock between them.
  std::shared_ptr<const std::vector<std::string>> threadSystemDNSServers() const;

  struct LinkSelectionStore {
    bool changed = false;     // alias or server list differs from the remembered one
    bool lanChanged = false;  // the parallel-LAN text differs
    std::chrono::nanoseconds noUpstreamFor{0};
  };
  // The selection after a network change, with the parallel-LAN text; an empty list starts (or
  // keeps) the time without upstream servers.
  LinkSelectionStore storeDNSLinkSelection(const std::vector<std::string>& servers, const std::string& alias,
                                           const std::string& parallelLANs, std::chrono::system_clock::time_point now);
  std::string currentParallelLANs() const;

 private:
  mutable std::shared_mutex systemDNSUpstreamsMu;
  std::vector<std::string> servers_;
  std::string alias_;
  std::string parallelLAN_;
  std::chrono::system_clock::time_point noUpstreamSince_{};
  ThreadCopies<std::vector<std::string>> serverCopies_;
};

// The match DNS server's address in dotted form; "8.8.8.8" when the setting is no IPv4 address.
std::string dnsProxyMatchUpstreamIP(const VeskConfig& config);

// The servers one query is sent to, in the order they are tried. Empty for an unmatched name
// until a switch stored the original servers: no public server stands in for them.
std::vector<std::string> dnsProxyUpstreamServers(bool matched, const VeskConfig& config,
                                                 const SystemDNSUpstreams& upstreams);
// The same list, shared: for an unmatched name the calling thread's own copy (no copy per query).
std::shared_ptr<const std::vector<std::string>> dnsProxySharedUpstreamServers(bool matched, const VeskConfig& config,
                                                                              const SystemDNSUpstreams& upstreams);
// The first of them, "" when there is none: what a query's live event names before it is sent.
std::string dnsProxyFirstUpstreamServer(bool matched, const VeskConfig& config, const SystemDNSUpstreams& upstreams);

}  // namespace vk
