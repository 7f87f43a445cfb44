/*
 * Turns the network document into typed adapters and route rows, answers lookups on them and edits
 * the document in place. Reading is strict for adapters, where the first wrong field fails the
 * whole list, and lenient for IPv6 routes, where an unusable entry is skipped. The two setters for
 * DNS and the IPv6 binding first parse the document to find and check the adapter and only then
 * write to the JSON, so a refused change leaves it untouched. The typed adapters are copies: after
 * an edit they have to be read again.
 */
#include "winsim/network_model.h"

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "winsim/routing_table.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

bool equalFoldASCII(std::string_view a, std::string_view b) { return equalFold(a, b); }
bool startsWithFoldAscii(std::string_view s, std::string_view prefix) { return hasPrefixFold(s, prefix); }

std::string describe(const json& v) { return v.dump(); }

Status wrongField(std::string_view where, std::string_view key, const json& v, std::string_view want) {
  return fail("winsim: network.json " + std::string(where) + ": \"" + std::string(key) + "\" must be " +
              std::string(want) + ", not " + describe(v));
}

// A missing key is no error and leaves out as it was, so the default in the struct stands. The
// other field readers keep the same rule.
Status readText(const json& o, const char* key, std::string& out, std::string_view where) {
  auto it = o.find(key);
  if (it == o.end()) return {};
  if (!it->is_string()) return wrongField(where, key, *it, "a text");
  out = it->get<std::string>();
  return {};
}

Status readBool(const json& o, const char* key, bool& out, std::string_view where) {
  auto it = o.find(key);
  if (it == o.end()) return {};
  if (!it->is_boolean()) return wrongField(where, key, *it, "true or false");
  out = it->get<bool>();
  return {};
}

Status readIndex(const json& o, const char* key, std::uint32_t& out, std::string_view where) {
  auto it = o.find(key);
  if (it == o.end()) return {};
  // The range is checked in 64 bits before the value is narrowed, so 4294967296 is refused instead
  // of becoming 0.
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 0xffffffffLL) {
    return wrongField(where, key, *it, "a whole number from 0");
  }
  out = static_cast<std::uint32_t>(it->get<std::int64_t>());
  return {};
}

Status readTexts(const json& o, const char* key, std::vector<std::string>& out, std::string_view where) {
  auto it = o.find(key);
  if (it == o.end()) return {};
  if (!it->is_array()) return wrongField(where, key, *it, "a list of texts");
  // A list that is present replaces the default, also when it is empty.
  out.clear();
  for (const json& v : *it) {
    if (!v.is_string()) return wrongField(where, key, *it, "a list of texts");
    out.push_back(v.get<std::string>());
  }
  return {};
}

Status readDNS(const json& dns, SimDNSSettings& out, std::string_view where) {
  if (!dns.is_object()) return wrongField(where, "dns", dns, "an object");
  // The object's presence alone makes the key exist: an empty one gives a key with source dhcp and
  // no NameServer value.
  out.keyPresent = true;
  if (auto st = readText(dns, "source", out.source, where); !st) return st;
  // The default source is dhcp, so another text can only have come from the document; the const
  // lookup of "source" below therefore finds its key.
  if (out.source != "dhcp" && out.source != "static")
    return wrongField(where, "source", dns["source"], "dhcp or static");
  // Kept optional, because a key without the value and a key with an empty value are different
  // answers for a registry reader.
  auto ns = dns.find("nameServer");
  if (ns != dns.end()) {
    if (!ns->is_string()) return wrongField(where, "nameServer", *ns, "a text");
    out.nameServer = ns->get<std::string>();
  }
  if (auto st = readTexts(dns, "dhcpServers", out.dhcpServers, where); !st) return st;
  return readBool(dns, "placeholders", out.placeholders, where);
}

Status readBindings(const json& adapter, SimAdapter& out, const std::string& where) {
  auto it = adapter.find("bindings");
  if (it == adapter.end()) return {};
  if (!it->is_object()) return wrongField(where, "bindings", *it, "an object");
  // Clears the default of true, which stands only when there is no "bindings" object at all. From
  // here the result is nothing without ms_tcpip6, and otherwise the stored on or off.
  out.tcpip6Binding.reset();
  bool on = false;
  if (it->contains("ms_tcpip6")) {
    if (auto st = readBool(*it, "ms_tcpip6", on, where + " bindings"); !st) return st;
    out.tcpip6Binding = on;
  }
  return {};
}

