// The window's self-update: checks against the rules and update server, the offer over the
// window or in the tray, and the hand-over to the downloaded build.
#include <atomic>
#include <chrono>
#include <mutex>

#include "base/text.h"
#include "core/command_line.h"
#include "domainrules/rules_client.h"
#include "guiviews/self_update/app_update_flows_deps.h"
#include "guiviews/window/gui_window_flows.h"
#include "update/update_helper.h"

namespace vk {
namespace {

// The update client with the rules client and state it speaks for, made at its first use (a
// window that never checks touches no state file), and the helper's hand-over. Shared with the
// flow's tasks, which may outlive the window.
class WindowAppUpdateServer final : public AppUpdateServerPort {
 public:
  // rulesStore: the process's rules state, whose installation the server knows; null: a store
  // of its own over the per-user state file. helper: never null.
  WindowAppUpdateServer(DomainRulesStore* rulesStore, std::shared_ptr<const UpdateHelperSystem> helper)
      : rulesStore_(rulesStore), helper_(std::move(helper)) {}

  AppUpdateRequestResult loadAppUpdateInfo() override { return client().loadAppUpdateInfo(); }
  AppUpdateDownload downloadLatestAppUpdate(const ReleaseProgressFn& progress, const appReleaseInfo& offered) override {
    return client().downloadLatestAppUpdate(progress, offered);
  }
  Status launchAppUpdateHelper(const std::string& downloadedPath, const appReleaseInfo& release) override {
    return vk::launchAppUpdateHelper(downloadedPath, release, *helper_);
  }
  AppUpdateRequestResult confirmAppUpdate(const std::string& previousBuild) override {
    return client().confirmAppUpdate(previousBuild);
  }
  int clearStaleAppUpdateDownloads() override { return client().clearStaleAppUpdateDownloads(); }
  // The program ends: only a client that exists can have a download under way.
  void abandonAppUpdateDownloads() override {
    if (made_.load()) client_->abandonAppUpdateDownloads(kExitWait);
  }

 private:
  AppUpdateClient& client() {
    std::call_once(once_, [this] {
      if (rulesStore_ == nullptr) {
        ownStore_ = std::make_unique<DomainRulesStore>();
        ownStore_->initializeDomainRules(VeskConfig{});
        rulesStore_ = ownStore_.get();
      }
      rules_ = std::make_unique<DomainRulesClient>(*rulesStore_);
      client_ = std::make_unique<AppUpdateClient>(*rules_);
      made_ = true;
    });
    return *client_;
  }

  // Long enough for a download that is receiving to notice and remove its file, short
  // enough that the exit does not seem to hang.
  static constexpr std::chrono::milliseconds kExitWait{2000};
  std::once_flag once_;
  std::atomic<bool> made_{false};
  DomainRulesStore* rulesStore_;
  std::shared_ptr<const UpdateHelperSystem> helper_;
  std::unique_ptr<DomainRulesStore> ownStore_;
  std::unique_ptr<DomainRulesClient> rules_;
  std::unique_ptr<AppUpdateClient> client_;
};

}  // namespace

void GUIWindowFlows::buildAppUpdate() {
  // The executable the window stands for is the one an update replaces, whatever process
  // happens to run the window.
  auto helper = std::make_shared<PlatformUpdateHelperSystem>(self_ ? self_->executablePath
                                                                   : PlatformUpdateHelperSystem::ExecutablePathFn());
  AppUpdateFlowDeps deps =
      liveAppUpdateFlowDeps(env_.shell, env_.uiSlots, env_.prompts, env_.window,
                            std::make_shared<WindowAppUpdateServer>(env_.options.domainRulesStore, std::move(helper)));
  // A copy that took over from another window knows what that window offered.
  deps.offeredBefore = std::string(trimSpace(argValueIn(env_.options.args, kOfferedUpdateArg)));
  appUpdate_ = std::make_unique<AppUpdateFlows>(std::move(deps));
}

void GUIWindowFlows::startAppUpdate() {
  appUpdate_->startAppUpdatePolling();
  appUpdate_->confirmAppliedAppUpdate(argValueIn(env_.options.args, "--update-completed"));
}

}  // namespace vk
