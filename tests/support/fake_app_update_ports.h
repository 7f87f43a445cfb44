// The update server as the self-update's tests hold it: each call answers through the test's
// function; unset, an answer with nothing new, a helper that starts, and no stale downloads.
#pragma once

#include <functional>
#include <string>

#include "guiviews/self_update/app_update_server_port.h"

namespace vk::testing {

class FakeAppUpdateServer : public AppUpdateServerPort {
 public:
  AppUpdateRequestResult loadAppUpdateInfo() override { return onLoad ? onLoad() : AppUpdateRequestResult{}; }
  AppUpdateDownload downloadLatestAppUpdate(const ReleaseProgressFn& progress, const appReleaseInfo& offered) override {
    return onDownload ? onDownload(progress, offered) : AppUpdateDownload{.Release = offered};
  }
  Status launchAppUpdateHelper(const std::string& downloadedPath, const appReleaseInfo& release) override {
    return onLaunch ? onLaunch(downloadedPath, release) : Status();
  }
  AppUpdateRequestResult confirmAppUpdate(const std::string& previousBuild) override {
    return onConfirm ? onConfirm(previousBuild) : AppUpdateRequestResult{};
  }
  int clearStaleAppUpdateDownloads() override { return onClearStale ? onClearStale() : 0; }
  void abandonAppUpdateDownloads() override { ++abandoned; }

  std::function<AppUpdateRequestResult()> onLoad;
  std::function<AppUpdateDownload(const ReleaseProgressFn&, const appReleaseInfo&)> onDownload;
  std::function<Status(const std::string&, const appReleaseInfo&)> onLaunch;
  std::function<AppUpdateRequestResult(const std::string&)> onConfirm;
  std::function<int()> onClearStale;
  int abandoned = 0;
};

}  // namespace vk::testing
