// DNSBackupItem in JSON: the keys are the field names, empty optional fields are left out,
// the link identity is never written.
#pragma once

#include <vector>

#include "base/json.h"
#include "systemdns/dns_backup_item.h"

namespace vk {

JSON dnsBackupItemToJSON(const DNSBackupItem& item);
JSON dnsBackupItemsToJSON(const std::vector<DNSBackupItem>& items);

// Unknown keys are ignored and key names match without regard to case; a value of the wrong
// type fails naming its key.
Result<DNSBackupItem> dnsBackupItemFromJSON(const JSON& value);
// An array of records; null reads as an empty list.
Result<std::vector<DNSBackupItem>> dnsBackupItemsFromJSON(const JSON& value);

}  // namespace vk
