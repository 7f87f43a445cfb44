#include "guiviews/self_update/app_update_flows_deps.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "core/app_log.h"
#include "core/build_info.h"
#include "domainrules/rules_client.h"

namespace vk {
namespace {

// The update client with the rules client and state it speaks for, made at its first use (a
// window that never checks touches no state file), alive as long as a flow may call it.
class UpdateServer {
 public:
  explicit UpdateServer(DomainRulesStore* rulesStore) : rulesStore_(rulesStore) {}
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
  // The program ends: only a client that exists can have a download under way.
  void abandonDownloads() {
    if (made_.load()) client_->abandonAppUpdateDownloads(kExitWait);
  }

 private:
  // Long enough for a download that is receiving to notice and remove its file, short
  // enough that the exit does not seem to hang.
  static constexpr std::chrono::milliseconds kExitWait{2000};
  std::once_flag once_;
  std::atomic<bool> made_{false};
  DomainRulesStore* rulesStore_;
  std::unique_ptr<DomainRulesStore> ownStore_;
  std::unique_ptr<DomainRulesClient> rules_;
  std::unique_ptr<AppUpdateClient> client_;
};

}  // namespace

AppUpdateFlowDeps liveAppUpdateFlowDeps(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                        AppUpdateWindow window, DomainRulesStore* rulesStore,
                                        std::shared_ptr<const UpdateHelperSystem> helper) {
  const auto server = std::make_shared<UpdateServer>(rulesStore);
  return AppUpdateFlowDeps{
      .tasks = &shell.tasks,
      .dispatch = &shell.dispatch,
      .delays = &threadDelayRunner(),
      .prompts = &prompts,
      .updateStatusLabel = slots.slot("updateStatusLabel"),
      .mainWindowVisible = std::move(window.mainWindowVisible),
      .trayIcon = std::move(window.trayIcon),
      .requestGUIExit = std::move(window.requestGUIExit),
      .log = writeAppLogLine,
      .build = std::string(buildLabel),
      .loadAppUpdateInfo = [server] { return server->client().loadAppUpdateInfo(); },
      .downloadLatestAppUpdate =
          [server](const ReleaseProgressFn& progress, const appReleaseInfo& offered) {
            return server->client().downloadLatestAppUpdate(progress, offered);
          },
      .launchAppUpdateHelper =
          [helper = std::move(helper)](const std::string& path, const appReleaseInfo& release) {
            return launchAppUpdateHelper(path, release, *helper);
          },
      .confirmAppUpdate = [server](const std::string& previous) { return server->client().confirmAppUpdate(previous); },
      .clearStaleAppUpdateDownloads = [server] { return server->client().clearStaleAppUpdateDownloads(); },
      .abandonAppUpdateDownloads = [server] { server->abandonDownloads(); },
      .startThread = nullptr,
  };
}

}  // namespace vk
