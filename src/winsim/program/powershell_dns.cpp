// The system's DNS status script (tag "dns-status") answered from the network model: one
// object per interface and family whose interface has a DNS server or an IPv4 default route.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "winsim/network_model.h"
#include "winsim/program/standin.h"

namespace vk::winsim {

int powershellDNSStatus(const StandInContext& ctx) {
  nlohmann::ordered_json network;
  auto adapters = simReadAdapters(ctx.machine(), &network);
  if (!adapters) {
    ctx.err(adapters.error().message() + "\r\n");
    return 1;
  }
  struct Entry {
    const SimAdapter* adapter;
    bool v6;
    std::uint32_t index;
    std::vector<std::string> servers;
  };
  std::vector<Entry> entries;
  std::set<std::uint32_t> indexes;
  for (const SimAdapter& a : *adapters) {
    if (a.alias.find("Loopback") != std::string::npos) continue;
    for (bool v6 : {false, true}) {
      if (!a.family(v6).enabled) continue;
      Entry e{&a, v6, v6 ? a.ipv6IfIndex : a.ifIndex, simEffectiveDNSServers(a, v6)};
      if (!e.servers.empty()) indexes.insert(e.index);
      entries.push_back(std::move(e));
    }
  }
  std::set<std::uint32_t> defaultRoutes;
  for (const SimRouteRow& r : simRouteRows(network, false)) {
    if (r.prefixLength == 0 && r.destination == "0.0.0.0") defaultRoutes.insert(r.ifIndex);
  }
  indexes.insert(defaultRoutes.begin(), defaultRoutes.end());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Entry& e : entries) {
    if (!indexes.contains(e.index)) continue;
    out.push_back({{"InterfaceIndex", e.index},
                   {"InterfaceAlias", e.adapter->alias},
                   {"AddressFamily", e.v6 ? 23 : 2},
                   {"ServerAddresses", e.servers},
                   {"AdapterStatus", e.adapter->status},
                   {"HasDefaultRoute", defaultRoutes.contains(e.index)}});
  }
  // ConvertTo-Json prints a single element as a bare object.
  ctx.out((out.size() == 1 ? out[0] : out).dump() + "\r\n");
  return 0;
}

}  // namespace vk::winsim