Status readFamily(const json& adapter, bool v6, SimFamily& out, const std::string& where) {
  const char* name = v6 ? "ipv6" : "ipv4";
  auto it = adapter.find(name);
  if (it != adapter.end()) {
    if (!it->is_object()) return wrongField(where, name, *it, "an object");
    // A family object turns the family on unless its own "enabled" says false; without the object
    // the family stays off.
    out.enabled = true;
    const std::string w = where + " " + name;
    // All the reads run, left to right, before the loop looks at a result; with several wrong
    // fields the first in this order is the one reported.
    for (Status st : {readBool(*it, "enabled", out.enabled, w), readBool(*it, "dhcp", out.dhcp, w),
                      readBool(*it, "connected", out.connected, w), readTexts(*it, "addresses", out.addresses, w),
                      readText(*it, "gateway", out.gateway, w), readIndex(*it, "metric", out.metric, w),
                      readText(*it, "dhcpServer", out.dhcpServer, w)}) {
      if (!st) return st;
    }
  }
  // The DNS settings lie beside the family objects, not inside them, so a family that is missing
  // or off can still have an interface key.
  auto dns = adapter.find("dns");
  if (dns == adapter.end()) return {};
  if (!dns->is_object()) return wrongField(where, "dns", *dns, "an object");
  auto fam = dns->find(name);
  if (fam == dns->end()) return {};
  return readDNS(*fam, out.dns, where + " dns " + name);
}

}  // namespace

