// The update server and the hand-over to a downloaded build as the self-update reaches them.
// Each call blocks on its task's thread.
#pragma once

#include <string>

#include "base/result.h"
#include "update/update_client.h"

namespace vk {

class AppUpdateServerPort {
 public:
  virtual ~AppUpdateServerPort() = default;
  virtual AppUpdateRequestResult loadAppUpdateInfo() = 0;
  virtual AppUpdateDownload downloadLatestAppUpdate(const ReleaseProgressFn& progress,
                                                    const appReleaseInfo& offered) = 0;
  virtual Status launchAppUpdateHelper(const std::string& downloadedPath, const appReleaseInfo& release) = 0;
  virtual AppUpdateRequestResult confirmAppUpdate(const std::string& previousBuild) = 0;
  // The partial downloads earlier runs left, cleared at every check; returns how many went.
  virtual int clearStaleAppUpdateDownloads() = 0;
  // The GUI exits: a download under way stops and removes its partial file (waiting a moment
  // for it).
  virtual void abandonAppUpdateDownloads() = 0;
};

}  // namespace vk
