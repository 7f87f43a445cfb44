// DNSBackupItem in JSON: the keys are the field names, empty optional fields are left out,
// the link identity is never written. Read with unknown keys ignored and key names matched
// without regard to case; a value of the wrong type fails naming its key.
#pragma once

#include <limits>
#include <tuple>
#include <vector>

#include "base/json_fields.h"
#include "systemdns/dns_backup_item.h"

namespace vk {

template <>
struct JSONRecord<DNSBackupItem> {
  using I = DNSBackupItem;
  static constexpr std::string_view name = "DNSBackupItem";
  static constexpr bool nullIsError = true;
  static constexpr auto fields = std::tuple{
      jsonField("InterfaceIndex", &I::InterfaceIndex),
      jsonField("InterfaceAlias", &I::InterfaceAlias),
      jsonField("AddressFamily", &I::AddressFamily).omitEmpty(),
      jsonField("ServerAddresses", &I::ServerAddresses),
      jsonField("AdapterStatus", &I::AdapterStatus).omitEmpty(),
      jsonField("HasDefaultRoute", &I::HasDefaultRoute).omitEmpty(),
      jsonField("InterfaceGUID", &I::InterfaceGUID).omitEmpty(),
      jsonField("RouteCost", &I::RouteCost).omitEmpty().limits(0, std::numeric_limits<std::int64_t>::max()),
      jsonField("DNSMode", &I::DNSMode).omitEmpty(),
      jsonField("StaticServers", &I::StaticServers).omitEmpty(),
      jsonField("ConfigError", &I::ConfigError).omitEmpty(),
      jsonField("SnapshotVersion", &I::SnapshotVersion).omitEmpty(),
      jsonField("RestoreRequired", &I::RestoreRequired).omitEmpty(),
      jsonField("PrimaryDNS", &I::PrimaryDNS).omitEmpty(),
      jsonField("FamilyEnabled", &I::FamilyEnabled).omitEmpty(),
  };
};

// An array of records; null reads as an empty list.
Result<std::vector<DNSBackupItem>> dnsBackupItemsFromJSON(const JSON& value);
JSON dnsBackupItemsToJSON(const std::vector<DNSBackupItem>& items);

}  // namespace vk
