// The one-time retirement, at service start, of a policy left by earlier versions: they
// switched the Windows service SharedAccess off to free port 53 and saved its trigger keys in a
// registry file. This system never changes SharedAccess by itself; it puts the triggers back
// (only from a file that passes its checksum and that an administrator owns), sets the service
// back to manual start and deletes the policy, so that later starts do nothing.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace vk {

// "dns_conflict_policy.json": read and deleted here, never written.
struct DNSConflictPolicyState {
  bool DisableSharedAccess = false;
  std::string CreatedAt;
  std::string OriginalStartMode;
  std::string TriggerBackupPath;
  std::string TriggerBackupSHA256;
};

inline constexpr const char* kDNSConflictPolicyFileName = "dns_conflict_policy.json";
inline constexpr const char* kSharedAccessTriggerBackupFileName = "sharedaccess_trigger_backup.reg";
// reg.exe and sc.exe at service start: one hung run must not keep the start pending for ever.
inline constexpr std::chrono::seconds kLegacyPolicyCommandTimeout{30};

// Both in the machine-wide folder.
std::string dnsConflictPolicyPath();
std::string sharedAccessTriggerBackupPath();

// The zero record when the file is missing, unreadable or not such a JSON object.
DNSConflictPolicyState readDNSConflictPolicy();

struct DNSConflictPolicyRetirement {
  std::vector<std::string> actions;
  std::vector<std::string> errors;
};

struct DNSConflictPolicyRetirementIO {
  platform::ProcessRunner& runner;
  // Whether an administrator owns the file (LocalSystem or the Administrators group).
  std::function<Result<bool>(const std::string& path)> ownedByAdministrators;
  // Deletes the file; a missing file is no error.
  std::function<Status(const std::string& path)> removeFile;
};

// The platform's ownership check and the file system's delete.
DNSConflictPolicyRetirementIO liveDNSConflictPolicyRetirementIO(platform::ProcessRunner& runner);

// Does nothing at all unless the policy is in force. The two lists are in the order things
// happened; the caller logs them.
DNSConflictPolicyRetirement retireLegacyDNSConflictPolicy(const DNSConflictPolicyRetirementIO& io);

}  // namespace vk
