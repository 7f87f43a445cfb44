#include "systemdns/dns_backup_item.h"

#include "systemdns/dns_backup_item_json.h"

namespace vk {

const std::vector<std::string>& DNSBackupItem::servers() const {
  static const std::vector<std::string> none;
  return ServerAddresses ? *ServerAddresses : none;
}

JSON dnsBackupItemToJSON(const DNSBackupItem& item) {
  JSON j = JSON::object();
  j["InterfaceIndex"] = item.InterfaceIndex;
  j["InterfaceAlias"] = item.InterfaceAlias;
  if (item.AddressFamily != 0) j["AddressFamily"] = item.AddressFamily;
  j["ServerAddresses"] = item.ServerAddresses ? JSON(*item.ServerAddresses) : JSON(nullptr);
  if (!item.AdapterStatus.empty()) j["AdapterStatus"] = item.AdapterStatus;
  if (item.HasDefaultRoute) j["HasDefaultRoute"] = true;
  if (!item.InterfaceGUID.empty()) j["InterfaceGUID"] = item.InterfaceGUID;
  if (item.RouteCost != 0) j["RouteCost"] = item.RouteCost;
  if (!item.DNSMode.empty()) j["DNSMode"] = item.DNSMode;
  if (!item.StaticServers.empty()) j["StaticServers"] = item.StaticServers;
  if (!item.ConfigError.empty()) j["ConfigError"] = item.ConfigError;
  if (item.SnapshotVersion != 0) j["SnapshotVersion"] = item.SnapshotVersion;
  if (item.RestoreRequired) j["RestoreRequired"] = true;
  if (item.PrimaryDNS) j["PrimaryDNS"] = true;
  if (item.FamilyEnabled) j["FamilyEnabled"] = *item.FamilyEnabled;
  return j;
}

JSON dnsBackupItemsToJSON(const std::vector<DNSBackupItem>& items) {
  JSON out = JSON::array();
  for (const DNSBackupItem& item : items) out.push_back(dnsBackupItemToJSON(item));
  return out;
}

Result<DNSBackupItem> dnsBackupItemFromJSON(const JSON& value) {
  JSONObjectReader r(value, "DNSBackupItem");
  DNSBackupItem item;
  item.InterfaceIndex = r.getInt("InterfaceIndex").value_or(0);
  item.InterfaceAlias = r.getString("InterfaceAlias").value_or("");
  item.AddressFamily = r.getInt("AddressFamily").value_or(0);
  item.ServerAddresses = r.getStringList("ServerAddresses");
  item.AdapterStatus = r.getString("AdapterStatus").value_or("");
  item.HasDefaultRoute = r.getBool("HasDefaultRoute").value_or(false);
  item.InterfaceGUID = r.getString("InterfaceGUID").value_or("");
  item.RouteCost = static_cast<std::uint64_t>(r.getInt("RouteCost", 0).value_or(0));
  item.DNSMode = r.getString("DNSMode").value_or("");
  item.StaticServers = r.getStringList("StaticServers").value_or(std::vector<std::string>{});
  item.ConfigError = r.getString("ConfigError").value_or("");
  item.SnapshotVersion = r.getInt("SnapshotVersion").value_or(0);
  item.RestoreRequired = r.getBool("RestoreRequired").value_or(false);
  item.PrimaryDNS = r.getBool("PrimaryDNS").value_or(false);
  item.FamilyEnabled = r.getBool("FamilyEnabled");
  if (Status st = r.finish(); !st) return fail(st.error());
  return item;
}

Result<std::vector<DNSBackupItem>> dnsBackupItemsFromJSON(const JSON& value) {
  std::vector<DNSBackupItem> out;
  if (value.is_null()) return out;
  if (!value.is_array()) return fail("expected an array of DNS records, got " + std::string(jsonTypeName(value)));
  for (const JSON& v : value) {
    auto item = dnsBackupItemFromJSON(v);
    if (!item) return fail(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace vk
