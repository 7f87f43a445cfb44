// The numbered versions of the common list as the rules server reports them, the comparison
// of a version with the installation's list, and their Russian texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vk {

struct remoteCommonVersion {
  std::string Version;
  std::string CreatedAt;
  std::string ChangeType;
  std::string RestoredFromVersion;
  std::int64_t ItemCount = 0;
  std::string ContentSHA256;
  std::string AppVersion;
  bool CreatedByThisInstallation = false;
};

struct remoteCommonVersionSnapshot : remoteCommonVersion {
  std::vector<std::string> Items;
};

struct CommonVersionComparison {
  std::vector<std::string> Added;
  std::vector<std::string> Removed;
  std::size_t Unchanged = 0;
};

// What a rollback from the current list to the version's list would change; both canonical.
CommonVersionComparison compareCommonDomainVersion(const std::vector<std::string>& current,
                                                   const std::vector<std::string>& version);

std::string localizeCommonVersionChangeType(std::string_view changeType);

// One line of the history list.
std::string commonVersionDisplayText(std::string_view currentVersion, const remoteCommonVersion& entry);

// The full text of one version, lines ending in CR LF.
std::string formatCommonVersionSnapshot(const std::vector<std::string>& currentList, std::string_view currentVersion,
                                        const remoteCommonVersionSnapshot& snapshot);

}  // namespace vk
