/*
 * Builds the live dependencies of the application update flow from the GUI shell, the window's
 * hooks and a domain rules store. The update client and what it was built over sit in one shared
 * object, and three of the callbacks hold a reference to it. A flow can therefore call them after
 * this function has returned, and the object goes away with the last callback.
 */
#include "guiviews/app_update_flows_deps.h"

#include <utility>

#include "core/app_log.h"
#include "core/build_info.h"
#include "domainrules/rules_client.h"

namespace vk {
namespace {

// The update client with the rules client and state it speaks for, alive as long as a flow
// may call it.
struct UpdateServer {
  // Members are destroyed in reverse order: the update client first, then the rules client, then
  // the store. Reordering them would destroy a store before the client built over it.
  std::unique_ptr<DomainRulesStore> ownStore;
  std::unique_ptr<DomainRulesClient> rules;
  std::unique_ptr<AppUpdateClient> client;
};

std::shared_ptr<UpdateServer> updateServerOver(DomainRulesStore* rulesStore) {
  auto server = std::make_shared<UpdateServer>();
  // Without a caller's store the server makes and initialises its own, and the pointer is
  // redirected to it so the code below serves both cases. A caller's store is not owned here.
  if (rulesStore == nullptr) {
    server->ownStore = std::make_unique<DomainRulesStore>();
    server->ownStore->initializeDomainRules(VeskConfig{});
    rulesStore = server->ownStore.get();
  }
  server->rules = std::make_unique<DomainRulesClient>(*rulesStore);
  server->client = std::make_unique<AppUpdateClient>(*server->rules);
  return server;
}

}  // namespace

AppUpdateFlowDeps liveAppUpdateFlowDeps(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                        AppUpdateWindow window, DomainRulesStore* rulesStore,
                                        UpdateHelperSystem helper) {
  const std::shared_ptr<UpdateServer> server = updateServerOver(rulesStore);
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
      .loadAppUpdateInfo = [server] { return server->client->loadAppUpdateInfo(); },
      .downloadLatestAppUpdate =
          [server](const ReleaseProgressFn& progress, const appReleaseInfo& offered) {
            return server->client->downloadLatestAppUpdate(progress, offered);
          },
      .launchAppUpdateHelper =
          [helper = std::move(helper)](const std::string& path, const appReleaseInfo& release) {
            // The helper is kept inside the callback and passed on unmoved, so a second launch
            // still finds it intact.
            return launchAppUpdateHelper(path, release, helper);
          },
      .confirmAppUpdate = [server](const std::string& previous) { return server->client->confirmAppUpdate(previous); },
      .startThread = nullptr,
  };
}

}  // namespace vk
