/*
 * Compares two network documents and reports what differs, changing neither. Adapters are paired
 * by key and compared as whole JSON values; route rows are first derived from each document and
 * then paired by identity. Both comparisons walk the new state for additions and changes, then the
 * old one for removals.
 */
#include "winsim/network_changes.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

std::vector<json> adapterEntries(const json& network) {
  auto adapters = network.find("adapters");
  if (adapters == network.end() || !adapters->is_array()) return {};
  return std::vector<json>(adapters->begin(), adapters->end());
}

// The key that tells one adapter from another across two states.
std::string adapterKey(const json& adapter) {
  if (adapter.is_object()) {
    auto guid = adapter.find("guid");
    if (guid != adapter.end() && guid->is_string()) return guid->get<std::string>();
  }
  // An entry without a text GUID is identified by its whole content, so an edit to it counts as
  // two changes: one entry gone, another added.
  return adapter.dump();
}

// The identity of a row, without next hop and metric: a new metric is one change to the same row,
// while a new ifIndex is a removal and an addition.
bool sameRoute(const SimRouteRow& a, const SimRouteRow& b) {
  return a.v6 == b.v6 && a.destination == b.destination && a.prefixLength == b.prefixLength && a.ifIndex == b.ifIndex;
}

bool equalRoute(const SimRouteRow& a, const SimRouteRow& b) {
  return sameRoute(a, b) && a.nextHop == b.nextHop && a.metric == b.metric && a.loopback == b.loopback;
}

void addRouteChanges(const json& before, const json& after, bool v6, std::vector<SimRouteRow>& out) {
  const std::vector<SimRouteRow> old = simRouteRows(before, v6);
  const std::vector<SimRouteRow> now = simRouteRows(after, v6);
  for (const SimRouteRow& r : now) {
    auto match = std::find_if(old.begin(), old.end(), [&](const SimRouteRow& o) { return sameRoute(o, r); });
    if (match == old.end() || !equalRoute(*match, r)) out.push_back(r);
  }
  for (const SimRouteRow& o : old) {
    if (std::none_of(now.begin(), now.end(), [&](const SimRouteRow& r) { return sameRoute(o, r); })) out.push_back(o);
  }
}

}  // namespace

SimNetworkChanges simNetworkChanges(const json& before, const json& after) {
  SimNetworkChanges changes;
  const std::vector<json> old = adapterEntries(before);
  const std::vector<json> now = adapterEntries(after);
  for (const json& a : now) {
    auto match = std::find_if(old.begin(), old.end(), [&](const json& o) { return adapterKey(o) == adapterKey(a); });
    // An adapter counts once, however many of its fields differ.
    if (match == old.end() || *match != a) ++changes.interfaceChanges;
  }
  for (const json& o : old) {
    if (std::none_of(now.begin(), now.end(), [&](const json& a) { return adapterKey(o) == adapterKey(a); })) {
      ++changes.interfaceChanges;
    }
  }
  addRouteChanges(before, after, false, changes.routeChanges);
  addRouteChanges(before, after, true, changes.routeChanges);
  return changes;
}

}  // namespace vk::winsim
