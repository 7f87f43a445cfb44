// Backup records for the backup tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "systemdns/dns_backup_item.h"

namespace vk {

inline std::string testGUID(int index) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "{6B29FC40-CA47-1067-B31D-00DD010662%02X}", index & 0xff);
  return buf;
}

// A record as the transaction writes it: current format, named, with a known mode.
inline DNSBackupItem backupRecord(int index, int family, std::string mode, std::vector<std::string> servers,
                                  std::vector<std::string> statics = {}, bool restore = false) {
  DNSBackupItem item;
  item.InterfaceIndex = index;
  item.InterfaceAlias = "Ethernet " + std::to_string(index);
  item.AddressFamily = family;
  item.ServerAddresses = std::move(servers);
  item.AdapterStatus = "Up";
  item.HasDefaultRoute = true;
  item.InterfaceGUID = testGUID(index);
  item.RouteCost = 25;
  item.DNSMode = std::move(mode);
  item.StaticServers = std::move(statics);
  item.SnapshotVersion = 2;
  item.RestoreRequired = restore;
  item.FamilyEnabled = true;
  return item;
}

}  // namespace vk
