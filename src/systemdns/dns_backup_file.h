// "dns_backup.json": the DNS settings interfaces had before the system changed them. Its
// existence means the original DNS is not yet restored. Written only by replacing a complete
// temporary file; every change of DNS reads it through the strict reader, inspection through
// the lenient one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "systemdns/dns_backup_item.h"

namespace vk {

// In the machine-wide folder (created on every call).
std::string dnsBackupPath();
std::string dnsGuardPath();

// The lower-case interface GUID, "/" and the decimal family: how backed-up and current records
// are matched (never by index, which changes when Windows re-enumerates an adapter).
std::string dnsIdentity(const DNSBackupItem& item);

// A loopback or unspecified address among the effective and the static servers (zones cut).
bool dnsRecordHasLoopback(const DNSBackupItem& item);

// A two-space indented JSON array through ".dns-backup-*.tmp" and a write-through replace.
Status saveDNSSnapshot(const std::string& path, const std::vector<DNSBackupItem>& items);

// Strict: a missing file is an empty list; a file that is empty, damaged or breaks a rule (a
// record without the current format, a repeated or unnamed interface, an unknown mode, a
// restore record holding a local address, malformed static servers) fails with its text.
Result<std::vector<DNSBackupItem>> loadDNSSnapshot(const std::string& path);
Result<std::vector<DNSBackupItem>> decodeDNSSnapshot(std::string_view bytes);
// The rules alone, over a decoded list.
Status checkDNSSnapshotRecords(const std::vector<DNSBackupItem>& items);

// Lenient: the records of whatever array the file holds; empty on any failure.
std::vector<DNSBackupItem> readDNSBackup();
std::vector<DNSBackupItem> readDNSBackupAt(const std::string& path);

// Only an answer that the file does not exist gives false.
bool dnsSnapshotExists();
bool dnsSnapshotExistsAt(const std::string& path);

// Deletes the file; one that is already missing counts as removed.
Status removeDNSSnapshot(const std::string& path);

}  // namespace vk