std::vector<std::string> simSplitNameServer(std::string_view value) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : value) {
    if (c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\r' || c == '\n') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

Result<std::vector<SimAdapter>> simReadAdapters(const Machine& machine, json* networkOut) {
  auto network = machine.readState(Doc::network);
  if (!network) return fail(network.error());
  auto adapters = simAdapters(*network);
  // Moved out only after the adapters, which hold their own copies, have been built. The document
  // is handed out even when an adapter in it is malformed, but not when reading it failed.
  if (networkOut != nullptr) *networkOut = std::move(*network);
  return adapters;
}

Result<std::vector<SimAdapter>> simAdapters(const json& network) {
  std::vector<SimAdapter> out;
  auto adapters = network.find("adapters");
  if (adapters == network.end()) return out;
  if (!adapters->is_array()) return fail("winsim: network.json: \"adapters\" must be a list");
  for (std::size_t i = 0; i < adapters->size(); ++i) {
    const json& a = (*adapters)[i];
    const std::string where = "adapter " + std::to_string(i + 1);
    if (!a.is_object()) return fail("winsim: network.json " + where + ": an adapter must be an object");
    SimAdapter s;
    // Fills s in passing; the loop only looks for the first failure, which ends the whole read and
    // not just this adapter.
    for (Status st :
         {readText(a, "guid", s.guid, where), readIndex(a, "ifIndex", s.ifIndex, where),
          readText(a, "alias", s.alias, where), readText(a, "description", s.description, where),
          readIndex(a, "ifType", s.ifType, where), readText(a, "status", s.status, where),
          readBool(a, "hardware", s.hardware, where), readText(a, "networkGUID", s.networkGUID, where),
          readFamily(a, false, s.ipv4, where), readFamily(a, true, s.ipv6, where), readBindings(a, s, where)}) {
      if (!st) return fail(st.error());
    }
    // Has to follow the reads above, as it overrides what the ipv6 object said. A binding that is
    // off and one that does not exist both differ from true, so both disable the family.
    if (s.tcpip6Binding != true) s.ipv6.enabled = false;
    // The default for an adapter without its own IPv6 index; set after ifIndex is known and before
    // the read that may replace it.
    s.ipv6IfIndex = s.ifIndex;
    if (auto st = readIndex(a, "ipv6IfIndex", s.ipv6IfIndex, where); !st) return fail(st.error());
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> simEffectiveDNSServers(const SimAdapter& adapter, bool v6) {
  const SimFamily& fam = adapter.family(v6);
  if (!fam.enabled) return {};
  std::vector<std::string> servers;
  const SimDNSSettings& dns = fam.dns;
  if (dns.nameServer) servers = simSplitNameServer(*dns.nameServer);
  // Reached with an empty list when NameServer is absent or blank. With source static the DHCP
  // servers are not used: a blank static list gives no server for IPv4, and the placeholders, if
  // on, for IPv6.
  if (servers.empty() && dns.source == "dhcp") servers = dns.dhcpServers;
  if (servers.empty() && v6 && dns.placeholders) {
    for (const char* p : kSimIPv6Placeholders) servers.emplace_back(p);
  }
  return servers;
}

int simOperStatus(std::string_view status) {
  static constexpr std::pair<std::string_view, int> names[] = {
      {"Up", 1}, {"Down", 2}, {"Testing", 3}, {"Dormant", 5}, {"Not Present", 6}, {"Lower Layer Down", 7}};
  for (auto [name, code] : names) {
    if (equalFoldASCII(name, status)) return code;
  }
  return 4;
}

const SimAdapter* simFindAdapter(const std::vector<SimAdapter>& adapters, std::string_view name) {
  // At most nine digits, so the number fits 32 bits and the conversion cannot overflow; longer
  // digit strings are tried as an alias only.
  if (!name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos && name.size() < 10) {
    const auto index = static_cast<std::uint32_t>(std::stoul(std::string(name)));
    for (const SimAdapter& a : adapters) {
      // The IPv6 index counts only for an adapter whose ifIndex is 0.
      if (a.ifIndex == index || (a.ifIndex == 0 && a.ipv6IfIndex == index)) return &a;
    }
  }
  // Also reached by a number that is no adapter's index, so an adapter with the alias "12" can be
  // found by it. The pointer returned points into the caller's list and is good only while that
  // list lives unchanged.
  for (const SimAdapter& a : adapters) {
    if (equalFoldASCII(a.alias, name)) return &a;
  }
  return nullptr;
}

// Peels the path from the front:
// HKLM\SYSTEM\CurrentControlSet\Services\Tcpip6\Parameters\Interfaces\{A} loses its hive, then the
// service, then the 6 that marks IPv6, and leaves {A}. The hive may be absent.
std::optional<SimTcpipKeyPath> simTcpipInterfaceKeyPath(std::string_view path) {
  for (std::string_view hive : {"HKLM\\", "HKEY_LOCAL_MACHINE\\"}) {
    if (startsWithFoldAscii(path, hive)) {
      path.remove_prefix(hive.size());
      break;
    }
  }
  constexpr std::string_view services = "SYSTEM\\CurrentControlSet\\Services\\Tcpip";
  constexpr std::string_view interfaces = "\\Parameters\\Interfaces\\";
  if (!startsWithFoldAscii(path, services)) return std::nullopt;
  path.remove_prefix(services.size());
  SimTcpipKeyPath key;
  if (!path.empty() && path.front() == '6') {
    key.v6 = true;
    path.remove_prefix(1);
  }
  if (!startsWithFoldAscii(path, interfaces)) return std::nullopt;
  path.remove_prefix(interfaces.size());
  // Just one path element may remain: the Interfaces key itself and anything below an adapter's
  // key are not matches.
  if (path.empty() || path.find('\\') != std::string_view::npos) return std::nullopt;
  key.guid = std::string(path);
  return key;
}

std::optional<std::optional<std::string>> simTcpipNameServer(const std::vector<SimAdapter>& adapters,
                                                             const SimTcpipKeyPath& key) {
  for (const SimAdapter& a : adapters) {
    if (!equalFoldASCII(a.guid, key.guid)) continue;
    const SimDNSSettings& dns = a.family(key.v6).dns;
    if (!dns.keyPresent) return std::nullopt;
    // Wrapped in the outer optional, so a key without the value still returns a set outer one with
    // nothing inside.
    return dns.nameServer;
  }
  return std::nullopt;
}

std::vector<SimRouteRow> simRouteRows(const json& network, bool v6) {
  std::vector<SimRouteRow> out;
  if (!v6) {
    for (const SimRoute& r : simIPv4Routes(network)) {
      out.push_back({.v6 = false,
                     .destination = formatIPv4(r.destination),
                     .prefixLength = r.prefixLength,
                     .nextHop = formatIPv4(r.nextHop),
                     .ifIndex = r.ifIndex,
                     .metric = static_cast<std::uint32_t>(r.metric),
                     .loopback = false});
    }
    // Loopback marks come from the stored entries only.
    auto routes = network.find("routes");
    // Marks are laid over the finished rows in a second pass. Destinations are compared as text,
    // so a stored one has to be spelled as formatIPv4 writes it, and an entry without a prefix
    // length matches no row because its default is -1.
    if (routes != network.end() && routes->is_array()) {
      for (const json& r : *routes) {
        if (!r.is_object() || !r.value("loopback", false)) continue;
        for (SimRouteRow& row : out) {
          if (row.destination == r.value("destination", "") && row.prefixLength == r.value("prefixLength", -1) &&
              row.ifIndex == r.value("ifIndex", 0u)) {
            row.loopback = true;
          }
        }
      }
    }
    return out;
  }
  auto routes = network.find("routes");
  if (routes == network.end() || !routes->is_array()) return out;
  for (const json& r : *routes) {
    if (!r.is_object() || r.value("family", "") != "ipv6") continue;
    auto dest = r.find("destination");
    auto prefix = r.find("prefixLength");
    auto index = r.find("ifIndex");
    auto metric = r.find("metric");
    // The index and the metric have to be of the JSON library's unsigned type: a parsed 5 is, a
    // plain int 5 put in by code is not, and such an entry is skipped.
    if (dest == r.end() || !dest->is_string() || prefix == r.end() || !prefix->is_number_integer() ||
        index == r.end() || !index->is_number_unsigned() || metric == r.end() || !metric->is_number_unsigned()) {
      continue;
    }
    const auto len = prefix->get<int>();
    if (len < 0 || len > 128) continue;
    out.push_back({.v6 = true,
                   .destination = dest->get<std::string>(),
                   .prefixLength = len,
                   .nextHop = r.value("nextHop", "::"),
                   .ifIndex = index->get<std::uint32_t>(),
                   .metric = metric->get<std::uint32_t>(),
                   .loopback = r.value("loopback", false)});
  }
  return out;
}

Status simSetDNSSource(json& network, std::string_view name, bool v6, const std::string& source,
                       const std::string& nameServer) {
  auto sims = simAdapters(network);
  if (!sims) return fail(sims.error());
  const SimAdapter* found = simFindAdapter(*sims, name);
  // This check comes before the one for the key, so a family that is off gets the name error even
  // if its key is missing as well.
  if (found == nullptr || !found->family(v6).enabled) {
    return fail("The filename, directory name, or volume label syntax is incorrect.");
  }
  if (!found->family(v6).dns.keyPresent) return fail("The system cannot find the file specified.");
  for (json& a : network["adapters"]) {
    if (!a.is_object() || !equalFoldASCII(a.value("guid", ""), found->guid)) continue;
    // The key was checked above, so this finds the existing object. Only two values change:
    // dhcpServers stay, and a later switch to dhcp with an empty NameServer uses them again.
    json& dns = a["dns"][v6 ? "ipv6" : "ipv4"];
    dns["source"] = source;
    dns["nameServer"] = nameServer;
    return {};
  }
  return fail("The filename, directory name, or volume label syntax is incorrect.");
}

Status simSetTCPIP6Binding(json& network, std::string_view guid, bool enabled) {
  auto sims = simAdapters(network);
  if (!sims) return fail(sims.error());
  for (std::size_t i = 0; i < sims->size(); ++i) {
    if (!equalFoldASCII((*sims)[i].guid, guid)) continue;
    // An adapter without a "bindings" object passes, as its binding reads as on; the write below
    // then creates the object.
    if (!(*sims)[i].tcpip6Binding) {
      return fail(
          "No MSFT_NetAdapterBindingSettingData objects found with property 'ComponentID' equal to 'ms_tcpip6'.  "
          "Verify the value of the property and retry.");
    }
    // The position i holds for the document too, because simAdapters gives one entry per element
    // in the same order or fails.
    network["adapters"][i]["bindings"]["ms_tcpip6"] = enabled;
    return {};
  }
  return fail("winsim: no adapter with the GUID " + std::string(guid));
}

Status simReenumerateAdapter(json& network, std::string_view guid, std::uint32_t newIndex) {
  if (newIndex == 0) return fail("winsim: an adapter index must be above 0");
  auto adapters = network.find("adapters");
  if (adapters == network.end() || !adapters->is_array()) return fail("winsim: no adapters");
  json* target = nullptr;
  for (json& a : *adapters) {
    if (!a.is_object()) continue;
    if (equalFoldASCII(a.value("guid", ""), guid)) target = &a;
  }
  if (target == nullptr) return fail("winsim: no adapter with the GUID " + std::string(guid));
  for (const json& a : *adapters) {
    // The adapter itself is exempt, so giving it the index it already has succeeds. No write comes
    // before this check.
    if (&a != target && a.is_object() &&
        (a.value("ifIndex", 0u) == newIndex || a.value("ipv6IfIndex", 0u) == newIndex)) {
      return fail("winsim: the index " + std::to_string(newIndex) + " is taken");
    }
  }
  // Taken before the overwrite below, since the routes are still stored under the old index: going
  // from 6 to 12, every route with ifIndex 6 is moved to 12.
  const auto oldIndex = target->value("ifIndex", 0u);
  (*target)["ifIndex"] = newIndex;
  // Without a stored IPv6 index nothing is added, because simAdapters then derives it from the new
  // ifIndex.
  if (target->contains("ipv6IfIndex")) (*target)["ipv6IfIndex"] = newIndex;
  auto routes = network.find("routes");
  if (routes != network.end() && routes->is_array()) {
    for (json& r : *routes) {
      if (r.is_object() && r.value("ifIndex", 0u) == oldIndex) r["ifIndex"] = newIndex;
    }
  }
  return {};
}

}  // namespace vk::winsim
