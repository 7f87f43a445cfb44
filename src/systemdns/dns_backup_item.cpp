/*
 * Gives a record's effective servers without a null check and converts record lists to and from
 * JSON.
 */
#include "systemdns/dns_backup_item.h"

#include "systemdns/dns_backup_item_json.h"

namespace vk {

const std::vector<std::string>& DNSBackupItem::servers() const {
  // Static, so the returned reference stays valid after the call.
  static const std::vector<std::string> none;
  return ServerAddresses ? *ServerAddresses : none;
}

JSON dnsBackupItemsToJSON(const std::vector<DNSBackupItem>& items) { return toJSON(items); }

Result<std::vector<DNSBackupItem>> dnsBackupItemsFromJSON(const JSON& value) {
  std::vector<DNSBackupItem> out;
  if (value.is_null()) return out;
  if (!value.is_array()) return fail("expected an array of DNS records, got " + std::string(jsonTypeName(value)));
  for (const JSON& v : value) {
    // One bad record fails the whole list; no partial list is returned.
    auto item = fromJSON<DNSBackupItem>(v);
    if (!item) return fail(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace vk
